# Tests of the engine's format code without <windows.h>: the host configuration runs them too.
set(ZIPENGINE_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/FormatTest.cpp
)
