# Fidelity and robustness checks of the terminal core, included by libs/vt/CMakeLists.txt:
# the replay of recorded program output against tmux's screens, and the core's fuzz target.
if(TARGET vt)
  tw_add_test(vt_replay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp LIBS vt)
  # Each input builds a new terminal and processor (whose 2 MiB update buffer dominates the cost
  # under the sanitizers), so the pass runs fewer inputs than the default to stay near 30 s.
  tw_add_fuzzer(vt_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/vt_fuzz.cpp LIBS vt RUNS 3000)
endif()
