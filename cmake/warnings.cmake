# Warning flags for all of our own targets (not for third-party headers, which come in as SYSTEM).
add_library(tw_warnings INTERFACE)
target_compile_options(tw_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough
  # GCC 12 reports impossible overlaps inside std::string's own inlined copies at -O2/-O3
  # (GCC bug 105329); the warning says nothing about our code there.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  $<$<BOOL:${TW_WERROR}>:-Werror>)
