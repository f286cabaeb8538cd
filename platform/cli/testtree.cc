/*
 * Builds a fresh command tree for the parser's tests and holds the help and usage texts that runs
 * are checked against. The Tree constructor wires a root with four persistent flags and a pre-run
 * hook, a group under the root, and six leaf commands under the group. Each leaf's action is a
 * Record lambda that appends the command, its arguments and the flag settings to the tree's ran
 * string. RunTree executes one argument line on a new tree and gathers output, error output, the
 * error text and ran into an Outcome, which Check compares field by field. The text constants are
 * built from shared fragments, so the global flag lines are written only once.
 */
#include "platform/cli/testtree.h"

#include <gtest/gtest.h>

#include <memory>

namespace platform::cli {
namespace {

// Default of --config. Record compares the parsed value against it, so a config appears in ran
// only when it was changed.
constexpr char kDefaultConfig[] = "/etc/tool.conf";

}  // namespace

Tree::Tree()
    : root({.use = "tool",
            .persistent_pre_run =
                [this](Command& c, const std::vector<std::string>&) {
                  // The hook's result is exactly CheckLimit's. An empty Error means the limit was
                  // read and is not negative.
                  return CheckLimit(c);
                }}),
      group({.use = "group", .short_desc = "Commands of the group"}),
      alpha({.use = "alpha <first> [more...]",
             .short_desc = "Takes one or more arguments",
             .args = ArgRule::AtLeast(1),
             .run = Record()}),
      beta({.use = "beta <first> <second>",
            .short_desc = "Takes exactly two arguments",
            .args = ArgRule::Exactly(2),
            .run = Record()}),
      gamma({.use = "gamma <first> <second> [more...]",
             .short_desc = "Takes two or more arguments",
             .args = ArgRule::AtLeast(2),
             .run = Record()}),
      delta({.use = "delta",
             .short_desc = "Takes no arguments",
             .args = ArgRule::None(),
             .run = Record()}),
      eta({.use = "eta <only>",
           .short_desc = "Takes exactly one argument",
           .args = ArgRule::Exactly(1),
           .run = Record()}),
      longcommandname({.use = "longcommandname",
                       .short_desc = "Has the longest name",
                       .args = ArgRule::None(),
                       .run = Record()}) {
  // Registered out of name order: listings sort.
  FlagSet& persistent = root.PersistentFlags();
  persistent.StringVar(&config, "config", kDefaultConfig, "Configuration file");
  persistent.BoolVar(&verbose, "verbose", 'v', false, "Say more");
  persistent.StringVar(&label, "label", "", "Label of the run");
  // The default of 10 is what Record prints as n=10 when -n is not given, and what the usage texts
  // show as "(default 10)".
  persistent.IntVar(&limit, "limit", 'n', 10, "Most items to take");
  alpha.Flags().StringVar(&name, "name", "", "Name for alpha");
  // alpha and gamma both bind --name to the same field, so Record reports name= for whichever of
  // the two ran.
  gamma.Flags().StringVar(&name, "name", "", "Name for gamma");
  gamma.Flags().StringVar(&secret, "secret", "", "Secret of the name");
  // The group is the only child added to the root. The root listing also shows help, as
  // kRootCommands expects.
  root.AddCommand(group);
  for (Command* c : {&alpha, &beta, &gamma, &delta, &eta, &longcommandname}) {
    group.AddCommand(*c);
  }
}

// Each call returns a new action that captures this, so all six leaves append to one ran string
// and read the flag fields as parsed for the current run. Example: "tool group beta a b --label x"
// records beta(a,b) label=x n=10. Entries are appended with no separator between them.
Action Tree::Record() {
  return [this](Command& command, const std::vector<std::string>& args) {
    ran += command.Name();
    ran += '(';
    for (size_t i = 0; i < args.size(); ++i) {
      // Commas go only between arguments: no arguments give (), one gives (a), two give (a,b).
      ran += (i > 0 ? "," : "") + args[i];
    }
    ran += ") label=" + label + " n=" + std::to_string(limit);
    // A std::string compared with the char array compares contents, so passing
    // --config=/etc/tool.conf explicitly still records nothing.
    if (config != kDefaultConfig) ran += " config=" + config;
    if (verbose) ran += " verbose";
    if (!name.empty()) ran += " name=" + name;
    if (!secret.empty()) ran += " secret=" + secret;
  };
}

// Reads --limit through the command. A read failure is passed back unchanged and is not stored. A
// negative value, as from -n -1, is both recorded in hook_error and returned.
errors::Error Tree::CheckLimit(Command& command) {
  auto value = command.GetInt("limit");
  if (!value) return value.error();
  if (*value < 0) {
    hook_error = errors::New("limit cannot be negative");
    return hook_error;
  }
  return errors::Error();
}

Outcome RunTree(const std::vector<std::string>& args) {
  // A new tree per run starts from default flag values and an empty ran. The actions capture this,
  // so the tree must stay at one address for the whole run; Tree cannot be copied.
  auto tree = std::make_unique<Tree>();
  StringWriter out, err;
  errors::Error error = tree->root.Execute(args, out, err);
  // The error text and ran are copied out here, before the tree is destroyed at the end of the
  // function.
  return {out.text(), err.text(), error.Text(), tree->ran};
}

void Check(const std::vector<std::string>& args, const Outcome& want) {
  const Outcome got = RunTree(args);
  // Each mismatch is labelled with the argument line in brackets, so empty or spaced words can be
  // told apart.
  EXPECT_EQ(got.out, want.out) << Join(args);
  EXPECT_EQ(got.err, want.err) << Join(args);
  EXPECT_EQ(got.error, want.error) << Join(args);
  EXPECT_EQ(got.ran, want.ran) << Join(args);
}

std::string Join(const std::vector<std::string>& args) {
  std::string line;
  // Example: {"a", "b c"} gives [a][b c]; no words give an empty line.
  for (const std::string& a : args) line += "[" + a + "]";
  return line;
}

std::string Report(const std::string& message, const std::string& usage) {
  // Example: Report("x", kBetaUsage) gives "Error: x", a newline, the usage, and one more newline.
  // Because the usage already ends in a newline, that last newline makes the empty line.
  return "Error: " + message + "\n" + usage + "\n";
}

namespace {

// The lines of the root's persistent flags, the same in every list: the
// longest flag part is "      --config string" (21), so usage texts start
// at column 24. In the root's own list the help flag's line falls between
// the first and the others.
const std::string kConfigLine =
    "      --config string   Configuration file (default "
    "\"/etc/tool.conf\")\n";
const std::string kLabelLimitVerboseLines =
    "      --label string    Label of the run\n"
    "  -n, --limit int       Most items to take (default 10)\n"
    "  -v, --verbose         Say more\n";

const std::string kGlobalFlags =
    "Global Flags:\n" + kConfigLine + kLabelLimitVerboseLines;

// Shared head of the root's help and of its usage without the help flag. The root has no
// description, so neither text starts with one.
const std::string kRootCommands =
    "Usage:\n"
    "  tool [command]\n"
    "\n"
    "Available Commands:\n"
    "  group       Commands of the group\n"
    "  help        Help about any command\n"
    "\n";

const std::string kRootFooter =
    "\n"
    "Use \"tool [command] --help\" for more information about a command.\n";

}  // namespace

const std::string kRootHelp = kRootCommands + "Flags:\n" + kConfigLine +
                              "  -h, --help            help for tool\n" +
                              kLabelLimitVerboseLines + kRootFooter;

// The same as kRootHelp without the help flag's line.
const std::string kRootUsageWithoutHelpFlag =
    kRootCommands + "Flags:\n" + kConfigLine + kLabelLimitVerboseLines +
    kRootFooter;

const std::string kRunRootHelp = "Run 'tool --help' for usage.\n";

// The names are padded to the longest, "longcommandname" (15).
const std::string kGroupHelp =
    "Commands of the group\n"
    "\n"
    "Usage:\n"
    "  tool group [command]\n"
    "\n"
    "Available Commands:\n"
    "  alpha           Takes one or more arguments\n"
    "  beta            Takes exactly two arguments\n"
    "  delta           Takes no arguments\n"
    "  eta             Takes exactly one argument\n"
    "  gamma           Takes two or more arguments\n"
    "  longcommandname Has the longest name\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for group\n"
    "\n" +
    kGlobalFlags +
    "\n"
    "Use \"tool group [command] --help\" for more information about a "
    "command.\n";

// kHelpCommandHelp is this text with the help command's two description lines and an empty line in
// front.
const std::string kHelpCommandUsage =
    "Usage:\n"
    "  tool help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n"
    "\n" +
    kGlobalFlags;

const std::string kHelpCommandHelp =
    "Help provides help for any command in the application.\n"
    "Simply type tool help [path to command] for full details.\n"
    "\n" +
    kHelpCommandUsage;

// alpha's flag column is wider than beta's because "--name string" is its longest local flag part.
// Each command aligns its own Flags list.
const std::string kAlphaUsage =
    "Usage:\n"
    "  tool group alpha <first> [more...] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for alpha\n"
    "      --name string   Name for alpha\n"
    "\n" +
    kGlobalFlags;

const std::string kBetaUsage =
    "Usage:\n"
    "  tool group beta <first> <second> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for beta\n"
    "\n" +
    kGlobalFlags;

// Widened further by "--secret string", the longest local flag part of any leaf.
const std::string kGammaUsage =
    "Usage:\n"
    "  tool group gamma <first> <second> [more...] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help            help for gamma\n"
    "      --name string     Name for gamma\n"
    "      --secret string   Secret of the name\n"
    "\n" +
    kGlobalFlags;

const std::string kDeltaUsage =
    "Usage:\n"
    "  tool group delta [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for delta\n"
    "\n" +
    kGlobalFlags;

// A leaf's help is its short description, an empty line, and then its usage; kEtaHelp is built the
// same way.
const std::string kDeltaHelp = "Takes no arguments\n\n" + kDeltaUsage;

const std::string kEtaUsage =
    "Usage:\n"
    "  tool group eta <only> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for eta\n"
    "\n" +
    kGlobalFlags;

const std::string kEtaHelp = "Takes exactly one argument\n\n" + kEtaUsage;

}  // namespace platform::cli
