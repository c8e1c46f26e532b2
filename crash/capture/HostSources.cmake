# Sources of crash/capture without <windows.h>, built by the host configuration too: the folders
# base and debuginfo as a whole.
file(GLOB CRASH_CAPTURE_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/base/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debuginfo/*.cpp)
