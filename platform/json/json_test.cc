/*
 * Pins down the exact bytes the JSON code writes and accepts. The tests cover both escape modes of
 * AppendString, the IndentWriter layout including empty containers and reuse after Take,
 * DecodeString's values and exact error texts, and the inputs DecodeInt32 takes or refuses.
 */
#include "platform/json/json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::json {
namespace {

// Defaults to HTML-safe, the mode IndentWriter uses, so the Escaping table checks that mode.
std::string Quoted(std::string_view s, Escape escape = Escape::kHTMLSafe) {
  std::string out;
  AppendString(out, s, escape);
  return out;
}

TEST(AppendStringTest, Escaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text 123 ~'", R"("plain text 123 ~'")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1b\x1f", 6),
       R"("\u0000\u0001\u0008\u000c\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>",
       R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      // Every byte that is not part of valid UTF-8 becomes \ufffd.
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},           // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // > U+10FFFF
      {"\xC3\xA9\xC3", "\"\xC3\xA9\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.in;
}

TEST(AppendStringTest, MinimalEscapingKeepsWhatIsSafeInJSON) {
  // In minimal mode <, >, &, U+2028, U+2029 and '/' all stay raw.
  EXPECT_EQ(Quoted("<a>&\u2028\u2029/", Escape::kMinimal), "\"<a>&\u2028\u2029/\"");
  // Control bytes and invalid bytes are escaped even in minimal mode; 0x7F sits in its own literal
  // because it stays raw.
  EXPECT_EQ(Quoted(std::string("\"\\\n\r\t\x01\x7f\xff", 8), Escape::kMinimal),
            R"("\"\\\n\r\t\u0001)" "\x7f" R"(\ufffd")");
}

TEST(IndentWriterTest, Layout) {
  // A three-space indent, so depth-2 lines start with six spaces.
  IndentWriter w("   ");
  w.BeginObject();
  w.Key("s");
  w.String("x");
  w.Key("empty_object");
  w.BeginObject();
  w.EndObject();
  w.Key("empty_array");
  w.BeginArray();
  w.EndArray();
  w.Key("list");
  w.BeginArray();
  w.Int(-7);
  w.BeginObject();
  w.Key("b");
  w.Bool(false);
  w.EndObject();
  w.Null();
  w.EndArray();
  w.Key("t");
  w.Bool(true);
  w.EndObject();
  // Empty containers stay on their key's line, each closing bracket lines up with its opening
  // line, and no line break follows the document.
  EXPECT_EQ(w.Take(), R"({
   "s": "x",
   "empty_object": {},
   "empty_array": [],
   "list": [
      -7,
      {
         "b": false
      },
      null
   ],
   "t": true
})");
}

TEST(IndentWriterTest, TopLevelValuesAndReuse) {
  // One writer is reused for four documents, which checks that Take resets the container stack.
  IndentWriter w("\t");
  w.Null();
  EXPECT_EQ(w.Take(), "null");
  w.BeginObject();
  w.EndObject();
  EXPECT_EQ(w.Take(), "{}");
  w.String("<");
  EXPECT_EQ(w.Take(), R"("\u003c")");
  w.BeginArray();
  w.String("a");
  w.EndArray();
  EXPECT_EQ(w.Take(), "[\n\t\"a\"\n]");
}

TEST(DecodeStringTest, Values) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Also covers surrogates: a pair combines into one code point, and each unpaired half becomes
  // U+FFFD while what follows is read on its own.
  const std::vector<Case> cases = {
      {R"("")", ""},
      {R"(  "abc" )", "abc"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // Unpaired surrogates become U+FFFD; what follows is read on its own.
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ude00x")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {"\"a\xFF\"", "a\xEF\xBF\xBD"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    auto got = DecodeString(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(DecodeStringTest, Errors) {
  struct Case {
    std::string in;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"abc\\", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"a\nb\"", "invalid character '\\x0a' in string literal"},
      {"\"a\" x", "invalid character 'x' after top-level value"},
      {"abc", "invalid character 'a' looking for beginning of string"},
  };
  for (const Case& c : cases) {
    auto got = DecodeString(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Text(), c.error) << c.in;
  }
}

TEST(DecodeInt32Test, AcceptsIntegersInRangeAndNull) {
  struct Case {
    std::string in;
    std::optional<std::int32_t> out;
  };
  // Includes both ends of the range, INT32_MAX and INT32_MIN, and "-0".
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", 0},
      {" 17\n", 17},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = DecodeInt32(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(DecodeInt32Test, RefusesEverythingElse) {
  // Each input fails for its own reason: out of range on either side, beyond int64, fraction,
  // exponent, leading zero, a bare or plus sign, another JSON kind, two values, hex, or a dot with
  // no digits.
  for (std::string in :
       {"", "2147483648", "-2147483649", "99999999999999999999", "1.5", "1e2",
        "1E+2", "1.0", "01", "-", "+1", "true", "false", "\"1\"", "[1]",
        "{}", "1 2", "nul", "0x10", ".5", "1."}) {
    EXPECT_FALSE(DecodeInt32(in).has_value()) << in;
  }
}

}  // namespace
}  // namespace platform::json
