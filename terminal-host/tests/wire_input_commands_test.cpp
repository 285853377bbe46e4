// The additions to the wire a host switches on: the start's features, the key, paste, mouse and
// focus commands, the events they bring and the frame members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/command.hpp"
#include "main/event.hpp"

namespace host {
namespace {

// Builds the expected Features by calling add once per listed value. An empty list yields a
// default Features, which the third start case compares against directly.
Features features_of(std::initializer_list<Feature> list) {
  Features features;
  for (Feature f : list) features.add(f);
  return features;
}

TEST(DecodeInputCommands, Accepted) {
  using A = MouseAction;
  using B = MouseButton;
  struct Case {
    std::string line;
    Command command;
  };
  // The line repeats "cursor" and adds an unknown "sparkles". Equality with a single add of Cursor
  // shows that unknown names are dropped and the repeat leaves no trace.
  Command::Start with_features{"/", "sh", {}, 80, 24, features_of({Feature::Cursor})};
  // The expected set for the eight-name line starts empty and gets its members from the loop
  // below, not from names.
  Command::Start all{"/", "sh", {}, 80, 24, features_of({})};
  // Casting 0 through 7 matches the eight-name line only while those integers are exactly the
  // enumerators the eight names decode to.
  for (int i = 0; i < 8; ++i) all.features->add(static_cast<Feature>(i));
  // The cases mix the object form and the array form. The surrogate pair decodes to the single
  // code point U+1F600. F12 is spelled F1 + 11, so the test relies on function keys being
  // contiguous. A missing "modifiers" gives 0. Move without "button" gives None. The wheel case
  // lists its members in reverse to show that order is free.
  const Case cases[] = {
      // Unknown names are skipped, repeats count once, the order given does not matter.
      {R"({"type":"start","cwd":"/","program":"sh","columns":80,"lines":24,"features":["cursor","sparkles","cursor"]})",
       Command{with_features}},
      {R"({"type":"start","cwd":"/","program":"sh","columns":80,"lines":24,"features":["coalesce","clipboard","links","cwd","bell","title","modes","cursor"]})",
       Command{all}},
      {R"({"type":"start","cwd":"/","program":"sh","columns":80,"lines":24,"features":[]})",
       Command{Command::Start{"/", "sh", {}, 80, 24, Features{}}}},
      {R"({"type":"key","key":"a"})", Command{Command::Key{KeyCode::Character, U'a', 0}}},
      {R"({"type":"key","key":"中","modifiers":[]})",
       Command{Command::Key{KeyCode::Character, U'中', 0}}},
      {R"({"type":"key","key":"\ud83d\ude00"})",
       Command{Command::Key{KeyCode::Character, U'😀', 0}}},
      {R"({"type":"key","key":" "})", Command{Command::Key{KeyCode::Character, U' ', 0}}},
      {R"({"type":"key","key":"ArrowUp","modifiers":["ctrl","shift"]})",
       Command{Command::Key{KeyCode::ArrowUp, 0, modifier::kCtrl | modifier::kShift}}},
      {R"({"type":"key","key":"F12","modifiers":["meta","alt"]})",
       Command{Command::Key{static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + 11), 0,
                            modifier::kMeta | modifier::kAlt}}},
      {R"(["key","Delete"])", Command{Command::Key{KeyCode::Delete, 0, 0}}},
      {R"({"type":"paste","text":"a\nb"})", Command{Command::Paste{"a\nb"}}},
      {R"(["paste",""])", Command{Command::Paste{""}}},
      {R"({"type":"mouse","action":"press","button":"left","row":3,"column":10,"modifiers":[]})",
       Command{Command::Mouse{A::Press, B::Left, 3, 10, 0}}},
      {R"({"type":"mouse","action":"move","row":0,"column":1})",
       Command{Command::Mouse{A::Move, B::None, 0, 1, 0}}},
      {R"({"column":7,"row":2,"button":"down","action":"wheel","type":"mouse","modifiers":["shift"]})",
       Command{Command::Mouse{A::Wheel, B::WheelDown, 2, 7, modifier::kShift}}},
      {R"(["mouse","release","right",1,2])",
       Command{Command::Mouse{A::Release, B::Right, 1, 2, 0}}},
      {R"({"type":"focus","focused":true})", Command{Command::Focus{true}}},
      {R"(["focus",false])", Command{Command::Focus{false}}},
  };
  // Each case must decode to exactly the listed Command, compared through operator==.
  for (const Case& c : cases) {
    auto decoded = decode_command(c.line);
    // ASSERT stops at the first case that fails to decode and prints the decoder's message, so
    // later cases are not checked against an empty result.
    ASSERT_TRUE(decoded.has_value()) << c.line << " -> " << decoded.error();
    EXPECT_EQ(*decoded, c.command) << c.line;
  }
}

// Each line must fail, and its message must match up to the point where the position is appended.
TEST(DecodeInputCommands, Rejected) {
  struct Case {
    std::string line;
    std::string text;  // up to the position
  };
  // Key names are case-sensitive and limited to F1 through F12, with no leading zero. C0 and C1
  // controls are refused: U+0007 is shown escaped, while U+0085 appears as its two raw UTF-8
  // bytes. Press needs a real button, wheel needs up or down, and move refuses wheel buttons. A
  // negative coordinate fails as a u64.
  const Case cases[] = {
      // The array form of a start has no features: a sixth element is one too many.
      {R"(["start","/","sh",[],80,24,["cursor"]])",
       "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"start","cwd":"/","program":"sh","columns":8,"lines":2,"features":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"start","cwd":"/","program":"sh","columns":8,"lines":2,"features":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"start","cwd":"/","program":"sh","columns":8,"lines":2,"features":[],"features":[]})",
       "duplicate field `features`"},
      {R"({"type":"key"})", "missing field `key`"},
      {R"({"type":"key","key":"ab"})",
       R"(invalid value: string "ab", expected one printable character or a key name)"},
      {R"({"type":"key","key":"F13"})",
       R"(invalid value: string "F13", expected one printable character or a key name)"},
      {R"({"type":"key","key":"F01"})",
       R"(invalid value: string "F01", expected one printable character or a key name)"},
      {R"({"type":"key","key":"\u0007"})",
       R"(invalid value: string "\u{7}", expected one printable character or a key name)"},
      {R"({"type":"key","key":"\u0085"})",
       "invalid value: string \"\xc2\x85\", expected one printable character or a key name"},
      {R"({"type":"key","key":"arrowup"})",
       R"(invalid value: string "arrowup", expected one printable character or a key name)"},
      {R"({"type":"key","key":"a","modifiers":["hyper"]})",
       "unknown variant `hyper`, expected one of `shift`, `alt`, `ctrl`, `meta`"},
      {R"({"type":"key","key":"a","modifiers":"ctrl"})",
       R"(invalid type: string "ctrl", expected a sequence)"},
      {R"(["key"])", "invalid length 0, expected struct variant Command::Key with 2 elements"},
      {R"({"type":"paste"})", "missing field `text`"},
      {R"({"type":"paste","text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"mouse","button":"left","row":0,"column":0})", "missing field `action`"},
      {R"({"type":"mouse","action":"click","button":"left","row":0,"column":0})",
       "unknown variant `click`, expected one of `press`, `release`, `move`, `wheel`"},
      {R"({"type":"mouse","action":"press","button":"back","row":0,"column":0})",
       "unknown variant `back`, expected one of `left`, `middle`, `right`, `none`, `up`, `down`"},
      {R"({"type":"mouse","action":"press","row":0,"column":0})",
       "invalid value: button `none` with action `press`"},
      {R"({"type":"mouse","action":"wheel","button":"left","row":0,"column":0})",
       "invalid value: button `left` with action `wheel`"},
      {R"({"type":"mouse","action":"move","button":"up","row":0,"column":0})",
       "invalid value: button `up` with action `move`"},
      {R"({"type":"mouse","action":"press","button":"left","row":-1,"column":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"mouse","action":"press","button":"left","row":0})", "missing field `column`"},
      {R"({"type":"focus"})", "missing field `focused`"},
      {R"({"type":"focus","focused":1})", "invalid type: integer `1`, expected a boolean"},
      // The list of commands in this text is the one hosts have always read.
      {R"({"type":"Key"})",
       "unknown variant `Key`, expected one of `start`, `input`, `resize`, `scroll`, `shutdown`"},
  };
  // Each line's message is cut at the position suffix before it is compared.
  for (const Case& c : cases) {
    auto decoded = decode_command(c.line);
    ASSERT_FALSE(decoded.has_value()) << c.line;
    // If the suffix is absent, find returns npos and substr keeps the whole message, so an error
    // without a position is compared as-is.
    EXPECT_EQ(decoded.error().substr(0, decoded.error().find(" at line 1 column ")), c.text)
        << c.line;
  }
}

// Serializes into a fresh string, so the result holds only this event's text.
std::string line_of(const Event& event) {
  std::string out;
  serialize_event(out, event);
  return out;
}

TEST(SerializeFeatureEvents, ReadyAndNotices) {
  // An empty feature set is still written, as an empty array rather than an omitted member.
  EXPECT_EQ(line_of(Event{Event::Ready{Features{}}}), R"({"type":"ready","features":[]})");
  // The output order (cursor, cwd, coalesce) differs from the order of the adds. Serialization
  // therefore follows a fixed order, not insertion order.
  EXPECT_EQ(
      line_of(Event{Event::Ready{features_of({Feature::Coalesce, Feature::Cursor, Feature::Cwd})}}),
      R"({"type":"ready","features":["cursor","cwd","coalesce"]})");
  EXPECT_EQ(line_of(Event{Event::Title{"a \"b\"\x1b"}}),
            R"({"type":"title","title":"a \"b\"\u001b"})");
  EXPECT_EQ(line_of(Event{Event::Bell{}}), R"({"type":"bell"})");
  // The cwd event carries its value under the member name "uri".
  EXPECT_EQ(line_of(Event{Event::Cwd{"file://h/t"}}), R"({"type":"cwd","uri":"file://h/t"})");
  // The explicit length of 4 keeps the embedded NUL. The payload goes out as base64 of the raw
  // bytes, so 0xff and NUL survive.
  EXPECT_EQ(line_of(Event{Event::Clipboard{std::string("hi\0\xff", 4)}}),
            R"({"type":"clipboard","data":"aGkA/w=="})");
}

// Every frame member is serialized, including the optional cursor and modes objects, which appear
// only because they are set here.
TEST(SerializeFeatureEvents, FrameMembers) {
  Frame frame;
  frame.columns = 2;
  frame.lines = 1;
  frame.text = "ab";
  // The last field is 1 and links has one entry. The output shows that entry as the span's link,
  // so this field counts from 1.
  frame.spans.push_back(Span{0, 1, Color{}, Color{}, 0, 1});
  frame.links = {"https://e.com/\"q\""};
  // The aggregate order is visible, shape, blinking, as the "cursor" object in the output shows.
  frame.cursor = CursorState{false, CursorState::Shape::Bar, true};
  // The positional fields follow the output's order: application_cursor, application_keypad,
  // bracketed_paste, mouse_tracking, mouse_encoding, focus_events, alternate_scroll.
  frame.modes = ModesState{true,  false, true, ModesState::Tracking::Any, ModesState::Encoding::Sgr,
                           false, true};
  // The event holds a pointer to frame, which must outlive the call. Unset fields come out as zero
  // or false, and a default Color as named 0.
  EXPECT_EQ(
      line_of(Event{Event::FrameEvent{&frame}}),
      R"({"type":"frame","frame":{"columns":2,"lines":1,"text":"ab","spans":[{"start":0,"length":1,)"
      R"("foreground":{"kind":"named","value":0},"background":{"kind":"named","value":0},"flags":0,)"
      R"("link":"https://e.com/\"q\""}],"cursor_row":0,"cursor_column":0,"display_offset":0,)"
      R"("history_size":0,"alt_screen":false,"cursor":{"visible":false,"shape":"bar","blinking":true},)"
      R"("modes":{"application_cursor":true,"application_keypad":false,"bracketed_paste":true,)"
      R"("mouse_tracking":"any","mouse_encoding":"sgr","focus_events":false,"alternate_scroll":true}}})");
}

}  // namespace
}  // namespace host
