// The public JSON conformance cases fed to the command decoder: valid JSON ends in a command or
// in a failure of its content, invalid JSON in a syntax failure; neither crashes nor hangs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "main/command.hpp"

namespace host {
namespace {

const std::filesystem::path kSuite = TW_SOURCE_DIR "/../shared/testdata/json-parsing";

// Failures of a line's content rather than of its JSON.
bool is_content_failure(const std::string& text) {
  for (const char* prefix : {"missing field `", "duplicate field `", "invalid type: ", "invalid value: ",
                             "invalid length ", "unknown variant `", "number out of range"}) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

TEST(JsonSuiteThroughDecoder, ValidJsonNeverFailsAsSyntaxAndInvalidJsonAlwaysDoes) {
  ASSERT_TRUE(std::filesystem::is_directory(kSuite)) << kSuite;
  // Texts may hold raw control characters (an unknown variant is named as given), so the
  // position is found from the end.
  const std::regex position(R"([\s\S]* at line 1 column (\d+)$)");
  int valid = 0, invalid = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    auto decoded = decode_command(text);
    std::smatch match;
    if (!decoded) {
      ASSERT_TRUE(std::regex_match(decoded.error(), match, position)) << name << ": " << decoded.error();
      EXPECT_LE(std::stoul(match[1]), text.size()) << name;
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
