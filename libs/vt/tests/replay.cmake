# Fidelity and robustness checks of the terminal core, included by libs/vt/CMakeLists.txt:
# the replay of recorded program output against tmux's screens, and the core's fuzz target.
tw_add_test(vt_replay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp LIBS vt)
# Each input builds a new terminal and processor. Under the sanitizers their large blocks (grid
# storage, the 2 MiB update buffer) are mapped and their shadow written afresh every time, about
# 35 ms of CPU an input on this VM, so that build replays fewer inputs to stay near 30 s.
if(TW_SANITIZE)
  set(vt_fuzz_runs 800)
else()
  set(vt_fuzz_runs 20000)
endif()
tw_add_fuzzer(vt_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/vt_fuzz.cpp LIBS vt RUNS ${vt_fuzz_runs})
