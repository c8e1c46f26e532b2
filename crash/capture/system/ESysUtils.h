#pragma once
// Text, folder, INI and registry routines of the crash facility's core, shared by capture and
// report.
#include <windows.h>

#include <cstddef>
#include <string>

#include "rtl/DateTime.h"

// %NAME% becomes the environment variable NAME, or for an unset DATE, TIME or CD (any case)
// the current date, time (the user's short formats) or folder, else "". Other "%" stay.
std::string ExpandPercentVariables(const std::string& text);
// Every ".vshost" removed.
std::string RemoveVSHostSuffix(const std::string& fileName);
// ANSI text to UTF-8; "" when the conversion fails.
std::string EncodeUTF8Text(const std::string& text);
std::string GetExeFileName();
bool IsFolder(const std::string& path);
// Creates the folder with all its missing parents after %NAME% expansion; paths shorter than
// 3 characters and existing folders count as done.
bool ForceFolders(const std::string& path);

std::string GetUserDataFolder();
// GetUserDataFolder() + "\DazideRud".
std::string GetFacilityDataFolder();
std::string GetSettingsFolder();
// Makes FileName a path that can be opened (read only, or read and write), else moves it into
// the facility's data folder (with a subfolder named after the program with useExeSubfolder).
bool MakeAccessibleFilePath(std::string& fileName, bool useExeSubfolder, bool readOnly);

std::string ReadIniFileString(const std::string& fileName, const std::string& section, const std::string& key,
                              const std::string& defaultValue);
bool WriteIniFileString(const std::string& fileName, const std::string& section, const std::string& key,
                        const std::string& value);
// "" on any failure.
bool ReadRegistryString(HKEY rootKey, const std::string& subKey, const std::string& valueName, std::string& value);

// Last write as local date-time; 0 when the file is missing.
TDateTime GetFileDateTime(const std::string& fileName);
// Local time minus UTC, in whole hours.
int GetUtcOffsetHours();
// Size bytes from address lie in committed, readable memory.
bool IsReadableMemory(const void* address, std::size_t size);
// The target of an import jump (FF 25 and a readable slot), else the address itself.
const void* SkipImportJump(const void* address);
