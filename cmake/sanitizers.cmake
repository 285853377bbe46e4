# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build when TW_SANITIZE is on.
# Any finding aborts the process, so a sanitizer report always fails the test that caused it.
if(TW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The libFuzzer build instruments everything for coverage and runs under ASan and UBSan.
if(TW_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
