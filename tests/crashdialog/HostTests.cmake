# Tests of the dialogs' code without <windows.h>: the host configuration runs them too.
set(CRASH_DIALOG_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/ERtfTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EUserEmailTest.cpp
)
