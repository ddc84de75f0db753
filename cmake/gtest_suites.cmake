# Lists the test program's suites and writes a CTest file with one test per suite, each running
# that suite's tests in one process (--gtest_filter=<suite>.*). A suite whose name ends in "Alone"
# runs with no other suite beside it, for tests of what the whole machine shows (every Roblox
# player running on it, say).
#
#   cmake -D TEST_PROGRAM=<path> -D OUTPUT=<file> -D WORKING_DIRECTORY=<dir> -D TIMEOUT=<s>
#         -P gtest_suites.cmake
foreach(var TEST_PROGRAM OUTPUT WORKING_DIRECTORY TIMEOUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "gtest_suites.cmake needs -D ${var}=…")
  endif()
endforeach()

execute_process(
  COMMAND "${TEST_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listed
  TIMEOUT 300)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${listed}):\n${listing_errors}")
endif()

# A suite's line starts in the first column and ends its name with a dot; its tests are indented.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(alone "")
    if(suite MATCHES "Alone$")
      set(alone " RUN_SERIAL TRUE")
    endif()
    string(APPEND content
      "add_test([==[${suite}]==] [==[${TEST_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] TIMEOUT ${TIMEOUT}${alone})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} listed no test suites")
endif()
file(WRITE "${OUTPUT}.new" "${content}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
