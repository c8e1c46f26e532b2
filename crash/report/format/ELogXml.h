#pragma once
// The crash log as an XML document: each stored report read back from its text form (header
// fields, call stack by thread, modules, processes, assembler listing, CPU) into elements.
// Pure text work over text anyone may have edited: built for the host checks and fuzzed.
#include <string>

#include "crash/report/format/ELogReports.h"
#include "crash/report/format/EXmlItem.h"

// One report's "Log" element, added to parent. Enciphered names ("?" cells) are deciphered with
// namesPassword when it is not empty.
void AddReportXML(TXMLItem& parent, const std::string& report, const std::string& namesPassword);
// "<Doc>" with every report's "Log" element.
std::string BuildLogXML(const TLogReports& reports, const std::string& namesPassword);
