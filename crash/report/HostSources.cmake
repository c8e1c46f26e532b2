# Sources of crash/report without <windows.h>: the host configuration builds them too.
set(CRASH_REPORT_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EBase64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ESmtpReply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDnsMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EMailText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EMailtoText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ELogItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ELogReports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EXmlItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ELogXml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EReportTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EReportSections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDisAsm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDisAsmTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EOctree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EPngWriter.cpp
)
