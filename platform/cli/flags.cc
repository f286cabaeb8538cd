// Flag sets, the flags a command accepts, and the flag syntax of a command
// line.
#include "platform/cli/cli.h"

#include <cstdlib>
#include <utility>

#include "platform/cli/parse.h"
#include "platform/strconv/quote.h"

namespace platform::cli {
namespace {

using errors::Error;
using strconv::Quote;
using strconv::QuoteRune;

// Reports a name or shorthand registered twice in one flag set, writing one line to standard error
// and aborting. The result of the write is ignored because the process ends on the next line.
[[noreturn]] void DieOnDuplicate(std::string_view what, std::string_view name) {
  std::string message = "cli: flag ";
  message += what;
  message += " registered twice: ";
  message += name;
  message += '\n';
  (void)fdio::Stderr().Write(message);
  std::abort();
}

}  // namespace

// A string value is assigned as given. Int and bool values go through ParseInt and ParseBool, and
// the setting is written only after a successful parse, so a bad value leaves the earlier value in
// place.
Error Flag::Set(std::string_view value) {
  switch (kind()) {
    case FlagKind::kString:
      std::get<std::string*>(setting)->assign(value);
      return Error();
    case FlagKind::kInt: {
      auto parsed = ParseInt(value);
      if (!parsed) return parsed.error();
      *std::get<int64_t*>(setting) = *parsed;
      return Error();
    }
    case FlagKind::kBool: {
      auto parsed = ParseBool(value);
      if (!parsed) return parsed.error();
      *std::get<bool*>(setting) = *parsed;
      return Error();
    }
  }
  return Error();
}

std::string_view Flag::KindWord() const {
  switch (kind()) {
    case FlagKind::kString:
      return "string";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kBool:
      return "bool";
  }
  return "";
}

// For example, shorthand 'n' and name "limit" give "-n, --limit"; without a shorthand the result
// is "--limit".
std::string Flag::DisplayName() const {
  // Built by appending only: GCC 12 at -O3 warns (-Wrestrict) about an
  // overlap that cannot happen when a short literal is assigned here.
  std::string text;
  if (shorthand != 0) {
    text.push_back('-');
    text.push_back(shorthand);
    text.append(", ");
  }
  text.append("--");
  text.append(name);
  return text;
}

// Duplicates are checked only within this set. The same name in a command's own flags and in an
// ancestor's persistent flags is accepted, and FindFlag then picks the nearer one. A shorthand of
// 0 means none, so it is never checked.
void FlagSet::Add(Flag flag) {
  if (Lookup(flag.name) != nullptr) DieOnDuplicate("name", flag.name);
  if (flag.shorthand != 0 && LookupShorthand(flag.shorthand) != nullptr) {
    // A one-byte view of the shorthand, so the message prints the letter itself.
    DieOnDuplicate("shorthand", std::string_view(&flag.shorthand, 1));
  }
  flags_.push_back(std::move(flag));
}

void FlagSet::StringVar(std::string* setting, std::string name,
                        std::string default_value, std::string usage) {
  StringVar(setting, std::move(name), 0, std::move(default_value),
            std::move(usage));
}

void FlagSet::StringVar(std::string* setting, std::string name, char shorthand,
                        std::string default_value, std::string usage) {
  *setting = default_value;
  Add(Flag{std::move(name), shorthand, std::move(usage),
           std::move(default_value), false, setting});
}

void FlagSet::IntVar(int64_t* setting, std::string name, int64_t default_value,
                     std::string usage) {
  IntVar(setting, std::move(name), 0, default_value, std::move(usage));
}

void FlagSet::IntVar(int64_t* setting, std::string name, char shorthand,
                     int64_t default_value, std::string usage) {
  *setting = default_value;
  // The help text of an int default is its decimal form: 60 becomes "60".
  Add(Flag{std::move(name), shorthand, std::move(usage),
           std::to_string(default_value), false, setting});
}

void FlagSet::BoolVar(bool* setting, std::string name, bool default_value,
                      std::string usage) {
  BoolVar(setting, std::move(name), 0, default_value, std::move(usage));
}

void FlagSet::BoolVar(bool* setting, std::string name, char shorthand,
                      bool default_value, std::string usage) {
  *setting = default_value;
  Add(Flag{std::move(name), shorthand, std::move(usage),
           default_value ? "true" : "false", false, setting});
}

// A linear search in registration order; with duplicates refused by Add, at most one flag matches.
Flag* FlagSet::Lookup(std::string_view name) {
  for (Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) {
  for (Flag& flag : flags_) {
    if (flag.shorthand == shorthand) return &flag;
  }
  return nullptr;
}

// The search order is the command's own flags, then its own persistent flags (the loop starts at
// this), then each ancestor's persistent flags up to the root. An ancestor's plain flags are never
// reached.
Flag* Command::FindFlag(std::string_view name) {
  if (Flag* flag = flags_.Lookup(name)) return flag;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* flag = c->persistent_flags_.Lookup(name)) return flag;
  }
  return nullptr;
}

Flag* Command::FindShorthand(char shorthand) {
  if (Flag* flag = flags_.LookupShorthand(shorthand)) return flag;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* flag = c->persistent_flags_.LookupShorthand(shorthand)) {
      return flag;
    }
  }
  return nullptr;
}

// Reads the setting directly, so the value is the registered default until a run parses the flag,
// and afterwards the last parsed value.
std::expected<int64_t, Error> Command::GetInt(std::string_view name) {
  Flag* flag = FindFlag(name);
  if (flag == nullptr) {
    return std::unexpected(
        errors::New("flag accessed but not defined: " + std::string(name)));
  }
  if (flag->kind() != FlagKind::kInt) {
    return std::unexpected(
        errors::New("trying to get int value of flag of type " +
                    std::string(flag->KindWord())));
  }
  return *std::get<int64_t*>(flag->setting);
}

// Walks the words once. Flags and positional arguments may be mixed in any order, and "--" ends
// flag parsing. A flag is marked changed only after its value parses, and the first error stops
// the walk.
std::expected<std::vector<std::string>, Error> Command::ParseFlags(
    const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  auto set = [](Flag& flag, std::string_view value) -> Error {
    if (Error err = flag.Set(value)) {
      return errors::New("invalid argument " + Quote(value) + " for " +
                         Quote(flag.DisplayName()) + " flag: " + err.Text());
    }
    flag.changed = true;
    return Error();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool has_next = i + 1 < args.size();
    // A lone "-" and the empty word are positional, as is any word not starting with '-'.
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      // Every word after "--" becomes positional as it stands, even one that starts with '-'.
      positional.insert(positional.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (word[1] == '-') {
      std::string_view name = std::string_view(word).substr(2);
      // The name is never empty here, because the two-byte word "--" was handled above. This
      // rejects "---x" and "--=x".
      if (name[0] == '-' || name[0] == '=') {
        return std::unexpected(errors::New("bad flag syntax: " + word));
      }
      // For "--limit=5", eq is 5, the flag looked up is "limit" and its value is "5". Without "=",
      // eq is npos and substr keeps the whole name.
      const size_t eq = name.find('=');
      Flag* flag = FindFlag(name.substr(0, eq));
      if (flag == nullptr) {
        return std::unexpected(
            errors::New("unknown flag: --" + std::string(name.substr(0, eq))));
      }
      Error err;
      if (eq != std::string_view::npos) {
        err = set(*flag, name.substr(eq + 1));
      } else if (flag->kind() == FlagKind::kBool) {
        err = set(*flag, "true");
      } else if (has_next) {
        // A non-bool flag takes the next word even when it starts with '-': "-n -1" sets -1. The
        // increment keeps that word from being seen again.
        err = set(*flag, args[++i]);
      } else {
        return std::unexpected(errors::New("flag needs an argument: " + word));
      }
      if (err) return std::unexpected(err);
      continue;
    }
    // Packed shorthands: each letter in turn; a letter that takes a value
    // takes the rest of the word (after an optional "=") or the next word.
    std::string_view letters = std::string_view(word).substr(1);
    // For "-vn5" with v a bool flag, v becomes true and n then takes "5". In "-n=5", n takes "5".
    while (!letters.empty()) {
      const char letter = letters[0];
      Flag* flag = FindShorthand(letter);
      if (flag == nullptr) {
        // The message names the unknown letter and the letters left from it on, so the flags
        // before it in the same word have already been set.
        return std::unexpected(
            errors::New("unknown shorthand flag: " +
                        QuoteRune(static_cast<unsigned char>(letter)) +
                        " in -" + std::string(letters)));
      }
      Error err;
      // "=" after a letter hands it the rest of the word even for a bool flag, so "-v=false" sets
      // false.
      if (letters.size() > 1 && letters[1] == '=') {
        err = set(*flag, letters.substr(2));
        letters = {};
      } else if (flag->kind() == FlagKind::kBool) {
        err = set(*flag, "true");
        letters.remove_prefix(1);
      } else if (letters.size() > 1) {
        // The rest of the word is the value: "-n5" sets 5, and no later letters are read as flags.
        err = set(*flag, letters.substr(1));
        letters = {};
      } else if (has_next) {
        err = set(*flag, args[++i]);
        letters = {};
      } else {
        return std::unexpected(
            errors::New("flag needs an argument: " +
                        QuoteRune(static_cast<unsigned char>(letter)) +
                        " in -" + std::string(letters)));
      }
      if (err) return std::unexpected(err);
    }
  }
  // The positional arguments in the order they appeared, with flags and their values removed.
  return positional;
}

}  // namespace platform::cli
