// A small command-line parser: a tree of commands declared as data, POSIX
// flags bound to caller-owned settings, generated help and usage texts.
//
// Why our own: the help, usage and error texts that users and scripts see
// are fixed to the byte, and so are the lookup rules (how command words are
// told from flag values, the default argument rule of the root, the
// "Did you mean this?" suggestions). No parser library prints these texts.
//
// One run (Command::Execute on any command of the tree runs from its root):
//   1. the root gets a `help` command (when it has subcommands and no
//      command named "help" yet);
//   2. the command words pick the command; an unknown word right after the
//      root is an error, reported as "Error: <message>" and
//      "Run '<path> --help' for usage.";
//   3. the chosen command gets a --help/-h flag, its words are parsed into
//      flag values and positional arguments, and then, in this order: help
//      is shown when asked for or when the command has no action; the
//      argument rule is checked; the nearest persistent pre-run hook (from
//      the command up to the root) runs; the action runs. An error of this
//      step is reported as "Error: <message>", the command's usage text and
//      an empty line.
// Help goes to the run's standard output, errors and usage to its standard
// error; both are Writers given to Execute so tests can capture them.
//
// The tree is not thread-safe; it is built and run on one thread. Commands
// and settings are owned by the caller and must outlive every run.
//
// The code is in three files, one job each: cli.cc (the tree, the lookup and
// the run), flags.cc (flag sets and flag syntax) and help.cc (help and usage
// texts, the help flag and the help command).
#ifndef PLATFORM_CLI_CLI_H_
#define PLATFORM_CLI_CLI_H_

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/fdio/fdio.h"

namespace platform::cli {

// Where a run writes its texts: a byte sink of the shared kind
// (platform::fdio). Each text is handed over whole, so one message is one
// write. A failed write is not the parser's to report, since it has nowhere
// left to report it; a caller that must know asks its writer afterwards
// (FdWriter::FirstError).
using Writer = fdio::Writer;
using StringWriter = fdio::StringWriter;

// How many positional arguments a command accepts.
class ArgRule {
 public:
  enum class Kind { kDefault, kNone, kAtLeast, kExactly };

  // No rule of the command's own. At the root (a command with subcommands
  // and no parent) a command word that names no subcommand fails the lookup
  // with "unknown command %q for %q" plus suggestions; anywhere else, and
  // for positional arguments after flag parsing, anything goes.
  static constexpr ArgRule Default() { return ArgRule(Kind::kDefault, 0); }
  // Fails on any positional argument: "unknown command %q for %q".
  static constexpr ArgRule None() { return ArgRule(Kind::kNone, 0); }
  // "requires at least %d arg(s), only received %d".
  static constexpr ArgRule AtLeast(int n) { return ArgRule(Kind::kAtLeast, n); }
  // "accepts %d arg(s), received %d".
  static constexpr ArgRule Exactly(int n) { return ArgRule(Kind::kExactly, n); }

  constexpr ArgRule() = default;
  Kind kind() const { return kind_; }
  int n() const { return n_; }

 private:
  constexpr ArgRule(Kind kind, int n) : kind_(kind), n_(n) {}
  Kind kind_ = Kind::kDefault;
  int n_ = 0;
};

class Command;

// A command's action, given the command run and its positional arguments.
using Action = std::function<void(Command&, const std::vector<std::string>&)>;
// A persistent pre-run hook; an error stops the run before the action.
using Hook =
    std::function<errors::Error(Command&, const std::vector<std::string>&)>;

enum class FlagKind { kString, kInt, kBool };

// One flag of a FlagSet. The value lives in the caller's setting.
struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  std::string default_text;  // the default as help shows it, unquoted
  bool changed = false;      // set by a run that parsed the flag
  std::variant<std::string*, int64_t*, bool*> setting;

  FlagKind kind() const { return static_cast<FlagKind>(setting.index()); }
  // The kind as help and messages name it: "string", "int" or "bool".
  std::string_view KindWord() const;
  // The flag as help and messages name it: "-v, --verbose" with a
  // shorthand, "--verbose" without.
  std::string DisplayName() const;
  // Parses `value` by the flag's kind into its setting. The error is the
  // reader's ("parse int: parsing \"x\": invalid syntax"); the setting is
  // left alone on error.
  errors::Error Set(std::string_view value);
};

// A named set of flags. Registering a flag stores its default in the
// setting at once. A name or shorthand registered twice in one set is a
// programming error and aborts the process.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  void StringVar(std::string* setting, std::string name,
                 std::string default_value, std::string usage);
  void StringVar(std::string* setting, std::string name, char shorthand,
                 std::string default_value, std::string usage);
  // A signed 64-bit integer; help names its kind "int".
  void IntVar(int64_t* setting, std::string name, int64_t default_value,
              std::string usage);
  void IntVar(int64_t* setting, std::string name, char shorthand,
              int64_t default_value, std::string usage);
  // A truth value; given without a value it is set to true.
  void BoolVar(bool* setting, std::string name, bool default_value,
               std::string usage);
  void BoolVar(bool* setting, std::string name, char shorthand,
               bool default_value, std::string usage);

  Flag* Lookup(std::string_view name);
  Flag* LookupShorthand(char shorthand);
  bool empty() const { return flags_.empty(); }
  // In order of registration. A deque keeps Flag addresses stable.
  const std::deque<Flag>& flags() const { return flags_; }

 private:
  void Add(Flag flag);
  std::deque<Flag> flags_;
};

// What a command is, as plain data.
struct CommandDef {
  // The name, then (for commands with arguments) a blank and an outline of
  // them: "copy <source> <target>".
  std::string use = {};
  std::string short_desc = {};
  std::string long_desc = {};  // shown in help instead of short_desc
  ArgRule args = {};
  Action run = {};  // empty: the command only groups others
  // Runs before the action of this command and of every command below it
  // that has no hook of its own.
  Hook persistent_pre_run = {};
};

class Command {
 public:
  explicit Command(CommandDef def);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  const CommandDef& def() const { return def_; }
  void SetArgs(ArgRule rule) { def_.args = rule; }

  // Appends `child` (caller-owned) to the subcommands. Listings are
  // sorted by name, so the order of adding does not show.
  void AddCommand(Command& child);

  // Flags of this command only.
  FlagSet& Flags() { return flags_; }
  // Flags of this command and of every command below it.
  FlagSet& PersistentFlags() { return persistent_flags_; }

  // The use text up to its first blank.
  std::string_view Name() const;
  // The names from the root down to this command, joined by blanks.
  std::string CommandPath() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const std::vector<Command*>& Commands() const { return children_; }
  bool Runnable() const { return static_cast<bool>(def_.run); }

  // The flag of this name that the command accepts: its own, its own
  // persistent ones, then the persistent ones of its ancestors, nearest
  // first.
  Flag* FindFlag(std::string_view name);
  Flag* FindShorthand(char shorthand);

  // The integer value of the flag `name` as this command sees it. Fails
  // when there is no such flag or it is not an integer flag.
  std::expected<int64_t, errors::Error> GetInt(std::string_view name);

  // Help: the long (else short) description with trailing white space
  // removed and two line feeds, when there is one; then the usage text.
  std::string HelpString();
  std::string UsageString();

  // Runs the parser from the root of this command's tree on `args` (the
  // words after the program name). Returns the error that was reported on
  // `err`, or no error (also when help was shown). Calling it again on the
  // same tree is allowed; settings keep the values of earlier runs.
  errors::Error Execute(std::vector<std::string> args,
                        Writer& out = fdio::Stdout(),
                        Writer& err = fdio::Stderr());

  // The writers of the run in progress (fdio::Stdout() and fdio::Stderr()
  // outside a run),
  // for actions that print.
  Writer& Out();
  Writer& Err();

 private:
  // The command the lookup chose, the words left for it, and the lookup's
  // error (the chosen command is then the one the lookup stopped at).
  struct Found {
    Command* command;
    std::vector<std::string> args;
    errors::Error error;
  };

  Found Find(std::vector<std::string> args);
  void AddHelpCommand();
  void AddHelpFlag();
  errors::Error Run(const std::vector<std::string>& args);
  std::expected<std::vector<std::string>, errors::Error> ParseFlags(
      const std::vector<std::string>& args);
  bool Listed() const;
  bool HasListedCommands() const;
  // The subcommands in byte order of their names.
  std::vector<Command*> SortedCommands() const;
  void HelpAction(const std::vector<std::string>& args);

  CommandDef def_;
  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  bool help_ = false;  // the setting of the --help flag the parser adds
  std::unique_ptr<Command> help_command_;  // the root's, once added
  Writer* out_ = nullptr;                  // the root's, during a run
  Writer* err_ = nullptr;
};

}  // namespace platform::cli

#endif  // PLATFORM_CLI_CLI_H_
