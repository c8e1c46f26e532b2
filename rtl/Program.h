#pragma once
// The running program: its file, its folder and its command line.
#include <string>

// Full path of the program file.
std::string ProgramFileName();
// Folder of the program file, with its trailing "\".
std::string ProgramFolder();
// Number of arguments after the program name.
int ParamCount();
// Argument index (1-based) of the command line with its quotes removed; 0 is the program
// file; "" beyond ParamCount().
std::string ParamStr(int index);
