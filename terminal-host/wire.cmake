# The wire protocol of terminal-host: command decoding, event writing and Base64, with their
# tests and the command fuzz target.
add_library(host_wire STATIC
  src/main/base64.cpp
  src/main/command.cpp
  src/main/event.cpp)
target_include_directories(host_wire PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(host_wire PUBLIC json PRIVATE tw_warnings)

foreach(wire_test wire_command_test wire_base64_test wire_event_test wire_json_suite_test
    wire_input_commands_test)
  tw_add_test(${wire_test} SOURCES tests/${wire_test}.cpp LIBS host_wire)
endforeach()

# Links the engine too, for the encoders of the input commands.
tw_add_fuzzer(command_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/command_fuzz.cpp LIBS host_engine)
