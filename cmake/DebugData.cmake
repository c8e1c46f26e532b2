# The compiled-in data block "VDDATA": a first link of the module gives the debug information that
# tools/vddata.py turns into the block; the module is then linked again with the block as a
# resource. The second link must hold the same code as the first, or the block would not fit it.
set(CRASH_OPTIONS_FILE ${CMAKE_SOURCE_DIR}/resources/crash/CrashOptions.txt CACHE FILEPATH
  "Options of the crash facility that our modules carry in their data block")
set(CRASH_DEBUG_PASSWORD "Quintara debug names" CACHE STRING "Password under which the block's names are enciphered")

# OPTIONS names another options file for this module, PASSWORD another password for its names.
# SHIPPED: users get the module, and it carries no debug information (see ship_without_debug_info).
# For the readers' tests, VERSION writes an older layout (405 to 499), and APPENDED appends the
# block to the module's file instead of linking it in as a resource.
function(add_debug_data target)
  cmake_parse_arguments(D "SHIPPED;APPENDED" "OPTIONS;PASSWORD;VERSION" "" ${ARGN})
  set(layout "")
  if(D_VERSION)
    list(APPEND layout --version ${D_VERSION})
  endif()
  if(D_APPENDED)
    list(APPEND layout --appended)
  endif()
  set(options_file ${CRASH_OPTIONS_FILE})
  if(D_OPTIONS)
    set(options_file ${D_OPTIONS})
  endif()
  set(password ${CRASH_DEBUG_PASSWORD})
  if(D_PASSWORD)
    set(password ${D_PASSWORD})
  endif()
  set(first ${target}_first)
  set(objects ${target}_objects)
  get_target_property(type ${target} TYPE)
  get_target_property(sources ${target} SOURCES)
  # Both links take the same objects, compiled once; what only the linker reads (a .def file,
  # ready objects) goes to each link itself.
  set(compiled ${sources})
  list(FILTER compiled EXCLUDE REGEX "\\.(def|obj|o)$")
  set(linked ${sources})
  list(FILTER linked INCLUDE REGEX "\\.(def|obj|o)$")
  add_library(${objects} OBJECT ${compiled})
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${objects} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES $<TARGET_OBJECTS:${objects}> ${linked})
  if(type STREQUAL "EXECUTABLE")
    add_executable(${first} $<TARGET_OBJECTS:${objects}> ${linked})
  else()
    add_library(${first} SHARED $<TARGET_OBJECTS:${objects}> ${linked})
    # The linker would pick a library's image base from its output path, which differs between
    # the links; the code of both must be alike byte for byte.
    target_link_options(${target} PRIVATE -Wl,--disable-auto-image-base)
  endif()
  foreach(property LINK_LIBRARIES LINK_DEPENDS PREFIX SUFFIX WIN32_EXECUTABLE)
    get_target_property(value ${target} ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${first} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(link_options ${target} LINK_OPTIONS)
  if(link_options)
    set_property(TARGET ${first} PROPERTY LINK_OPTIONS ${link_options})
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set_target_properties(${first} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY
    ${CMAKE_CURRENT_BINARY_DIR}/firstlink ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/firstlink)

  set(block ${CMAKE_CURRENT_BINARY_DIR}/${target}.vddata)
  add_custom_command(OUTPUT ${block}
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/vddata.py block $<TARGET_FILE:${first}> ${options_file}
      ${CMAKE_SOURCE_DIR}/crash/capture/base/ETexts.cpp ${password} ${block} ${layout}
    DEPENDS ${first} ${CMAKE_SOURCE_DIR}/tools/vddata.py ${options_file} ${CMAKE_SOURCE_DIR}/crash/capture/base/ETexts.cpp
    COMMENT "Debug data of ${target}" VERBATIM)
  if(D_APPENDED)
    # Linked again whenever the block changes, so that it is appended to a fresh file only.
    add_custom_target(${target}_vddata DEPENDS ${block})
    add_dependencies(${target} ${target}_vddata)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${block})
  else()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.vddata.rc)
    file(GENERATE OUTPUT ${rc} CONTENT "VDDATA RCDATA \"${block}\"\n")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${block} GENERATED TRUE)
    target_sources(${target} PRIVATE ${rc})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/vddata.py same-text $<TARGET_FILE:${first}> $<TARGET_FILE:${target}>
    COMMENT "Code of ${target} against its first link" VERBATIM)
  if(D_SHIPPED)
    ship_without_debug_info(${target})
  endif()
  # Last: stripping would drop what follows the image.
  if(D_APPENDED)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/vddata.py append $<TARGET_FILE:${target}> ${block}
      COMMENT "Data block appended to ${target}" VERBATIM)
  endif()
endfunction()

# Once the block is made and the two links are held alike, a shipped module loses what it never
# reads. The build keeps it whole beside it, under the module's file name plus ".debug": the
# tools that need its debug sections or its symbols (addr2line, nm, objdump's cuts at routines)
# read that copy, and the module names it in a debug link, so addr2line given the shipped module
# finds it too. The module itself is stripped of its debug sections and symbol table.
function(ship_without_debug_info target)
  set(module $<TARGET_FILE:${target}>)
  set(debug ${module}.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${module} ${debug}
    COMMAND ${CMAKE_STRIP} --strip-all ${module}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} ${module}
    COMMENT "${target} stripped; kept whole in its .debug file" VERBATIM)
endfunction()

# The options file of a leak-checking build: our modules' options with the leak detector on
# (child leaks grouped, overruns and second frees reported); its path goes to `var`.
function(leak_check_options var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CRASH_OPTIONS_FILE})
  file(READ ${CRASH_OPTIONS_FILE} options)
  string(REGEX REPLACE "LeakSwitches = [0-9]+" "LeakSwitches = 19" options "${options}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/LeakCheckOptions.txt)
  # Written only when it changes: the data blocks made from it are not made again for nothing.
  file(WRITE ${file}.new "${options}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file}.new ${file})
  set(${var} ${file} PARENT_SCOPE)
endfunction()
