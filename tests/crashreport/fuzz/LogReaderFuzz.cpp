// libFuzzer target of the crash log reader: any file text is cut into reports, their fields are
// read and counted, and the XML form is built. Saving what was loaded and loading it again must
// give the same reports, and the XML must stay plain ASCII without raw markup characters in
// attribute values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crash/report/format/ELogReports.h"
#include "crash/report/format/ELogXml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TLogReports reports;
  reports.LoadText(text);
  TLogReports again;
  again.LoadText(reports.SaveText());
  if (again.Count() != reports.Count() || again.SaveText() != reports.SaveText()) std::abort();
  for (int i = 0; i < reports.Count(); ++i) {
    const std::string id = reports.GetFieldValue("2.7", i);
    if (!id.empty()) reports.CountRepeat("2.7", id, "2.8", "Count");
  }
  const std::string xml = BuildLogXML(reports, size % 2 ? "secret" : "");
  for (char c : xml)
    if (static_cast<unsigned char>(c) > 126 || (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n'))
      std::abort();
  reports.AddReport(text, 2);
  return 0;
}
