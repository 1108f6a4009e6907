# Run after a test executable is linked: lists its GoogleTest suites and writes one CTest entry per suite
# (the suite's tests run together in one process) to OUTPUT, which the test directory includes.
# Variables: EXECUTABLE, TARGET, OUTPUT, RESULTS (folder for each entry's XML report), TIMEOUT,
# EXCLUDE (GoogleTest filter patterns, ':'-separated, that run as entries of their own), NO_LEAK_CHECK (suites,
# ':'-separated, whose entries run without LeakSanitizer's exit check).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${TARGET} could not list its tests (${status}):\n${listing}")
endif()

# A test matches a pattern of the exclusion filter: GoogleTest's '*' and '?' wildcards.
function(ploven_matches_exclusion name result)
  set(${result} FALSE PARENT_SCOPE)
  string(REPLACE ":" ";" patterns "${EXCLUDE}")
  foreach(pattern IN LISTS patterns)
    string(REGEX REPLACE "([][.+^$(){}|\\\\])" "\\\\\\1" regex "${pattern}")
    string(REPLACE "*" ".*" regex "${regex}")
    string(REPLACE "?" "." regex "${regex}")
    if(name MATCHES "^${regex}$")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Suites in listed order, each kept when at least one of its enabled tests is not excluded.
set(suites "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(test "${CMAKE_MATCH_1}")
    if(test MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    ploven_matches_exclusion("${suite}.${test}" excluded)
    if(NOT excluded AND NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  set(filter "${suite}.*")
  if(NOT EXCLUDE STREQUAL "")
    string(APPEND filter ":-${EXCLUDE}")
  endif()
  string(REPLACE "/" "_" report "${TARGET}-${suite}")
  set(name "${TARGET}:${suite}")
  set(environment "GTEST_OUTPUT=xml:${RESULTS}/${report}.xml")
  string(REPLACE ":" ";" unchecked "${NO_LEAK_CHECK}")
  if(suite IN_LIST unchecked)
    string(APPEND environment ";ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
  endif()
  string(APPEND script
         "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TIMEOUT} "
         "ENVIRONMENT [==[${environment}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
