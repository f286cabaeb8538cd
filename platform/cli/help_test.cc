/*
 * Checks the rendered help and usage texts: which help each argument list reaches through the
 * shared tree, the error for an unknown help topic, and two hand-built trees. Those trees pin the
 * exact layout: sorting, column widths, default notes, trimming, and the split between own and
 * global flags.
 */
#include "platform/cli/cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/testtree.h"

namespace platform::cli {
namespace {

// A command without an action, like the root or group, shows its help whether it is given nothing,
// `--help`, the help command, or stray words it cannot match.
TEST(HelpTest, ShowsHelp) {
  const Case cases[] = {
      {{}, {.out = kRootHelp}},
      {{"--help"}, {.out = kRootHelp}},
      {{"-h"}, {.out = kRootHelp}},
      {{"help"}, {.out = kRootHelp}},
      {{"--help=true"}, {.out = kRootHelp}},
      {{"--label", "x"}, {.out = kRootHelp}},
      {{"group"}, {.out = kGroupHelp}},
      {{"group", "foo"}, {.out = kGroupHelp}},
      {{"group", "foo", "bar", "-n", "3"}, {.out = kGroupHelp}},
      {{"group", "help"}, {.out = kGroupHelp}},
      {{"group", "--help"}, {.out = kGroupHelp}},
      {{"help", "group"}, {.out = kGroupHelp}},
      {{"help", "group", "nothing", "here"}, {.out = kGroupHelp}},
      {{"help", "group", "eta"}, {.out = kEtaHelp}},
      {{"help", "help"}, {.out = kHelpCommandHelp}},
      {{"help", "--help"}, {.out = kHelpCommandHelp}},
      {{"group", "eta", "--help"}, {.out = kEtaHelp}},
      {{"group", "eta", "-h", "a", "b", "c"}, {.out = kEtaHelp}},
      {{"group", "delta", "--help", "-n", "-1"}, {.out = kDeltaHelp}},
      {{"group", "delta", "-hn5"}, {.out = kDeltaHelp}},
      // The hook runs only before an action.
      {{"group", "-n", "-1"}, {.out = kGroupHelp}},
      {{"-n", "-1"}, {.out = kRootHelp}},
      // --help written before a command word hides it from the lookup; the
      // word is then a positional argument of the command found so far.
      {{"--help", "group"}, {.out = kRootHelp}},
      {{"-h", "group"}, {.out = kRootHelp}},
      {{"group", "--help", "eta"}, {.out = kGroupHelp}},
      // A flag the lookup knows to take no value hides nothing.
      {{"-v", "group"}, {.out = kGroupHelp}},
      // "--" ends the lookup.
      {{"--", "group"}, {.out = kRootHelp}},
      {{"group", "--", "delta"}, {.out = kGroupHelp}},
  };
  for (const Case& c : cases) Check(c.args, c.want);
}

// The failure path never adds a help flag to the root, so the root usage after the message has no
// help line. Words holding a backquote or a newline are quoted with double quotes; the others, the
// tab one included, with backquotes.
TEST(HelpTest, HelpCommandWithAnUnknownTopic) {
  const Case cases[] = {
      {{"help", "foo"},
       {.err = "Unknown help topic [`foo`]\n" + kRootUsageWithoutHelpFlag}},
      {{"help", "foo", "a`b", "c\td", "e\nf"},
       {.err = "Unknown help topic [`foo` \"a`b\" `c\td` \"e\\nf\"]\n" +
               kRootUsageWithoutHelpFlag}},
  };
  for (const Case& c : cases) Check(c.args, c.want);
}

TEST(RenderTest, FlagLinesAndSections) {
  std::string alpha, none;
  bool beta = false, off = false;
  int64_t zed = 0, count = 0;
  // `short_desc` goes unused because `long_desc` is set. The long text's trailing blanks and empty
  // lines are trimmed before the usage.
  Command root({.use = "tool",
                .short_desc = "ignored",
                .long_desc = "A tool.\nIt does things.  \n\n"});
  // Registered out of order: listings sort by name.
  root.Flags().IntVar(&zed, "zed", 0, "");
  // The default holds quotes and a newline, to show the escaped quoting in the "(default ...)"
  // note.
  root.Flags().StringVar(&alpha, "alpha", 'a', "say \"hi\"\n", "Alpha text");
  // Beta defaults to true, so its default is shown; off defaults to false and gets no note.
  root.Flags().BoolVar(&beta, "beta", true, "Beta switch");
  root.Flags().BoolVar(&off, "off", false, "Off switch");
  root.Flags().StringVar(&none, "mid", "", "");
  // A persistent flag of the root shows in the root's own Flags list and in the Global Flags of
  // its children.
  root.PersistentFlags().IntVar(&count, "count", 'c', -3, "How many");
  Command run({.use = "run <x>",
               .short_desc = "Runs",
               .run = [](Command&, const std::vector<std::string>&) {}});
  // Not listed (no action, nothing below it), but its name sets the width.
  Command silent({.use = "averyveryverylongname", .short_desc = "Hidden"});
  root.AddCommand(run);
  root.AddCommand(silent);
  StringWriter out, err;
  // The root has no action, so running it with no words prints its help to the output stream.
  ASSERT_FALSE(root.Execute({}, out, err));
  // The help command sorts first. The 21-letter hidden name sets the width, so "help" gets 21-4+1
  // = 18 blanks. The root has no use line, only "tool [command]". The mid line keeps its trailing
  // blanks, while the last line, zed, loses them.
  EXPECT_EQ(
      out.text(),
      "A tool.\n"
      "It does things.\n"
      "\n"
      "Usage:\n"
      "  tool [command]\n"
      "\n"
      "Available Commands:\n"
      "  help                  Help about any command\n"
      "  run                   Runs\n"
      "\n"
      "Flags:\n"
      "  -a, --alpha string   Alpha text (default \"say \\\"hi\\\"\\n\")\n"
      "      --beta           Beta switch (default true)\n"
      "  -c, --count int      How many (default -3)\n"
      "  -h, --help           help for tool\n"
      "      --mid string     \n"
      "      --off            Off switch\n"
      "      --zed int\n"
      "\n"
      "Use \"tool [command] --help\" for more information about a "
      "command.\n");
  EXPECT_EQ(err.text(), "");
  // Registration alone wrote these defaults; the run parsed no flags.
  EXPECT_EQ(alpha, "say \"hi\"\n");
  EXPECT_TRUE(beta);
  EXPECT_EQ(count, -3);

  // A runnable command without subcommands shows its use line only; its
  // inherited flags are the persistent ones of its ancestors.
  StringWriter run_out, run_err;
  // Run has an action and no children, so there is no command list and no closing hint. Count
  // appears under Global Flags.
  ASSERT_FALSE(root.Execute({"run", "--help"}, run_out, run_err));
  EXPECT_EQ(run_out.text(),
            "Runs\n"
            "\n"
            "Usage:\n"
            "  tool run <x> [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for run\n"
            "\n"
            "Global Flags:\n"
            "  -c, --count int   How many (default -3)\n");
}

// A group with both an action and children gets both usage lines. Its persistent `--name` hides
// the root's, and the hidden root flag is left out of Global Flags entirely.
TEST(RenderTest, RunnableGroupAndShadowedFlags) {
  std::string outer, inner;
  bool helpish = false;
  Command root({.use = "tool"});
  Command group({.use = "group",
                 .short_desc = "Both",
                 .run = [](Command&, const std::vector<std::string>&) {}});
  Command leaf({.use = "leaf",
                .short_desc = "Leaf",
                .run = [](Command&, const std::vector<std::string>&) {}});
  root.PersistentFlags().StringVar(&outer, "name", "outer", "Outer name");
  group.PersistentFlags().StringVar(&inner, "name", "inner", "Inner name");
  // Takes -h, so the help flag the parser adds has no shorthand.
  group.Flags().BoolVar(&helpish, "hush", 'h', false, "Quiet");
  root.AddCommand(group);
  group.AddCommand(leaf);
  StringWriter out, err;
  // `--name=x` is parsed into the nearest definition, the group's, while the root's variable keeps
  // its default.
  ASSERT_FALSE(root.Execute({"group", "--help", "--name=x"}, out, err));
  EXPECT_EQ(out.text(),
            "Both\n"
            "\n"
            "Usage:\n"
            "  tool group [flags]\n"
            "  tool group [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        Leaf\n"
            "\n"
            "Flags:\n"
            "      --help          help for group\n"
            "  -h, --hush          Quiet\n"
            "      --name string   Inner name (default \"inner\")\n"
            "\n"
            "Use \"tool group [command] --help\" for more information about "
            "a command.\n");
  EXPECT_EQ(inner, "x");
  EXPECT_EQ(outer, "outer");
}

}  // namespace
}  // namespace platform::cli
