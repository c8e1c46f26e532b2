# Sources of crash/report without <windows.h>, built by the host configuration too: the folder
# format as a whole, and the protocol halves of transport and dialogs.
file(GLOB CRASH_REPORT_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/format/*.cpp)
list(APPEND CRASH_REPORT_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/transport/ESmtpReply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport/EDnsMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport/EMailText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport/EMailtoText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport/EHttpUrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport/EHtmlForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs/EUserEmail.cpp
)
