# Tests of crash/capture's code without <windows.h>: the host configuration runs them too.
set(CRASH_CAPTURE_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/EHashTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EEncryptTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EZlib2Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EHookLengthTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EListTextsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EOptionsStreamTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ETextFormatTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EStrUtilsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDebugDataTest.cpp
)
