# Helpers shared by every module's CMakeLists.txt.

set(TILL_WARNINGS -Wall -Wextra -Werror)

# The program's libraries compile as unity sources too (eight files a unit): most of their time
# is the same heavy headers read again by every file. What a file keeps to itself at namespace
# scope (an unnamed namespace, a static function, a macro, a using-directive) is seen by the files
# after it in its unit; scripts/check-unity-names, a unit test of every tree, fails on a
# file-local function or macro name that another file of the library also uses, and on a
# using-directive at namespace scope. A file listed under ALONE compiles on its own.
option(TILL_UNITY_LIBRARIES "Compile the program's own libraries as unity sources" ON)

# till_library(NAME SOURCES a.cpp b.cpp [ALONE c.cpp] DEPS other_target ...)
# A static library of our own code; its folder's parent (src/) is on the include path, so headers
# are included as "core/result.h", "json/json.h" and so on.
function(till_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;ALONE;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_ALONE})
  if(TILL_UNITY_LIBRARIES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    set_source_files_properties(${ARG_ALONE} TARGET_DIRECTORY ${name}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TILL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Tests another tree builds and runs (TILL_SKIP_TESTS_FILE): read once, re-read when it changes.
set(TILL_SKIP_TESTS "")
if(TILL_SKIP_TESTS_FILE AND EXISTS "${TILL_SKIP_TESTS_FILE}")
  file(STRINGS "${TILL_SKIP_TESTS_FILE}" TILL_SKIP_TESTS)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${TILL_SKIP_TESTS_FILE}")
endif()

# Test programs and the fake cloud compile as unity sources (eight files a unit): each unit reads
# the heavy headers (JSON, GoogleTest, the HTTP server) and instantiates their templates once,
# which halves the tests' share of a build. The program's own libraries compile file by file. A
# name at namespace scope in a test or fake cloud file is seen by the other files of its unit:
# give file-local helpers names of their own. The same name with the same parameters fails to
# compile; with other parameters it is an overload that a call in another file may quietly pick.
option(TILL_UNITY_TESTS "Compile test programs and the fake cloud as unity sources" ON)
function(till_unity target)
  if(TILL_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # GCC takes a source file read by a unity unit for a header, and warns when a class there has
    # a member whose type is local to the file; in a source file that is what a file-local type is.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# Test programs and test tooling need no coverage hooks for the fuzzer (no fuzz target measures
# them); leaving the hooks out takes about a fifth off their compiles in the sanitizer tree.
function(till_no_fuzz_coverage target)
  if(TILL_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

option(TILL_TEST_PROGRAMS_WHOLE
  "Register each test program with CTest as one test that runs all its cases in one process, \
instead of one test (and one process) per case" OFF)

# till_test(NAME SOURCES x_test.cpp DEPS lib ... [LABELS unit|integration] [ENV "K=V" ...]
#           [CASE_PER_PROCESS])
# A GoogleTest program registered with CTest: one test per case, or with TILL_TEST_PROGRAMS_WHOLE
# one test for the whole program (a sanitized program takes a good part of a second to start,
# which over hundreds of cases is minutes on a small machine). CASE_PER_PROCESS keeps one process
# per case for a program whose cases need a fresh process (process-wide state set once). Label "unit" (the default) runs in every build,
# the sanitizer build included; "integration" tests use real services that scripts/test starts.
# A tree builds the tests whose labels are in TILL_TEST_LABELS and not named in
# TILL_SKIP_TESTS_FILE; the unit tests it builds are listed in its unit-tests.txt.
function(till_test name)
  if(NOT TILL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "CASE_PER_PROCESS" "" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  set(wanted FALSE)
  foreach(label IN LISTS ARG_LABELS)
    if(label IN_LIST TILL_TEST_LABELS)
      set(wanted TRUE)
    endif()
  endforeach()
  if(NOT wanted OR name IN_LIST TILL_SKIP_TESTS)
    return()
  endif()
  if("unit" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY TILL_UNIT_TESTS ${name})
    # Unit tests keep GLib's settings in memory: GLib's proxy resolver, made on a client's first
    # request, reads GNOME's proxy settings, and the desktop's settings store would otherwise keep
    # its file under the user's home (~/.cache/dconf, where no runtime folder is set).
    if(NOT ARG_ENV MATCHES "GSETTINGS_BACKEND=")
      list(APPEND ARG_ENV "GSETTINGS_BACKEND=memory")
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  till_unity(${name})
  till_no_fuzz_coverage(${name})
  target_compile_options(${name} PRIVATE ${TILL_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE TILL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/testdata")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  if(TILL_TEST_PROGRAMS_WHOLE AND NOT ARG_CASE_PER_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    # The preset's timeout is per case; a whole program gets more.
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENV}"
                                            TIMEOUT 900)
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENV}"
                         DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# till_bench(NAME SOURCES x_bench.cpp DEPS lib ...)
function(till_bench name)
  if(NOT TILL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TILL_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
