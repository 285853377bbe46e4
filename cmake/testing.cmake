# tw_add_test(NAME SOURCES ... LIBS ...): one GoogleTest binary registered as one CTest test,
# labelled with its unit (TW_UNIT, e.g. terminal-host) so that a run can pick units by label.
# End-to-end tests find the programs through the TW_BIN_DIR and TW_SOURCE_DIR definitions.
function(tw_add_test name)
  if(NOT TW_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads tw_warnings)
  target_compile_definitions(${name} PRIVATE
    TW_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    TW_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${TW_UNIT})
endfunction()
