// Test child: writes numbered lines ("%08u\n") as fast as the terminal takes them, argv[1]
// lines in all, or without end when argv[1] is 0. With argv[2], it keeps the number of bytes
// written so far in that file, so a test can see when the terminal stops taking them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  unsigned long long total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
  std::string block;
  unsigned long long next = 0;
  unsigned long long written = 0;
  int progress = argc > 2 ? open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  for (;;) {
    block.clear();
    for (int i = 0; i < 4096 && (total == 0 || next < total); ++i, ++next) {
      char line[32];
      int n = std::snprintf(line, sizeof line, "%08llu\n", next % 100000000ULL);
      block.append(line, static_cast<std::size_t>(n));
    }
    if (block.empty()) return 0;
    std::size_t done = 0;
    while (done < block.size()) {
      ssize_t n = write(STDOUT_FILENO, block.data() + done, block.size() - done);
      if (n <= 0) return 1;
      done += static_cast<std::size_t>(n);
    }
    written += block.size();
    if (progress >= 0) {
      std::string count = std::to_string(written) + "\n";
      if (pwrite(progress, count.data(), count.size(), 0) < 0) return 1;
    }
  }
}
