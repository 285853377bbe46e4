# Fidelity and robustness checks of the terminal core, included by libs/vt/CMakeLists.txt:
# the replay of recorded program output against xterm's and tmux's screens, and the core's fuzz
# target.
if(TARGET vt)
  tw_add_test(vt_replay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp LIBS vt)
  # The sanitizer build replays fewer inputs: on a 2-core VM 20000 take about 8 s of CPU there,
  # 100000 about 7 s in the release build.
  tw_add_fuzzer(vt_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/vt_fuzz.cpp LIBS vt
                RUNS 100000 SANITIZED_RUNS 20000)
  # The target also checks the state behind the public API (margins, line sizes).
  foreach(target IN ITEMS vt_fuzz vt_fuzz_pass)
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
    endif()
  endforeach()
endif()
