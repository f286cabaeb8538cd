// The edit distance behind the parser's "Did you mean this?" suggestions.
#ifndef PLATFORM_CLI_EDIT_DISTANCE_H_
#define PLATFORM_CLI_EDIT_DISTANCE_H_

#include <string_view>

namespace platform::cli {

// The Levenshtein distance between `a` and `b`, counting bytes; with
// `ignore_case` both are compared in ASCII lower case.
int EditDistance(std::string_view a, std::string_view b, bool ignore_case);

}  // namespace platform::cli

#endif  // PLATFORM_CLI_EDIT_DISTANCE_H_
