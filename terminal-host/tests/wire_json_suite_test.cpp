// The public JSON conformance cases fed to the command decoder: valid JSON ends in a command or
// in a failure of its content, invalid JSON in a syntax failure; neither crashes nor hangs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "main/command.hpp"

namespace host {
namespace {

const std::filesystem::path kSuite = TW_SOURCE_DIR "/libs/json/tests/data";

// Failures of a line's content rather than of its JSON.
bool is_content_failure(const std::string& text) {
  for (const char* prefix : {"missing field `", "duplicate field `",
                             "invalid type: ", "invalid value: ", "invalid length ",
                             "unknown variant `", "number out of range"}) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

TEST(JsonSuiteThroughDecoder, ValidJsonNeverFailsAsSyntaxAndInvalidJsonAlwaysDoes) {
  ASSERT_TRUE(std::filesystem::is_directory(kSuite)) << kSuite;
  int valid = 0, invalid = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    auto decoded = decode_command(text);
    if (!decoded) {
      // Found from the end: a text may hold raw control characters (an unknown variant is
      // named as given).
      const std::string& error = decoded.error();
      const std::size_t at = error.rfind(" at line 1 column ");
      ASSERT_NE(at, std::string::npos) << name << ": " << error;
      const std::string column = error.substr(at + 18);
      ASSERT_TRUE(!column.empty() && column.find_first_not_of("0123456789") == std::string::npos)
          << error;
      EXPECT_LE(std::stoul(column), text.size()) << name;
    }
    if (name.starts_with("y_")) {
      ++valid;
      if (!decoded) {
        EXPECT_TRUE(is_content_failure(decoded.error())) << name << ": " << decoded.error();
      }
    } else if (name.starts_with("n_")) {
      ++invalid;
      ASSERT_FALSE(decoded.has_value()) << name;
      EXPECT_FALSE(is_content_failure(decoded.error())) << name << ": " << decoded.error();
    }
  }
  EXPECT_GT(valid, 90);
  EXPECT_GT(invalid, 180);
}

}  // namespace
}  // namespace host
