#pragma once
// A scratch folder on the Wine drive C:, emptied before each test that uses it.
#include <string>

#include "tests/support/Files.h"

using testsupport::ReadWhole;
using testsupport::RemoveTree;
using testsupport::WriteWhole;

// "C:\UpdaterTests\" after removing whatever an earlier test left there.
std::string PastaDeTeste();
