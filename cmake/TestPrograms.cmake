# Registers a GoogleTest program with CTest: natively one CTest test per test
# case (gtest_discover_tests); under Wine one CTest test per program, or per
# TEST_FILTER, because starting Wine once per case would cost minutes. The
# cases' own results are in the program's output either way.
include(GoogleTest)

function(updater_discover_tests target)
  if(NOT CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${target} ${ARGN})
    return()
  endif()
  cmake_parse_arguments(arg "" "TEST_FILTER;DISCOVERY_TIMEOUT" "PROPERTIES" ${ARGN})
  set(name ${target})
  set(command ${target})
  if(arg_TEST_FILTER)
    string(REGEX REPLACE "^-" "all_but_" filter_name "${arg_TEST_FILTER}")
    string(MAKE_C_IDENTIFIER "${filter_name}" filter_name)
    string(REGEX REPLACE "_+" "_" filter_name "${filter_name}")
    string(REGEX REPLACE "^_|_$" "" filter_name "${filter_name}")
    set(name ${target}.${filter_name})
    list(APPEND command --gtest_filter=${arg_TEST_FILTER})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  if(arg_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()
