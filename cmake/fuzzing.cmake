# tw_add_fuzzer(NAME SOURCES ... LIBS ... [RUNS n] [SANITIZED_RUNS n]): one fuzz target,
# LLVMFuzzerTestOneInput in SOURCES.
# With TW_FUZZ (clang preset) it becomes a libFuzzer binary in build-fuzz/fuzz/. In the ordinary
# builds it is linked with a standalone driver and registered as a test that replays the stored
# corpus (fuzz/corpus/NAME) and a fixed-seed stream of mutated inputs, so `make test` runs it
# under ASan and UBSan; a sanitizer build replays SANITIZED_RUNS inputs where it is given.
function(tw_add_fuzzer name)
  cmake_parse_arguments(F "" "RUNS;SANITIZED_RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  if(TW_SANITIZE AND F_SANITIZED_RUNS)
    set(F_RUNS ${F_SANITIZED_RUNS})
  endif()
  if(TW_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  elseif(TW_TESTS)
    add_executable(${name}_pass ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/standalone_driver.cpp)
    target_link_libraries(${name}_pass PRIVATE ${F_LIBS} tw_warnings)
    set_target_properties(${name}_pass PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name}_pass COMMAND ${name}_pass --runs ${F_RUNS} --seed 1
             ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(${name}_pass PROPERTIES TIMEOUT 300 LABELS ${TW_UNIT})
  endif()
endfunction()
