# Fidelity and robustness checks of the terminal core, included by libs/vt/CMakeLists.txt:
# the replay of recorded program output against tmux's screens, and the core's fuzz target.
if(TARGET vt)
  tw_add_test(vt_replay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp LIBS vt)
  tw_add_fuzzer(vt_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/vt_fuzz.cpp LIBS vt)
endif()
