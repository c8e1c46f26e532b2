#pragma once
// Files and folders by ANSI name. Each call answers false when the system refuses; the
// reason is then in GetLastError().
#include <windows.h>

#include <string>

// Our names win over the system's A/W macros; the system calls stay reachable as
// DeleteFileA, CopyFileA and MoveFileA.
#undef DeleteFile
#undef CopyFile
#undef MoveFile

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& directory);
bool CreateDir(const std::string& directory);
// Creates every missing folder of the path, parents first; true when the folder exists after.
bool ForceDirectories(const std::string& directory);
bool RemoveDir(const std::string& directory);
bool DeleteFile(const std::string& fileName);
// With failIfExists false an existing target is replaced.
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists);
// Fails when the target exists; files move across volumes too, folders only within one.
bool MoveFile(const std::string& source, const std::string& target);
bool RenameFile(const std::string& oldName, const std::string& newName);

// The full path of a name relative to the current folder.
std::string ExpandFileName(const std::string& fileName);
// The user's folder for temporary files, with its trailing "\".
std::string GetTempFolder();
