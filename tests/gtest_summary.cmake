# The closing lines of a test run (scripts/test, after ctest): every GoogleTest test counted
# and every failed one named, from the results the suite entries wrote (tests/gtest_suites.cmake).
# A suite whose process ended before writing its results is named by ctest's own list of
# failed entries above.
#
# Input: RESULTS_DIR.

file(GLOB_RECURSE results "${RESULTS_DIR}/*.xml")
set(total 0)
set(failed 0)
set(skipped 0)
set(names)
foreach(result IN LISTS results)
  file(READ "${result}" xml)
  if(xml MATCHES "<testsuites tests=\"([0-9]+)\" failures=\"([0-9]+)\"")
    math(EXPR total "${total} + ${CMAKE_MATCH_1}")
    math(EXPR failed "${failed} + ${CMAKE_MATCH_2}")
  endif()
  # The matches below come back as one text split at semicolons, and the XML's escapes (&lt; in
  # a parameter's value) hold some: they go, so that every match stays whole. Test and suite
  # names have no semicolon, and nothing else of the text is printed.
  string(REPLACE ";" " " xml "${xml}")
  # A failed test is a testcase element with children, the first of them a failure.
  string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]* classname=\"[^\"]*\" *>[ \t\r\n]*<failure" failures "${xml}")
  foreach(f IN LISTS failures)
    string(REGEX REPLACE "^<testcase name=\"([^\"]*)\".* classname=\"([^\"]*)\".*$" "\\2.\\1" name "${f}")
    list(APPEND names "${name}")
  endforeach()
  string(REGEX MATCHALL "<skipped" skips "${xml}")
  list(LENGTH skips n)
  math(EXPR skipped "${skipped} + ${n}")
endforeach()
foreach(name IN LISTS names)
  message("FAILED TEST: ${name}")
endforeach()
list(LENGTH results entries)
math(EXPR passed "${total} - ${failed} - ${skipped}")
message("GoogleTest: ${passed} tests passed, ${failed} failed, ${skipped} skipped out of ${total} (${entries} CTest entries with results)")
