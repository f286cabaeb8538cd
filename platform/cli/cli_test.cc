/*
 * Tests how Command::Execute looks up commands, checks argument rules, picks and runs persistent
 * pre-run hooks, and routes output. Most cases drive the tree from testtree.h through Check,
 * giving expected outcomes as Case fields err, error and ran. Others build small trees in place to
 * observe one behaviour, such as suggestion order, the run's writers or the order of hook and
 * action calls.
 */
#include "platform/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cli/testtree.h"

namespace platform::cli {
namespace {

using errors::Error;

// Each case expects "Error: ", the message, a line feed and kRunRootHelp on standard error, and
// the bare message as the returned error; the suggestion block is appended only when group is
// offered.
TEST(LookupTest, ReportsUnknownCommandsAfterTheRoot) {
  struct UnknownCase {
    std::vector<std::string> args;
    std::string quoted_word;  // the unknown word as the message quotes it
    bool suggests_group;
  };
  // "h" and "hel" are not suggested, because "help" is never offered and neither word is a prefix
  // of group or within distance 2 of it. The last case shows that the quoting escapes a double
  // quote as \" and a line feed as \n.
  const UnknownCase cases[] = {
      {{"foo"}, "\"foo\"", false},
      {{"h"}, "\"h\"", false},
      // Within distance 2, in any case.
      {{"grop"}, "\"grop\"", true},
      {{"GROUPS"}, "\"GROUPS\"", true},
      // A prefix, in any case.
      {{"GR"}, "\"GR\"", true},
      // Distance 2 still suggests; distance 3 that is no prefix does not.
      {{"gxoxp"}, "\"gxoxp\"", true},
      {{"xxoxp"}, "\"xxoxp\"", false},
      // "help" is never suggested.
      {{"hel"}, "\"hel\"", false},
      // The lookup comes before flags: --help does not rescue it, and a
      // flag error later on the line is never seen.
      {{"foo", "--help"}, "\"foo\"", false},
      {{"--label", "x", "foo", "--bogus"}, "\"foo\"", false},
      // Names match exactly.
      {{"Group", "delta"}, "\"Group\"", true},
      // A command below the group does not name itself from the root.
      {{"delta"}, "\"delta\"", false},
      {{"fo\"o\n"}, "\"fo\\\"o\\n\"", false},
  };
  for (const UnknownCase& c : cases) {
    // For "grop" the message ends "\n\nDid you mean this?\n\tgroup\n", since "grop" is one
    // deletion away from "group".
    const std::string message =
        "unknown command " + c.quoted_word + " for \"tool\"" +
        (c.suggests_group ? "\n\nDid you mean this?\n\tgroup\n" : "");
    Check(c.args,
          {.err = "Error: " + message + "\n" + kRunRootHelp, .error = message});
  }
}

// "st" is a prefix of every name, so each listed command is offered, in byte order of names:
// start, status, stop.
TEST(LookupTest, SuggestsListedCommandsInNameOrder) {
  auto run = [](Command&, const std::vector<std::string>&) {};
  Command root({.use = "tool"});
  Command stop({.use = "stop", .run = run});
  Command status({.use = "status", .run = run});
  Command start({.use = "start", .run = run});
  // No action and nothing below it: not listed, so never suggested.
  Command stash({.use = "stash"});
  // Added out of order to show that suggestions do not follow the order of adding.
  for (Command* c : {&stop, &status, &stash, &start}) root.AddCommand(*c);
  StringWriter out, err;
  Error error = root.Execute({"st"}, out, err);
  EXPECT_EQ(error.Text(),
            "unknown command \"st\" for \"tool\"\n"
            "\n"
            "Did you mean this?\n"
            "\tstart\n"
            "\tstatus\n"
            "\tstop\n");
}

TEST(RunTest, ChecksArgumentRulesBeforeTheHook) {
  // The eta cases with "-n -1" and the delta case with "x" report the argument error and not the
  // negative-limit error, which shows the rule is checked first; -n takes "-1" as its value,
  // leaving eta no argument. The help case shows the help command also meets the negative-limit
  // check.
  const Case cases[] = {
      {{"group", "eta"},
       {.err = Report("accepts 1 arg(s), received 0", kEtaUsage),
        .error = "accepts 1 arg(s), received 0"}},
      {{"group", "eta", "-n", "-1"},
       {.err = Report("accepts 1 arg(s), received 0", kEtaUsage),
        .error = "accepts 1 arg(s), received 0"}},
      {{"group", "eta", "a", "b"},
       {.err = Report("accepts 1 arg(s), received 2", kEtaUsage),
        .error = "accepts 1 arg(s), received 2"}},
      {{"group", "gamma", "one"},
       {.err =
            Report("requires at least 2 arg(s), only received 1", kGammaUsage),
        .error = "requires at least 2 arg(s), only received 1"}},
      {{"group", "alpha"},
       {.err =
            Report("requires at least 1 arg(s), only received 0", kAlphaUsage),
        .error = "requires at least 1 arg(s), only received 0"}},
      {{"group", "alpha", "a", "b", "c"}, {.ran = "alpha(a,b,c) label= n=10"}},
      {{"group", "delta", "x"},
       {.err = Report("unknown command \"x\" for \"tool group delta\"",
                      kDeltaUsage),
        .error = "unknown command \"x\" for \"tool group delta\""}},
      {{"group", "delta", "-n", "-1"},
       {.err = Report("limit cannot be negative", kDeltaUsage),
        .error = "limit cannot be negative"}},
      {{"help", "-n", "-1"},
       {.err = Report("limit cannot be negative", kHelpCommandUsage),
        .error = "limit cannot be negative"}},
  };
  for (const Case& c : cases) Check(c.args, c.want);
}

// The hook's own error is compared with ==, not its text, so Execute must return the hook's Error
// unchanged; ran stays empty because the action never runs.
TEST(RunTest, ReturnsTheHookErrorItself) {
  Tree tree;
  StringWriter out, err;
  Error error = tree.root.Execute({"group", "delta", "-n", "-2"}, out, err);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error == tree.hook_error);
  EXPECT_EQ(tree.ran, "");
}

// During the run, Out() and Err() are the writers given to Execute, so the action's writes land in
// these StringWriters.
TEST(RunTest, ActionsSeeTheRunsWriters) {
  Command root({.use = "tool"});
  Command hello({.use = "hello",
                 .short_desc = "Says hello",
                 .run = [](Command& c, const std::vector<std::string>&) {
                   c.Out().Write("hello\n");
                   c.Err().Write("to err\n");
                 }});
  root.AddCommand(hello);
  StringWriter out, err;
  EXPECT_FALSE(root.Execute({"hello"}, out, err));
  EXPECT_EQ(out.text(), "hello\n");
  EXPECT_EQ(err.text(), "to err\n");
}

// The hook records "name:command" and its arguments, so each case shows which hook ran, for which
// command, and whether the action followed.
TEST(RunTest, RunsTheNearestHookOnlyBeforeAnAction) {
  std::vector<std::string> calls;
  auto hook = [&calls](std::string name) -> Hook {
    return [&calls, name](Command& c, const std::vector<std::string>& args) {
      std::string call = name + ":" + std::string(c.Name());
      for (const std::string& a : args) call += " " + a;
      calls.push_back(call);
      return Error();
    };
  };
  auto run = [&calls](Command& c, const std::vector<std::string>&) {
    calls.push_back("run:" + std::string(c.Name()));
  };
  Command root({.use = "tool", .persistent_pre_run = hook("root")});
  Command group({.use = "group", .persistent_pre_run = hook("group")});
  Command leaf({.use = "leaf", .run = run});
  Command top({.use = "top", .run = run});
  root.AddCommand(group);
  root.AddCommand(top);
  group.AddCommand(leaf);

  struct HookCase {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  // leaf uses group's hook, the nearest one; top uses the root's. The help command runs the root's
  // hook, but no run: entry appears because its action is not run. "group" alone has no action and
  // shows help without any hook, and --help shows help before any hook.
  const HookCase cases[] = {
      {{"group", "leaf", "a", "b"}, {"group:leaf a b", "run:leaf"}},
      {{"top", "x"}, {"root:top x", "run:top"}},
      {{"help"}, {"root:help"}},
      {{"group"}, {}},
      {{"group", "leaf", "--help"}, {}},
  };
  for (const HookCase& c : cases) {
    calls.clear();
    StringWriter out, err;
    // Showing help also returns no error, so every case here expects a false Error.
    EXPECT_FALSE(root.Execute(c.args, out, err)) << Join(c.args);
    EXPECT_EQ(calls, c.calls) << Join(c.args);
  }
}

// Execute on delta still starts from the root, so the words begin with "group" and eta's action
// runs.
TEST(RunTest, ExecuteFromAChildRunsFromTheRoot) {
  Tree tree;
  StringWriter out, err;
  EXPECT_FALSE(tree.delta.Execute({"group", "eta", "one"}, out, err));
  EXPECT_EQ(tree.ran, "eta(one) label= n=10");
}

}  // namespace
}  // namespace platform::cli
