/*
 * A table test of OpID over contexts built with WithValue. It covers an absent value, wrong value
 * types, a foreign key with the same number, and a nearer value shadowing an older one.
 */
#include "ombrix/opid/opid.h"

#include <any>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::context::Context;
using platform::context::WithValue;

TEST(OpIDTest, ReadsOnlyAStringUnderItsOwnKey) {
  const Context bg = Context::Background();
  struct Case {
    const char* what;
    Context ctx;
    std::string want;
  };
  // A string literal is stored as const char*, not std::string, so OpID reads it as empty. The
  // plain int 0 is a different key type from ctxKeyType{0}, so it does not match. When WithValue
  // is nested, the innermost value shadows the outer one.
  const Case cases[] = {
      {"nothing stored", bg, ""},
      {"a string", WithValue(bg, ombrix::opid::kOpIDKey, std::string("abc")),
       "abc"},
      {"an empty string", WithValue(bg, ombrix::opid::kOpIDKey, std::string()),
       ""},
      {"an integer", WithValue(bg, ombrix::opid::kOpIDKey, 7), ""},
      {"a character pointer", WithValue(bg, ombrix::opid::kOpIDKey, "abc"), ""},
      {"another key type with value 0", WithValue(bg, 0, std::string("abc")),
       ""},
      {"the nearest value wins",
       WithValue(WithValue(bg, ombrix::opid::kOpIDKey, std::string("old")),
                 ombrix::opid::kOpIDKey, std::string("new")),
       "new"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ombrix::opid::OpID(c.ctx), c.want) << c.what;
  }
}

}  // namespace
