// Runs a fuzz target without libFuzzer: every file of the corpus directories given on the
// command line, then a fixed-seed stream of inputs made by mutating and splicing them (or plain
// random bytes when there is no corpus). Used by the test builds, where the sanitizers watch.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Declared only here; the driver calls it once per input and ignores what it returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Non-directories and unreadable directories are skipped without error, since the error_code
// overloads report failures instead of throwing. Only regular files directly inside each directory
// are read, whole and in binary mode, in the order the directories were given.
std::vector<std::string> load_corpus(const std::vector<std::string>& dirs) {
  std::vector<std::string> corpus;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // With a fixed seed, main picks each base input by its index in the corpus, so sorting makes
    // one seed replay the same stream of inputs on every machine.
    std::sort(files.begin(), files.end());  // the same order on every machine
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return corpus;
}

// One mutation step of the kinds libFuzzer uses most: flip, insert, erase, splice, repeat.
std::string mutate(std::string input, const std::vector<std::string>& corpus,
                   std::mt19937_64& rng) {
  // Returns an index below n, or 0 when n is 0, so the cases can pass an empty size without
  // dividing by zero.
  auto pick = [&](std::size_t n) {
    return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n);
  };
  // Applies 1 to 8 random edits. Every draw comes from the one generator in a fixed order, so a
  // seed reproduces the whole stream.
  int steps = 1 + static_cast<int>(rng() % 8);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 6) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        // There are size + 1 positions to choose from, so the byte can also go at the end.
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                     static_cast<char>(rng()));
        break;
      case 2:
        if (!input.empty()) {
          std::size_t at = pick(input.size());
          // Because at < size, the erase length is 1 to min(16, size - at) and never runs past the
          // end. For example, with size 5 and at 3 it is 1 or 2.
          input.erase(at, 1 + pick(std::min<std::size_t>(16, input.size() - at)));
        }
        break;
      case 3:
        if (!corpus.empty()) {
          const std::string& other = corpus[pick(corpus.size())];
          if (!other.empty()) {
            std::size_t from = pick(other.size());
            // The length is 1 to size - from, so the splice stays inside the other input. For
            // example, with size 10 and from 7 it is 1 to 3.
            std::size_t len = 1 + pick(other.size() - from);
            input.insert(pick(input.size() + 1), other, from, len);
          }
        }
        break;
      case 4:
        // Inserts 1 to 8 copies of a piece of up to 64 bytes just before where the piece was
        // taken. Inputs of 65536 bytes or more are not repeated, which keeps them from growing
        // without limit.
        if (!input.empty() && input.size() < (1u << 16)) {
          std::size_t from = pick(input.size());
          std::size_t len = 1 + pick(std::min<std::size_t>(64, input.size() - from));
          std::string piece = input.substr(from, len);
          for (int r = static_cast<int>(rng() % 8); r >= 0; --r) input.insert(from, piece);
        }
        break;
      default:
        // Appends 1 to 16 random bytes. Together with case 1, this is how inputs grow when there
        // is no corpus.
        for (int r = static_cast<int>(rng() % 16); r >= 0; --r)
          input.push_back(static_cast<char>(rng()));
        break;
    }
  }
  return input;
}

void run_one(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 10000;
  std::uint64_t seed = 1;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A flag needs a following argument; otherwise it is taken as a directory name. strtoull gives
    // 0 for text that is not a number, so "--runs x" generates nothing.
    if (arg == "--runs" && i + 1 < argc)
      runs = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else
      dirs.push_back(arg);
  }
  std::vector<std::string> corpus = load_corpus(dirs);
  // Each corpus file runs once unchanged before any generated input.
  for (const auto& input : corpus) run_one(input);

  std::mt19937_64 rng(seed);
  for (std::uint64_t i = 0; i < runs; ++i) {
    // With no corpus, each base is empty and the input is built only from random bytes.
    std::string base = corpus.empty() ? std::string() : corpus[rng() % corpus.size()];
    run_one(mutate(std::move(base), corpus, rng));
  }
  std::cout << "ran " << corpus.size() << " corpus inputs and " << runs
            << " generated inputs (seed " << seed << ")\n";
  return 0;
}
