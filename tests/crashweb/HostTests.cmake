# Tests of the web client's code without <windows.h>: the host configuration runs them too.
set(CRASH_WEB_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/EHttpUrlTest.cpp
)
