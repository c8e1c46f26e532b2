# Sources of app/ without <windows.h>: the host configuration builds them too.
set(APP_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ServerListFormat.cpp
)
