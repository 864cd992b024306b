# Read by CTest, not by the configure step: each test program's CTest file (written by
# oravel_add_test) calls oravel_add_test_batches, which lists the program's tests and adds one CTest
# test per batch of at most BATCH_SIZE tests of one suite, run in one process of the program.
#
# Starting a test program costs 30 ms of processor time in the normal build and 100 to 150 ms under
# the sanitizers (loading, their runtime's start, the leak check at exit): one process per test
# spent more on that than on most tests. A batch of one test is named after the test
# ("Suite.Test"), a larger one after its suite ("Suite", or "Suite[2/3]" when the suite is split;
# no spaces, which CTest's file of timings cannot hold). The listing is kept beside the program and
# made again when the program changes.

# oravel_add_test_batches(EXECUTABLE path [EMULATOR program] WORKING_DIRECTORY dir LISTING file BATCH_SIZE n
#                         [COST n] [PROCESSORS n] [LABELS ...] [ENVIRONMENT ...]
#                         [ENVIRONMENT_MODIFICATION ...])
function(oravel_add_test_batches)
  cmake_parse_arguments(B "" "EXECUTABLE;EMULATOR;WORKING_DIRECTORY;LISTING;BATCH_SIZE;COST;PROCESSORS"
                        "LABELS;ENVIRONMENT;ENVIRONMENT_MODIFICATION" ${ARGN})
  get_filename_component(_program "${B_EXECUTABLE}" NAME)
  if(NOT EXISTS "${B_EXECUTABLE}")
    add_test("${_program}_NOT_BUILT" "${B_EXECUTABLE}")
    return()
  endif()

  if(NOT EXISTS "${B_LISTING}" OR "${B_EXECUTABLE}" IS_NEWER_THAN "${B_LISTING}")
    # EMULATOR runs a program of another system (wine64 for the Windows build).
    execute_process(COMMAND ${B_EMULATOR} "${B_EXECUTABLE}" --gtest_list_tests
                    WORKING_DIRECTORY "${B_WORKING_DIRECTORY}" TIMEOUT 60
                    OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      # A test that fails with the reason, rather than a run that silently lacks the program's tests.
      add_test("${_program}_NOT_LISTED" "${ORAVEL_CMAKE_COMMAND}" -E echo
               "${_program} --gtest_list_tests failed (${_result}): ${_errors}")
      set_tests_properties("${_program}_NOT_LISTED" PROPERTIES WILL_FAIL TRUE)
      return()
    endif()
    string(REPLACE "\r" "" _listing "${_listing}")
    file(WRITE "${B_LISTING}" "${_listing}")
  endif()
  file(STRINGS "${B_LISTING}" _lines)

  # Suites in listing order, with their tests ("Suite.Test") in a list per suite.
  set(_suites "")
  set(_suite "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "  #.*$" "" _line "${_line}")  # "# GetParam() = ..." and "# TypeParam = ..."
    if(_line MATCHES "^([^ ].*)\\.$")
      set(_suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${_suite}" _key)
      list(APPEND _suites "${_suite}")
      set(_tests_${_key} "")
    elseif(_line MATCHES "^  ([^ ]+)$" AND NOT _suite STREQUAL "")
      list(APPEND _tests_${_key} "${_suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()

  foreach(_suite IN LISTS _suites)
    string(MAKE_C_IDENTIFIER "${_suite}" _key)
    list(LENGTH _tests_${_key} _count)
    if(_count EQUAL 0)
      continue()
    endif()
    math(EXPR _batches "(${_count} + ${B_BATCH_SIZE} - 1) / ${B_BATCH_SIZE}")
    math(EXPR _last "${_batches} - 1")
    foreach(_batch RANGE ${_last})
      math(EXPR _first "${_batch} * ${B_BATCH_SIZE}")
      list(SUBLIST _tests_${_key} ${_first} ${B_BATCH_SIZE} _members)
      list(LENGTH _members _size)
      if(_size EQUAL 1)
        set(_name "${_members}")
      elseif(_batches EQUAL 1)
        set(_name "${_suite}")
      else()
        math(EXPR _number "${_batch} + 1")
        set(_name "${_suite}[${_number}/${_batches}]")
      endif()
      list(JOIN _members ":" _filter)
      add_test("${_name}" ${B_EMULATOR} "${B_EXECUTABLE}" "--gtest_filter=${_filter}")
      set_tests_properties("${_name}" PROPERTIES WORKING_DIRECTORY "${B_WORKING_DIRECTORY}")
      if(_size EQUAL 1)
        # A lone skipped test shows as skipped; a batch of several passes when its tests pass or
        # are skipped, and its output names the skipped ones.
        set_tests_properties("${_name}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      endif()
      foreach(_property COST PROCESSORS LABELS ENVIRONMENT ENVIRONMENT_MODIFICATION)
        if(DEFINED B_${_property})
          set_tests_properties("${_name}" PROPERTIES ${_property} "${B_${_property}}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
