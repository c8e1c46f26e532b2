# Tests of crash/report's code without <windows.h>: the host configuration runs them too.
set(CRASH_REPORT_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/EBase64Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ESmtpReplyTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDnsMessageTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EMailTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EMailtoTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ELogItemTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ELogReportsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EXmlItemTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ELogXmlTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EReportTablesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EReportSectionsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EAttachmentsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDisAsmTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EOctreeTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EPngWriterTest.cpp
)
