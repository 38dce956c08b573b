/*
 * Covers both directions of the JSON helpers: encoding records and replies to exact bytes, and
 * decoding the first value of a text, then reading typed members from it. decodeFirst is measured
 * against a plain stream read of the same text, so the two must agree on what they refuse as well
 * as on what they give.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace orvix::json {
namespace {

TEST(Encode, CompactEscapedAndInOrder) {
  Record r;
  r["z"] = "<a href='x'>&</a>";
  r["a"] = 1;
  EXPECT_EQ(encode(r), R"({"z":"\u003ca href='x'\u003e\u0026\u003c/a\u003e","a":1})");
  // A Record keeps the order its members were added in, z before a; a Value sorts them by key.
  Value table{{"zeta", 1}, {"alpha", 2}};
  EXPECT_EQ(encode(table), R"({"alpha":2,"zeta":1})");
}

TEST(Encode, ReplacesInvalidUtf8) {
  Record r;
  // Each of the two stray bytes gets its own U+FFFD, while the whole two-byte letter after them
  // stays.
  r["t"] = std::string("ok\xff\xfe") + "\xc3\xa9";
  EXPECT_EQ(encode(r), "{\"t\":\"ok\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9\"}");
}

TEST(Reply, EndsWithALineFeed) {
  http::RecordedResponse res;
  reply(res, 201, Record{{"a", "b"}});
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"a\":\"b\"}\n");
}

TEST(DecodeFirst, ReadsOneValueAndLeavesTheRest) {
  EXPECT_EQ(decodeFirst(R"({"a":1} trailing)")->at("a"), 1);
  EXPECT_TRUE(decodeFirst("  null")->is_null());
  EXPECT_FALSE(decodeFirst(""));
  EXPECT_FALSE(decodeFirst("{\"a\":"));
  EXPECT_FALSE(decodeFirst("nope"));
}

// The first value as a stream read gives it, errors thrown and caught: what
// decodeFirst did before it stopped throwing, and must still give.
std::optional<Record> streamed(std::string_view text) {
  std::istringstream in{std::string(text)};
  Record v;
  try {
    in >> v;
  } catch (const Record::exception&) {
    return std::nullopt;
  }
  return v;
}

// How deep the first elements nest, walked without recursion: a deep value is
// compared by its shape, as dumping it would overflow a sanitizer's stack.
size_t nesting(const Record& v) {
  size_t depth = 0;
  // Five thousand nested arrays count as 4999, since the innermost is empty and ends the walk.
  for (const Record* at = &v; at->is_array() && !at->empty(); at = &at->front()) ++depth;
  return depth;
}

TEST(DecodeFirst, GivesWhatAStreamReadGives) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "",
      " ",
      "null",
      "nul",
      "true false",
      R"({"b":1,"a":2} x)",
      R"({"a":1}{)",
      "[1,2]]",
      "[1,]",
      "0123",
      "-",
      "-0",
      "1e999",
      "18446744073709551616",
      "-9223372036854775809",
      "1.5e-400",
      R"("\ud800")",
      R"("\ud83d\ude00")",
      "\"\xff\"",
      "\"a\0b\""s,
      "1\0"s,
      "\xef\xbb\xbf{}",
      "\xef\xbb{}",
      R"({"a":1,"a":2})",
      "/* c */ 1",
      R"("\u0000")",
      std::string(5000, '[') + "]",
      std::string(5000, '[') + std::string(5000, ']') + "tail",
  };
  for (const auto& text : cases) {
    auto got = decodeFirst(text);
    auto want = streamed(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text.substr(0, 40);
    if (!got) continue;
    ASSERT_EQ(nesting(*got), nesting(*want)) << text.substr(0, 40);
    if (nesting(*got) < 100) {
      EXPECT_EQ(got->dump(), want->dump()) << text.substr(0, 40);
    }
  }
}

TEST(DecodeFirst, StopsBeyondItsDepth) {
  // Arrays and objects count alike towards the limit of 2. Siblings do not add up: [[],[],{}]
  // holds three inner containers but is only two deep.
  const std::pair<std::string, bool> cases[] = {
      {"[[1]]", true},
      {R"({"a":[2]})", true},
      {"[[[3]]]", false},
      {R"({"a":{"b":{}}})", false},
      {R"([{"a":[]}])", false},
      {"[[],[],{}]", true},
      {"7", true},
  };
  for (const auto& [text, whole] : cases)
    EXPECT_EQ(decodeFirst(text, 2).has_value(), whole) << text;
  // Over four million open brackets must end in a refusal at 64, not in a stack overflow.
  EXPECT_FALSE(decodeFirst(std::string(4 << 20, '[') + std::string(4 << 20, ']'), 64));
}

TEST(Members, RefuseWrongTypes) {
  auto v = *decodeFirst(R"({"s":"x","i":3,"f":2.5,"b":true,"n":null,"big":18446744073709551615})");
  std::string s = "keep";
  int64_t i = -1;
  bool b = false;
  EXPECT_TRUE(text(v, "s", s));
  EXPECT_EQ(s, "x");
  EXPECT_FALSE(text(v, "i", s));
  EXPECT_TRUE(text(v, "n", s));
  // A null or missing member counts as success and leaves the variable alone, so s still holds x.
  EXPECT_TRUE(text(v, "missing", s));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(integer(v, "i", i));
  EXPECT_EQ(i, 3);
  EXPECT_FALSE(integer(v, "f", i));
  EXPECT_FALSE(integer(v, "s", i));
  // The largest unsigned 64-bit number does not fit an int64_t and is refused, not wrapped.
  EXPECT_FALSE(integer(v, "big", i));
  EXPECT_TRUE(boolean(v, "b", b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(boolean(v, "i", b));
}

}  // namespace
}  // namespace orvix::json
