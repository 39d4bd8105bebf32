# Helpers shared by every module's CMakeLists.txt.

set(TILL_WARNINGS -Wall -Wextra -Werror)

# till_library(NAME SOURCES a.cpp b.cpp DEPS other_target ...)
# A static library of our own code; its folder's parent (src/) is on the include path, so headers
# are included as "core/result.h", "json/json.h" and so on.
function(till_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TILL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# till_test(NAME SOURCES x_test.cpp DEPS lib ... [LABELS unit|integration] [ENV "K=V" ...])
# A GoogleTest program registered with CTest. Label "unit" (the default) runs in every build,
# the sanitizer build included; "integration" tests use real services that scripts/test starts.
function(till_test name)
  if(NOT TILL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TILL_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE TILL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/testdata")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENV}"
                       DISCOVERY_TIMEOUT 60)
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
