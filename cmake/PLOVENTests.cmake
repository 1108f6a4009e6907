# Compiles a target's sources in batches of 24 (or BATCH_SIZE), one translation unit a batch: the JSON, Qt and
# test-framework headers and their template instances are then compiled once a batch instead of once a file.
# File-local names must therefore be unique within the target (test files keep theirs in a namespace named after
# the file). GCC takes every file of a batch for a header and would warn about each test fixture in an anonymous
# namespace.
function(ploven_unity_build target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "" ${ARGN})
  if(NOT ARG_BATCH_SIZE)
    set(ARG_BATCH_SIZE 24)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH_SIZE})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # Deferred to the end of the folder, where AUTOMOC has been set on the target or not.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ploven_batch_meta_object_code [[${target}]])")
endfunction()

# The meta-object code that AUTOMOC writes for a target is a unit of its own (mocs_compilation.cpp), which
# parses again the Qt headers that the target's batches have parsed, a third of its compile. One of the batches
# includes it instead, through a file that names it relative to the target's folder (the same text in every
# clone), and the unit of its own is not compiled.
function(ploven_batch_meta_object_code target)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  get_target_property(folder ${target} BINARY_DIR)
  set(wrapper "${folder}/${target}_meta_object_code.cpp")
  file(CONFIGURE OUTPUT "${wrapper}" CONTENT "#include \"${target}_autogen/mocs_compilation.cpp\"\n")
  target_sources(${target} PRIVATE "${wrapper}")
  set_source_files_properties("${folder}/${target}_autogen/mocs_compilation.cpp" TARGET_DIRECTORY ${target}
                              PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# One GoogleTest executable per module. Each suite is one CTest entry whose tests share a process: starting
# a sanitized executable costs more than most of its tests. Each entry writes GoogleTest's XML report under
# PLOVEN_TEST_RESULTS, which says test by test what ran. Tests matching one of the ONE_PROCESS patterns
# (GoogleTest filters) run together as an entry of their own, so that what they load once per process (a
# real tokenizer, say) is loaded once.
# In the sanitizer build, the units under test keep both sanitizers and the executables link their runtimes, but
# test code itself is compiled without them (instrumenting it would lengthen its compile for no check of the
# units), except in suites marked COMPUTING, whose own code computes scalar references over arrays and keeps
# AddressSanitizer's checks of them (heap and globals), though not its guards around each test's locals, which
# took a third of those suites' compile. Test code is compiled without optimisation in both builds (it compiles
# faster so; the units under test keep theirs), except in the COMPUTING suites, at -O1, and in the thread-checked
# build, whose test code keeps ThreadSanitizer: unoptimised, its fixtures (checkpoints written through the JSON
# library's templates) spend much of their time entering and leaving the calls that -O1 inlines.
# SUITES_PER_PROCESS n: an entry runs n suites in one process, where starting the executable costs more than
# most of its suites (an application test process takes most of a second to start under the sanitizers).
# OWN_MAIN: the sources bring their own main (one that sets up an event loop first, say). NO_LEAK_CHECK: suites
# whose processes end with known leaks ("*": every suite), run without LeakSanitizer's exit check (ASan's other
# checks stay).
# RUNS_IN optimised|sanitized: with PLOVEN_SPLIT_TEST_SUITES on (as CI builds), a suite that is costly to compile
# twice is built and run in one of the two builds only; elsewhere it stays a target built by name alone. Model
# and kernel suites run optimised, where their arithmetic is fast and every SIMD target is compiled; stores,
# parsers, protocols and the application (its core, view models and windows) run sanitized. Suites without
# RUNS_IN run in both.
# SANITIZED_SOURCES: of a suite that runs optimised, these sources (the readers of model files, say) run sanitized
# too, as a suite of the same name.
# THREAD_CHECKED: the suite also runs in the ThreadSanitizer build (PLOVEN_SANITIZE_THREADS), which builds and runs
# those suites alone (target PLOVENThreadCheckedSuites); THREAD_CHECKED_SOURCES: there, from these sources only.
set(PLOVEN_TEST_RESULTS "${PROJECT_BINARY_DIR}/Testing/GoogleTest")
option(PLOVEN_SPLIT_TEST_SUITES "Build and run each suite marked RUNS_IN in that build only" OFF)
if(PLOVEN_SANITIZE_THREADS)
  add_custom_target(PLOVENThreadCheckedSuites)
endif()

function(ploven_add_test_suite target)
  cmake_parse_arguments(ARG "OWN_MAIN;COMPUTING;THREAD_CHECKED" "RUNS_IN;SUITES_PER_PROCESS"
                        "SOURCES;LIBRARIES;ONE_PROCESS;NO_LEAK_CHECK;SANITIZED_SOURCES;THREAD_CHECKED_SOURCES" ${ARGN})
  set(registered TRUE)
  if(ARG_RUNS_IN AND NOT ARG_RUNS_IN MATCHES "^(optimised|sanitized)$")
    message(FATAL_ERROR "${target}: RUNS_IN is optimised or sanitized, not '${ARG_RUNS_IN}'")
  endif()
  if(PLOVEN_SANITIZE_THREADS)
    if(ARG_THREAD_CHECKED_SOURCES)
      set(ARG_SOURCES ${ARG_THREAD_CHECKED_SOURCES})
    elseif(NOT ARG_THREAD_CHECKED)
      set(registered FALSE)
    endif()
    if(registered)
      add_dependencies(PLOVENThreadCheckedSuites ${target})
    endif()
  elseif(PLOVEN_SPLIT_TEST_SUITES AND ARG_RUNS_IN)
    if(PLOVEN_SANITIZE AND ARG_RUNS_IN STREQUAL "optimised" AND ARG_SANITIZED_SOURCES)
      set(ARG_SOURCES ${ARG_SANITIZED_SOURCES})
    elseif(PLOVEN_SANITIZE AND ARG_RUNS_IN STREQUAL "optimised")
      set(registered FALSE)
    elseif(NOT PLOVEN_SANITIZE AND ARG_RUNS_IN STREQUAL "sanitized")
      set(registered FALSE)
    endif()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  ploven_target_warnings(${target})
  # Test code compiles unoptimised, where a batch spends most of its time on what every batch compiles again
  # (the headers, the test framework's and Qt's template instances): a suite takes batches of up to 100 files,
  # as even as the count allows (one more file for the meta-object code).
  list(LENGTH ARG_SOURCES files)
  math(EXPR batches "(${files} + 1 + 99) / 100")
  math(EXPR batch_size "(${files} + 1 + ${batches} - 1) / ${batches}")
  ploven_unity_build(${target} BATCH_SIZE ${batch_size})
  # ThreadSanitizer sees a race only where both sides are instrumented: test code keeps it.
  if(PLOVEN_SANITIZE AND ARG_COMPUTING)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined --param=asan-stack=0)
  elseif(PLOVEN_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
  if(ARG_COMPUTING OR PLOVEN_SANITIZE_THREADS)
    target_compile_options(${target} PRIVATE -O1)
  else()
    target_compile_options(${target} PRIVATE -O0)
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  if(ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
  endif()
  if(NOT registered)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(grouped "")
  if(ARG_ONE_PROCESS)
    list(JOIN ARG_ONE_PROCESS ":" grouped)
    foreach(pattern IN LISTS ARG_ONE_PROCESS)
      add_test(NAME "${target}:${pattern}" COMMAND ${target} "--gtest_filter=${pattern}")
      string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" report "${target}-${pattern}")
      set_tests_properties("${target}:${pattern}" PROPERTIES TIMEOUT 300
                           ENVIRONMENT "GTEST_OUTPUT=xml:${PLOVEN_TEST_RESULTS}/${report}.xml;XDG_STATE_HOME=${PLOVEN_TEST_RESULTS}/state")
    endforeach()
  endif()
  list(JOIN ARG_NO_LEAK_CHECK ":" unchecked)
  # One CTest entry per suite, listed from the executable once it is linked.
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}-suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "EXECUTABLE=$<TARGET_FILE:${target}>" -D "TARGET=${target}"
            -D "OUTPUT=${suites_file}" -D "RESULTS=${PLOVEN_TEST_RESULTS}" -D TIMEOUT=600 -D "EXCLUDE=${grouped}"
            -D "NO_LEAK_CHECK=${unchecked}" -D "SUITES_PER_PROCESS=${ARG_SUITES_PER_PROCESS}"
            -P "${PROJECT_SOURCE_DIR}/cmake/PLOVENListTestSuites.cmake"
    BYPRODUCTS "${suites_file}"
    VERBATIM)
  # CTest reads the list through a guard, so that a folder whose executable is not built yet still loads.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}-include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\nelse()\n"
       "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# A fuzz driver (tools/Fuzz) runs briefly on its seeds as a test of the AddressSanitizer build, which builds it
# with everything; elsewhere it is a developer tool.
function(ploven_add_fuzz_seed_run target)
  if(NOT PLOVEN_SANITIZE)
    return()
  endif()
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL OFF)
  add_test(NAME "${target}:seeds"
           COMMAND ${target} --findings "${PROJECT_BINARY_DIR}/Testing/fuzz-findings/${target}" --seed 1
                   --runs 3000 --seconds 20)
  # Among the longest entries: started first where CTest has no timings of the tree's own yet (a fresh clone),
  # so that none of them is left running alone at the end.
  set_tests_properties("${target}:seeds" PROPERTIES TIMEOUT 300 COST 20)
endfunction()

# Paths of the build or source tree that a suite's tests start or read, given as definitions relative to the
# test executable's folder (resolved with Platform/tests/BuildTreePath.hpp): an absolute path would make every
# clone compile its own text of each unit, which no other clone's compiler cache can serve.
# ploven_test_paths(<target> <NAME> <path> [<NAME> <path>...]); a path may be a generator expression.
function(ploven_test_paths target)
  set(arguments ${ARGN})
  list(LENGTH arguments count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "ploven_test_paths(${target}): expected pairs of a name and a path")
  endif()
  while(arguments)
    list(POP_FRONT arguments name path)
    target_compile_definitions(${target} PRIVATE
      "${name}=\"$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>\"")
  endwhile()
endfunction()

# Benchmarks are built where they are measured: the sanitizer build leaves them out, and so does CI, which
# runs none of them.
option(PLOVEN_BUILD_BENCHMARKS "Build the benchmark executables" ON)

# Developer tools (fuzz drivers, the window renderer, the soak run) are built with everything unless turned
# off, as CI does: no test runs them. Off, and in the sanitizer build, they are built by name alone.
option(PLOVEN_BUILD_TOOLS "Build the developer tools with everything" ON)
if(PLOVEN_SANITIZE OR NOT PLOVEN_BUILD_TOOLS)
  set(PLOVEN_TOOLS_EXCLUDED_FROM_ALL ON)
else()
  set(PLOVEN_TOOLS_EXCLUDED_FROM_ALL OFF)
endif()

# One Google Benchmark executable per module; nothing when benchmarks are off or there are no sources.
function(ploven_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
  if(NOT PLOVEN_BUILD_BENCHMARKS OR NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  ploven_target_warnings(${target})
  ploven_unity_build(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark_main)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
endfunction()
