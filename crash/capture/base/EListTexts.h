#pragma once
// How the report writes the fields of the module and process lists. Pure text work: built for
// the program and for the host checks.
#include <cstdint>
#include <string>

// (bytes / 1024, rounded) + " Kb"; "" for 0.
std::string SizeInKbText(std::uint32_t bytes);
// "Normal", "Low", "High", "Real-Time", "Below-Normal", "Above-Normal"; "" for other values.
std::string PriorityClassText(std::uint32_t priorityClass);
// The number, or "??" for 0.
std::string NumberOrUnknownText(std::uint32_t value);
// "1.2.3.4" becomes "1.2.x"; a version with fewer than two dots stays as it is.
std::string ShortVersionText(const std::string& version);
// The folder of a path with its trailing backslash, without a trailing ":" and without a
// leading "\??\".
std::string ModuleFolderText(const std::string& path);
