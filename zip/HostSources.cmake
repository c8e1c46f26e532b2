# Sources of zip/ without <windows.h>: the host configuration builds them too.
set(ZIP_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ZKInflt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZKCrc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZKExtra.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZKRecFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZKUTF8Scan.cpp
)
