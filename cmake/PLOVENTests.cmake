# One GoogleTest executable per module, every test registered with CTest.
function(ploven_add_test_suite target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  ploven_target_warnings(${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Benchmarks are built where they are measured: the sanitizer build leaves them out.
option(PLOVEN_BUILD_BENCHMARKS "Build the benchmark executables" ON)

# One Google Benchmark executable per module; nothing when benchmarks are off or there are no sources.
function(ploven_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
  if(NOT PLOVEN_BUILD_BENCHMARKS OR NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  ploven_target_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark_main)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
endfunction()
