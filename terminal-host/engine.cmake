# The engine (loop, session, emulator, frame builder) with the two reader threads, the
# terminal-host program, and their tests. Needs the wire library, the pty spawner and the
# terminal core.

add_library(host_engine STATIC
  src/engine/emulator.cpp
  src/engine/engine.cpp
  src/engine/frame.cpp
  src/engine/input_encoding.cpp
  src/engine/pending_input.cpp
  src/engine/pty_session.cpp
  src/engine/session.cpp
  src/engine/utf8.cpp
  src/main/channel.cpp
  src/main/pty_reader.cpp
  src/main/stdin_reader.cpp
  src/main/stdout_sink.cpp
  src/main/termination.cpp)
target_include_directories(host_engine PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src
  ${CMAKE_CURRENT_SOURCE_DIR}/src/main)
target_link_libraries(host_engine PUBLIC host_wire pty vt Threads::Threads PRIVATE tw_warnings)

add_executable(terminal-host src/main/main.cpp)
target_link_libraries(terminal-host PRIVATE host_engine tw_warnings)

# The engine driven without processes, terminals or threads: a scripted child and a recording
# sink. Used by the unit tests, and built without them too, for fuzz targets of the loop.
add_library(host_engine_scripted STATIC EXCLUDE_FROM_ALL tests/helpers/scripted_session.cpp)
target_include_directories(host_engine_scripted PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(host_engine_scripted PUBLIC host_engine PRIVATE tw_warnings)

# The loop under random hosts and children. Each input builds two terminals, so the test
# builds replay fewer inputs than the terminal core's own target; the sanitizer build fewer still.
# It runs on one thread, so the ThreadSanitizer build, which would only make it slower, leaves
# it out.
if(NOT TW_SANITIZE STREQUAL "thread")
  tw_add_fuzzer(loop_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/loop_fuzz.cpp
                LIBS host_engine_scripted RUNS 5000 SANITIZED_RUNS 2000)
endif()

if(TW_TESTS)
  # Small child programs the end-to-end tests run inside the terminal.
  foreach(helper reply_probe flood)
    add_executable(host_helper_${helper} tests/helpers/${helper}.cpp)
    target_link_libraries(host_helper_${helper} PRIVATE tw_warnings)
    set_target_properties(host_helper_${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
  endforeach()

  tw_add_test(engine_frame_test SOURCES tests/engine_frame_test.cpp LIBS host_engine)
  tw_add_test(engine_input_test SOURCES tests/engine_input_test.cpp LIBS host_engine)
  tw_add_test(engine_loop_test SOURCES tests/engine_loop_test.cpp LIBS host_engine_scripted)
  tw_add_test(engine_features_loop_test SOURCES tests/engine_features_loop_test.cpp
              LIBS host_engine_scripted)
  tw_add_test(engine_channel_test SOURCES tests/engine_channel_test.cpp LIBS host_engine)
  tw_add_test(engine_stdin_reader_test SOURCES tests/engine_stdin_reader_test.cpp LIBS host_engine)

  # The end-to-end tests' driver of a terminal-host process, compiled once for all of them.
  add_library(host_test_process STATIC tests/helpers/host_process.cpp)
  target_include_directories(host_test_process PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(host_test_process PRIVATE
    TW_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    TW_HELPER_DIR="${CMAKE_BINARY_DIR}/tests/helpers")
  target_link_libraries(host_test_process PUBLIC GTest::gtest Threads::Threads PRIVATE tw_warnings)
  foreach(e2e e2e_protocol_test e2e_session_test e2e_output_test e2e_sizes_test e2e_hostile_test
      e2e_features_test)
    tw_add_test(${e2e} SOURCES tests/${e2e}.cpp LIBS host_test_process)
    add_dependencies(${e2e} terminal-host host_helper_reply_probe host_helper_flood)
  endforeach()
endif()
