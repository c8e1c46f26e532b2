# Sources of crash/capture without <windows.h>: the host configuration builds them too.
set(CRASH_CAPTURE_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EHash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EEncrypt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EZlib2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EHookLength.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EListTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ETexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EOptionsStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ETextFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EStrUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDebugSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDebugData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EStackList.cpp
)
