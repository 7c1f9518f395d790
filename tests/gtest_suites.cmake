# Registers a GoogleTest binary with CTest as one entry per test suite (run after each build of
# the binary, as `cmake -D ... -P gtest_suites.cmake`). An entry runs its tests in one process
# with --gtest_filter, so the start-up of a sanitized binary is paid once a suite (or a part of
# a large suite), not once a test; ctest runs the entries in parallel. Each entry writes its
# results to RESULTS_DIR/<binary>/<entry>.xml, from which scripts/test names every failed test
# and counts the tests (tests/gtest_summary.cmake).
#
# Input: TEST_EXECUTABLE, CTEST_FILE (the CTest script written), LABEL, WORKING_DIR, RESULTS_DIR.

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE listed
  TIMEOUT 120)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listed}):\n${listing}")
endif()

get_filename_component(binary "${TEST_EXECUTABLE}" NAME)

# At most this many tests share an entry: a suite of more is dealt round-robin over several
# entries ("Suite:1/3" ...), so that a suite of a few long tests still runs on several cores.
set(tests_per_entry 4)

# The suites that take longest (seen in the times ctest prints) get the label `slow`, so that
# `ctest -LE slow` (or `scripts/test -LE slow`) is a quick loop that leaves them out; a plain
# scripts/test runs them all. The allocation sweeps, the kd-tree brute-force sweeps, the
# comparisons across thread counts, the large-file load, the units sweep and the widest data sets:
set(slow_suites
  ProgramShapes/AllocationSweep  # every allocation of each program shape failed in turn
  NparStore                      # every allocation of the store builds failed in turn
  NparPasses                     # every method and option combination through the passes
  KdTreeSearch                   # searches against brute force up to 20000 records
  ParallelScores                 # outputs and listings at several thread counts
  NparParallel                   # the same for the nonparametric methods and stores
  LoadFile                       # a large file read a piece at a time
  UnitsSweep                     # every scale of the data and the weights
  ManyVariables)                 # data sets of up to 65,536 variables

# One entry: `name` runs the tests of `filter` and writes its results to `result_name`.xml.
macro(add_entry name filter result_name)
  set(result "${RESULTS_DIR}/${binary}/${result_name}.xml")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] [==[--gtest_output=xml:${result}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==] WORKING_DIRECTORY [==[${WORKING_DIR}]==])\n")
  math(EXPR entries "${entries} + 1")
endmacro()

# The entries of one suite and its tests.
macro(add_suite suite tests)
  set(labels "${LABEL}")
  list(FIND slow_suites "${suite}" slow_at)
  if(slow_at GREATER -1)
    list(APPEND labels slow)
  endif()
  string(REPLACE "/" "_" file_name "${suite}")
  list(LENGTH ${tests} count)
  if(count LESS_EQUAL tests_per_entry)
    add_entry("${suite}" "${suite}.*" "${file_name}")
  else()
    math(EXPR parts "(${count} + ${tests_per_entry} - 1) / ${tests_per_entry}")
    foreach(part RANGE 1 ${parts})
      set(filter "")
      set(index 0)
      foreach(test IN LISTS ${tests})
        math(EXPR slot "${index} % ${parts} + 1")
        if(slot EQUAL part)
          string(APPEND filter ":${suite}.${test}")
        endif()
        math(EXPR index "${index} + 1")
      endforeach()
      string(SUBSTRING "${filter}" 1 -1 filter)
      add_entry("${suite}:${part}/${parts}" "${filter}" "${file_name}_${part}")
    endforeach()
  endif()
endmacro()

string(REPLACE "\n" ";" lines "${listing}")
set(script "# Written by tests/gtest_suites.cmake from ${binary} --gtest_list_tests.\n")
set(entries 0)
set(suite "")
set(suite_tests "")
foreach(line IN LISTS lines)
  # A suite line starts in column 1 and ends with '.'; its tests follow, indented. Typed and
  # parameterised ones carry a comment after the name.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    if(NOT suite STREQUAL "")
      add_suite("${suite}" suite_tests)
    endif()
    set(suite "${CMAKE_MATCH_1}")
    set(suite_tests "")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    list(APPEND suite_tests "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suite STREQUAL "")
  add_suite("${suite}" suite_tests)
endif()
if(entries EQUAL 0)
  message(FATAL_ERROR "${binary} lists no test suite:\n${listing}")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
