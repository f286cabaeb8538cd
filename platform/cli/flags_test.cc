/*
 * Tests for flag parsing through the shared command tree from testtree.h. Each case gives an
 * argument list and its expected outcome to Check: what the reached action recorded in `ran`, or
 * the error stream text built by Report from a message and the reached command's usage, together
 * with the returned error in `error`. The last tests use the tree and a bare FlagSet directly:
 * reading a parsed value back, the defaults written at registration, per-command change marks, and
 * the abort on a duplicate name.
 */
#include "platform/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cli/testtree.h"

namespace platform::cli {
namespace {

// Going by the expected records, `label` is a string defaulting to empty, `-n`/`--limit` an int
// defaulting to 10, `--config` a string and `-v`/`--verbose` a bool printed only when set. Flags
// are accepted before, between and after the command words.
TEST(FlagsTest, ParsesFlags) {
  const Case cases[] = {
      {{"group", "delta"}, {.ran = "delta() label= n=10"}},
      {{"group", "delta", "--label=x"}, {.ran = "delta() label=x n=10"}},
      {{"group", "delta", "--label", "x"}, {.ran = "delta() label=x n=10"}},
      {{"--label", "x", "group", "delta"}, {.ran = "delta() label=x n=10"}},
      {{"group", "--label", "x", "delta"}, {.ran = "delta() label=x n=10"}},
      {{"group", "delta", "--label=a=b"}, {.ran = "delta() label=a=b n=10"}},
      {{"group", "delta", "--label="}, {.ran = "delta() label= n=10"}},
      // The next word is the value whatever it looks like.
      {{"group", "delta", "--label", "-n"}, {.ran = "delta() label=-n n=10"}},
      {{"group", "delta", "--label", "--help"},
       {.ran = "delta() label=--help n=10"}},
      {{"group", "delta", "--label", "--"}, {.ran = "delta() label=-- n=10"}},
      {{"group", "delta", "-n5"}, {.ran = "delta() label= n=5"}},
      {{"group", "delta", "-n=5"}, {.ran = "delta() label= n=5"}},
      {{"group", "delta", "-n", "5"}, {.ran = "delta() label= n=5"}},
      {{"group", "delta", "--limit", "5"}, {.ran = "delta() label= n=5"}},
      {{"group", "delta", "--limit=5"}, {.ran = "delta() label= n=5"}},
      {{"-n", "7", "group", "delta"}, {.ran = "delta() label= n=7"}},
      {{"group", "delta", "-n", "0"}, {.ran = "delta() label= n=0"}},
      {{"group", "delta", "--config", "/tmp/c"},
       {.ran = "delta() label= n=10 config=/tmp/c"}},
      // A truth value needs no value; given one, it takes it.
      {{"group", "delta", "-v"}, {.ran = "delta() label= n=10 verbose"}},
      {{"--verbose", "group", "delta"}, {.ran = "delta() label= n=10 verbose"}},
      {{"group", "delta", "-vn5"}, {.ran = "delta() label= n=5 verbose"}},
      {{"group", "delta", "-v=true"}, {.ran = "delta() label= n=10 verbose"}},
      {{"group", "delta", "-v", "--verbose=F"}, {.ran = "delta() label= n=10"}},
      // The last occurrence wins.
      {{"--label", "a", "group", "delta", "--label", "b"},
       {.ran = "delta() label=b n=10"}},
      {{"group", "delta", "-n", "1", "-n", "2"}, {.ran = "delta() label= n=2"}},
      // Flags and positional arguments mix freely.
      {{"group", "beta", "-n", "3", "one", "--label", "o", "two"},
       {.ran = "beta(one,two) label=o n=3"}},
      {{"group", "gamma", "one", "h:1", "--secret", "pw", "--name=nm", "u"},
       {.ran = "gamma(one,h:1,u) label= n=10 name=nm secret=pw"}},
      {{"group", "alpha", "--name", "nm", "one"},
       {.ran = "alpha(one) label= n=10 name=nm"}},
      // "--" makes every later word positional; "-" and the empty word are
      // positional.
      {{"group", "eta", "--", "-x"}, {.ran = "eta(-x) label= n=10"}},
      {{"group", "beta", "a", "--", "--label", "x"},
       {.err = Report("accepts 2 arg(s), received 3", kBetaUsage),
        .error = "accepts 2 arg(s), received 3"}},
      {{"group", "eta", "-"}, {.ran = "eta(-) label= n=10"}},
      {{"group", "eta", ""}, {.ran = "eta() label= n=10"}},
      // A command word equal to an earlier flag value: the value stays.
      {{"--label", "group", "-n", "5", "group", "delta"},
       {.ran = "delta() label=group n=5"}},
      {{"--label", "group", "group", "delta"},
       {.ran = "delta() label=group n=10"}},
  };
  // Each case runs against its own call to Check, so one case's flag values cannot leak into the
  // next through these expectations.
  for (const Case& c : cases) Check(c.args, c.want);
}

// Every value is a spelling of 30: hex 0x1e is 1*16+14, octal 036 and 0o36 are 3*8+6, binary
// 0b11110 is 16+8+4+2, "3_0" uses one separating underscore, and "+30" an explicit sign. Each form
// is tried as a separate word after `-n` and joined after `--limit=`.
TEST(FlagsTest, ReadsEveryIntegerForm) {
  for (const char* value :
       {"30", "0x1e", "036", "0b11110", "0o36", "3_0", "+30"}) {
    Check({"group", "delta", "-n", value}, {.ran = "delta() label= n=30"});
    Check({"group", "delta", std::string("--limit=") + value},
          {.ran = "delta() label= n=30"});
  }
  // "-5" after `-n` is taken as the value, not as a flag, and parses as an integer. The refusal
  // comes from the command's own check, with delta's usage.
  Check({"group", "delta", "-n", "-5"},
        {.err = Report("limit cannot be negative", kDeltaUsage),
         .error = "limit cannot be negative"});
}

TEST(FlagsTest, ReportsFlagErrors) {
  struct ErrorCase {
    std::vector<std::string> args;
    std::string message;
    // A reference member, so each case points at one of the namespace-scope usage texts rather
    // than holding its own string.
    const std::string& usage;
  };
  // "-hn" shows a shorthand cluster: `h` is a bool and takes nothing, and `n` ends the word with
  // no value left. In "-hx5" the error quotes the rest of the cluster from the failing letter on.
  // "08" fails because a leading 0 means octal, and 9223372036854775808 is 2^63, one past the
  // int64 maximum. With `--x` before any command word, the root's help is the usage shown.
  const ErrorCase cases[] = {
      {{"group", "delta", "--x"}, "unknown flag: --x", kDeltaUsage},
      {{"group", "delta", "--x=1"}, "unknown flag: --x", kDeltaUsage},
      {{"--x"}, "unknown flag: --x", kRootHelp},
      {{"group", "delta", "---x"}, "bad flag syntax: ---x", kDeltaUsage},
      {{"group", "delta", "--=x"}, "bad flag syntax: --=x", kDeltaUsage},
      {{"group", "delta", "--limit"},
       "flag needs an argument: --limit",
       kDeltaUsage},
      {{"group", "delta", "-n"},
       "flag needs an argument: 'n' in -n",
       kDeltaUsage},
      {{"group", "delta", "-hn"},
       "flag needs an argument: 'n' in -n",
       kDeltaUsage},
      {{"group", "delta", "-x"},
       "unknown shorthand flag: 'x' in -x",
       kDeltaUsage},
      {{"group", "delta", "-hx5"},
       "unknown shorthand flag: 'x' in -x5",
       kDeltaUsage},
      {{"group", "delta", "-n", "abc"},
       "invalid argument \"abc\" for \"-n, --limit\" flag: parse int: "
       "parsing \"abc\": invalid syntax",
       kDeltaUsage},
      {{"group", "delta", "-n", "08"},
       "invalid argument \"08\" for \"-n, --limit\" flag: parse int: "
       "parsing \"08\": invalid syntax",
       kDeltaUsage},
      {{"group", "delta", "--limit="},
       "invalid argument \"\" for \"-n, --limit\" flag: parse int: "
       "parsing \"\": invalid syntax",
       kDeltaUsage},
      // A "=" right after the letter is dropped, leaving an empty value.
      {{"group", "delta", "-n="},
       "invalid argument \"\" for \"-n, --limit\" flag: parse int: "
       "parsing \"\": invalid syntax",
       kDeltaUsage},
      {{"group", "delta", "-n", "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"-n, --limit\" flag: "
       "parse int: parsing \"9223372036854775808\": value out of range",
       kDeltaUsage},
      {{"group", "delta", "--help=x"},
       "invalid argument \"x\" for \"-h, --help\" flag: parse bool: "
       "parsing \"x\": invalid syntax",
       kDeltaUsage},
      {{"group", "delta", "--verbose=maybe"},
       "invalid argument \"maybe\" for \"-v, --verbose\" flag: parse bool: "
       "parsing \"maybe\": invalid syntax",
       kDeltaUsage},
      {{"group", "delta", "--label"},
       "flag needs an argument: --label",
       kDeltaUsage},
      // Local flags belong to their own command only.
      {{"group", "delta", "--secret", "x"},
       "unknown flag: --secret",
       kDeltaUsage},
      {{"group", "alpha", "one", "--secret=x"},
       "unknown flag: --secret",
       kAlphaUsage},
      {{"group", "eta", "one", "--name", "n"},
       "unknown flag: --name",
       kEtaUsage},
      // A flag error anywhere wins over the help flag.
      {{"group", "delta", "--bogus", "--help"},
       "unknown flag: --bogus",
       kDeltaUsage},
      {{"group", "delta", "--help", "--bogus"},
       "unknown flag: --bogus",
       kDeltaUsage},
  };
  for (const ErrorCase& c : cases) {
    // The same message is expected twice, once inside the written report and once as the text of
    // the returned error.
    Check(c.args, {.err = Report(c.message, c.usage), .error = c.message});
  }
}

// The run must succeed: Execute's result tests false here, as in every other test. The values are
// then read back through delta's flag set, which also holds the inherited flags `limit`, `label`
// and `verbose`.
TEST(FlagsTest, GetIntReadsWhatTheCommandSees) {
  Tree tree;
  StringWriter out, err;
  ASSERT_FALSE(tree.root.Execute({"group", "delta", "-n", "9"}, out, err));
  auto value = tree.delta.GetInt("limit");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 9);
  auto missing = tree.delta.GetInt("nope");
  ASSERT_FALSE(missing.has_value());
  // An unknown name and a flag of another type both fail with an error instead of a default value.
  EXPECT_EQ(missing.error().Text(), "flag accessed but not defined: nope");
  auto text = tree.delta.GetInt("label");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().Text(),
            "trying to get int value of flag of type string");
  auto truth = tree.delta.GetInt("verbose");
  ASSERT_FALSE(truth.has_value());
  EXPECT_EQ(truth.error().Text(),
            "trying to get int value of flag of type bool");
}

// Building the tree registers the flags, which already writes each default into its bound variable
// before any parse. Alpha and gamma each define a `name` flag bound to the same `tree.name`.
TEST(FlagsTest, RegisteringSetsTheDefaultAndTwoFlagsMayShareASetting) {
  Tree tree;
  EXPECT_EQ(tree.config, "/etc/tool.conf");
  EXPECT_EQ(tree.limit, 10);
  EXPECT_FALSE(tree.verbose);
  StringWriter out, err;
  ASSERT_FALSE(
      tree.root.Execute({"group", "alpha", "one", "--name", "b"}, out, err));
  EXPECT_EQ(tree.name, "b");
  // The `changed` mark lives on each flag, not on the shared variable, so only the flag alpha
  // actually parsed is marked.
  EXPECT_TRUE(tree.alpha.FindFlag("name")->changed);
  EXPECT_FALSE(tree.gamma.FindFlag("name")->changed);
}

// Registering a name a second time aborts the process, whether the repeat is the long name or the
// shorthand letter.
TEST(FlagsDeathTest, RegisteringANameTwiceAborts) {
  std::string a, b;
  FlagSet set;
  set.StringVar(&a, "name", "", "");
  EXPECT_DEATH(set.StringVar(&b, "name", "", ""), "registered twice: name");
  // The first statement registers shorthand 'n' under "other" without trouble. Only the second,
  // reusing 'n' for "third", dies, and the message names the letter.
  EXPECT_DEATH(set.StringVar(&b, "other", 'n', "", "");
               set.StringVar(&b, "third", 'n', "", ""), "registered twice: n");
}

}  // namespace
}  // namespace platform::cli
