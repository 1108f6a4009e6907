# Compiles a target's sources in batches, one translation unit a batch: the JSON and test-framework headers
# and their template instances are then compiled once a batch instead of once a file, several times
# faster. File-local names must therefore be unique within the target (test files keep theirs in a
# namespace named after the file). GCC takes every file of a batch for a header and would warn about
# each test fixture in an anonymous namespace.
function(ploven_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# One GoogleTest executable per module, every test registered with CTest.
function(ploven_add_test_suite target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  ploven_target_warnings(${target})
  ploven_unity_build(${target})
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
