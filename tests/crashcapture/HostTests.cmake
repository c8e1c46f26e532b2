# Tests of crash/capture's code without <windows.h>: the host configuration runs them too.
set(CRASH_CAPTURE_HOST_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/EHashTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EBase64Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EEncryptTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EZlib2Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EHookLengthTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EListTextsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EOptionsStreamTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ETextFormatTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EStrUtilsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDebugDataTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EDebugReadersTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EUnwindTablesTest.cpp
)

# The debug-data fixtures converted from the sample library's DWARF (make_debug_fixtures.py), in
# FOLDER, made by the cross compiler CXX.
function(add_debug_fixtures target folder cxx)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debuginfo)
  add_custom_command(OUTPUT ${folder}/expected.txt
    COMMAND /usr/bin/python3 ${dir}/make_debug_fixtures.py ${folder} --cxx ${cxx} ${dir}/SampleA.cpp ${dir}/SampleB.cpp
    DEPENDS ${dir}/make_debug_fixtures.py ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../tools/vddata.py ${dir}/SampleA.cpp ${dir}/SampleB.cpp ${dir}/SampleShapes.h)
  add_custom_target(${target} DEPENDS ${folder}/expected.txt)
endfunction()
