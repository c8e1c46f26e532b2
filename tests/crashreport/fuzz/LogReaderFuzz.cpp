// libFuzzer target of the crash log reader: any file text is cut into reports, their fields are
// read and counted, and the XML form is built. Saving what was loaded and loading it again must
// give the same reports, and the XML must stay plain ASCII without raw markup characters in
// attribute values.
// The same text, line by line, also drives the writer of a report's sections: "#title" starts a
// section, "label=value" adds a field to it ("-label=value" a hidden one, "|" in a value a line
// break).
// The reader must find every shown field under its number with the value written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crash/report/format/ELogItem.h"
#include "crash/report/format/ELogReports.h"
#include "crash/report/format/ELogXml.h"

namespace {

void WriteAndReadSections(const std::string& text, int firstSection) {
  struct Field {
    std::string Key, Value;
  };
  TLogItem item(firstSection);
  std::vector<Field> shown;
  bool inSection = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // A label or title is one line of the report, and a label holds no colon. Fields belong to a
    // section whose title line reads as one: the writer lines up a section's fields only then.
    if (line.find('\r') != std::string::npos) continue;
    if (!line.empty() && line[0] == '#') {
      inSection = IsSectionTitleLine(line.substr(1) + ":");
      if (inSection) item.AddSection(line.substr(1));
      continue;
    }
    if (!inSection) continue;
    const bool show = line.empty() || line[0] != '-';
    const std::string body = show ? line : line.substr(1);
    const std::size_t equals = body.find('=');
    const std::string label = body.substr(0, equals);
    if (label.find(':') != std::string::npos) continue;
    std::string value = equals == std::string::npos ? "" : body.substr(equals + 1);
    for (std::size_t at = value.find('|'); at != std::string::npos; at = value.find('|', at + 2)) value.replace(at, 1, "\r\n");
    item.AddField(label, value, show);
    if (show) shown.push_back({std::to_string(item.SectionNumber) + "." + std::to_string(item.FieldNumber), value});
  }
  const std::string written = item.GetText();
  if (!written.empty() && written.compare(written.size() - 2, 2, "\r\n") != 0) std::abort();
  for (const Field& field : shown) {
    std::size_t from = 0, to = 0;
    if (!FindFieldValue(written, field.Key, from, to)) std::abort();
    if (UnprepareFieldValue(written.substr(from, to - from)) != UnprepareFieldValue(PrepareFieldValue(field.Value)))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WriteAndReadSections(text, static_cast<int>(size % 4));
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
