# Fidelity and robustness checks of the terminal core, included by libs/vt/CMakeLists.txt:
# the replay of recorded program output against xterm's and tmux's screens, and the core's fuzz
# target.
if(TARGET vt)
  tw_add_test(vt_replay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp LIBS vt)
  # The sanitizer build replays fewer inputs: on a 2-core VM 20000 take about 8 s of CPU there,
  # 100000 about 7 s in the release build.
  if(TW_SANITIZE)
    set(vt_fuzz_runs 20000)
  else()
    set(vt_fuzz_runs 100000)
  endif()
  tw_add_fuzzer(vt_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/vt_fuzz.cpp LIBS vt RUNS ${vt_fuzz_runs})
  # The target also checks the state behind the public API (margins, line sizes).
  foreach(target IN ITEMS vt_fuzz vt_fuzz_pass)
    if(TARGET ${target})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
    endif()
  endforeach()
endif()
