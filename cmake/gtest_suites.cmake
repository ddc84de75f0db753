# Lists the test program's suites and writes a CTest file whose tests each run a few suites in one
# process (--gtest_filter=<suite>.*:<suite>.*…), named by those suites joined with "+". A sanitized
# process costs about 0.4 s of processor time to start and end, more than most suites take. The
# suites of one test are taken far apart in the listing, so the slow suites of one source file
# (those that start the test host, say) spread over many tests and still run side by side. A
# suite whose name ends in "Alone" runs by itself with no other test beside it, for tests of what
# the whole machine shows (every Roblox player running on it, say).
#
#   cmake -D TEST_PROGRAM=<path> -D OUTPUT=<file> -D WORKING_DIRECTORY=<dir> -D TIMEOUT=<s>
#         [-D SUITES_PER_TEST=<n>] -P gtest_suites.cmake
if(NOT DEFINED SUITES_PER_TEST OR SUITES_PER_TEST LESS 1)
  set(SUITES_PER_TEST 1)
endif()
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
set(together "")
set(alone "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "Alone$")
      list(APPEND alone "${suite}")
    else()
      list(APPEND together "${suite}")
    endif()
  endif()
endforeach()

set(content "")
# One CTest test that runs `suites` in one process, with `properties` added to its own.
function(add_suites_test suites properties)
  list(JOIN suites "+" name)
  list(TRANSFORM suites APPEND ".*")
  list(JOIN suites ":" filter)
  string(APPEND content
    "add_test([==[${name}]==] [==[${TEST_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] TIMEOUT ${TIMEOUT}${properties})\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()

# Test i of n runs suites i, i + n, i + 2n…
list(LENGTH together suites)
math(EXPR tests "(${suites} + ${SUITES_PER_TEST} - 1) / ${SUITES_PER_TEST}")
if(tests GREATER 0)
  math(EXPR last "${tests} - 1")
  foreach(first RANGE ${last})
    set(names "")
    foreach(index RANGE ${first} ${suites} ${tests})
      if(index LESS suites)
        list(GET together ${index} suite)
        list(APPEND names "${suite}")
      endif()
    endforeach()
    add_suites_test("${names}" "")
  endforeach()
endif()
foreach(suite IN LISTS alone)
  add_suites_test("${suite}" " RUN_SERIAL TRUE")
endforeach()
list(LENGTH alone count)
math(EXPR count "${tests} + ${count}")
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} listed no test suites")
endif()
file(WRITE "${OUTPUT}.new" "${content}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
