# Sanitizers for the whole build when TW_SANITIZE names some (address,undefined or thread).
# Any finding fails the test that caused it: ASan stops at its first report by itself, UBSan
# through -fno-sanitize-recover, TSan through halt_on_error in the tsan test preset.
if(TW_SANITIZE)
  add_compile_options(-fsanitize=${TW_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TW_SANITIZE})
  if(TW_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

# The libFuzzer build instruments everything for coverage and runs under ASan and UBSan.
if(TW_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
