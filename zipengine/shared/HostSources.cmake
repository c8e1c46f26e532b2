# The zip-format base without <windows.h>: the host configuration builds it too.
set(ZIPSHARED_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ZipFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZEFormat.cpp
)
