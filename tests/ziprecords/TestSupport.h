#pragma once
// Shared by the record tests: a quiet component, a scratch folder and whole-file helpers.
#include <windows.h>

#include <cstdint>
#include <string>

#include "tests/support/Files.h"
#include "zip/ZKXcpt.h"
#include "zip/ZipKeeper.h"

// A fresh empty folder under the system's temporary folder, removed with its files.
struct TScratch : testsupport::TScratchFolder {
  TScratch() : testsupport::TScratchFolder(L"ziprecords") {}
};

// A component that never shows a dialog.
struct TQuietZip {
  TZipKeeper zip;
  TQuietZip() { zip.SetUnattended(true); }
};

using testsupport::ReadWhole;
using testsupport::WriteWhole;
std::int64_t SizeOf(const std::wstring& name);
// An archive made by the fixture script.
std::wstring Archive(const std::wstring& name);
// The message id of a negated error value.
inline int IdOf(int result) { return ZKErrId(result < 0 ? -result : result); }
