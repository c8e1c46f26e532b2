# Sources of rtl/ without <windows.h>: the host configuration builds them under the format code.
set(RTL_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Exception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClassRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StrUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Streams.cpp
)
