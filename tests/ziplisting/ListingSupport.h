#pragma once
// Shared by the listing tests: where the fixtures are, and the component's lister.
#include <string>

#include "tests/support/Files.h"
#include "zip/ZKLister.h"
#include "zip/ZipKeeper.h"

using testsupport::ReadWhole;
using testsupport::WriteWhole;

// A fixture made by make_fixtures.py, as Wine sees it.
std::wstring Fixture(const std::string& name);
// A file name in a fresh scratch folder of this test program.
std::wstring Scratch(const std::wstring& name);
// The component's lister after ZipFileName was set.
TZKLister& ListerOf(TZipKeeper& zip);
