# Tests of the updater's code without <windows.h>: the host configuration runs them too.
set(UPDATER_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/ListFormatTest.cpp
)
