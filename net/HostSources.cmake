# Sources of net/ without <windows.h>: the host configuration builds them too.
set(NET_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HttpReply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpBody.cpp
)
