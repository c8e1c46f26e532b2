// The memory streams' loading from and saving to files: the rest of Streams is free of the file
// system, so the host configuration builds it too.
#include "rtl/Streams.h"

#include "rtl/FileStream.h"
#include "rtl/Files.h"

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  try {
    SaveToStream(file);
  } catch (...) {
    file.Close();
    DeleteFile(fileName);
    throw;
  }
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}
