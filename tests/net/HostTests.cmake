# Tests of net/'s code without <windows.h>: the host configuration runs them too.
set(NET_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/HttpReplyTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpBodyTest.cpp
)
