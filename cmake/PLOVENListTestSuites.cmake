# Run after a test executable is linked: lists its GoogleTest suites and writes CTest entries for them to
# OUTPUT, which the test directory includes. An entry runs up to SUITES_PER_PROCESS consecutive suites together
# in one process (one suite an entry by default).
# Variables: EXECUTABLE, TARGET, OUTPUT, RESULTS (folder for each entry's XML report), TIMEOUT,
# EXCLUDE (GoogleTest filter patterns, ':'-separated, that run as entries of their own), NO_LEAK_CHECK (suites,
# ':'-separated, whose entries run without LeakSanitizer's exit check; each such suite is an entry of its own;
# '*' for every suite of the executable), SUITES_PER_PROCESS.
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

if(NOT SUITES_PER_PROCESS)
  set(SUITES_PER_PROCESS 1)
endif()
string(REPLACE ":" ";" unchecked "${NO_LEAK_CHECK}")

set(script "")
# Writes the entry that runs the suites of `group` in one process.
function(ploven_add_entry group)
  list(GET group 0 first)
  list(LENGTH group count)
  set(filter "")
  foreach(suite IN LISTS group)
    string(APPEND filter "${suite}.*:")
  endforeach()
  string(REGEX REPLACE ":$" "" filter "${filter}")
  if(NOT EXCLUDE STREQUAL "")
    string(APPEND filter ":-${EXCLUDE}")
  endif()
  set(name "${TARGET}:${first}")
  if(count GREATER 1)
    list(GET group -1 last)
    set(name "${name}..${last}")
  endif()
  string(REPLACE "/" "_" report "${TARGET}-${first}")
  # The programs that tests start keep their log files in the build tree.
  set(environment "GTEST_OUTPUT=xml:${RESULTS}/${report}.xml;XDG_STATE_HOME=${RESULTS}/state")
  if(first IN_LIST unchecked OR "*" IN_LIST unchecked)
    string(APPEND environment ";ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
  endif()
  string(APPEND script
         "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TIMEOUT} "
         "ENVIRONMENT [==[${environment}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(group "")
foreach(suite IN LISTS suites)
  if(suite IN_LIST unchecked)
    ploven_add_entry("${suite}")
    continue()
  endif()
  list(APPEND group "${suite}")
  list(LENGTH group count)
  if(count EQUAL SUITES_PER_PROCESS)
    ploven_add_entry("${group}")
    set(group "")
  endif()
endforeach()
if(group)
  ploven_add_entry("${group}")
endif()
file(WRITE "${OUTPUT}" "${script}")
