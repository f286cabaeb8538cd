// The password prompt of runReplica.
#ifndef OMBRIX_GRAVELLIN_COMMAND_PASSWORD_H_
#define OMBRIX_GRAVELLIN_COMMAND_PASSWORD_H_

#include <string>

namespace ombrix::gravellin::command {

// Reads one word from the next line of file descriptor `in`, decoded as
// UTF-8 (each byte that is not valid UTF-8 counts as U+FFFD). White space
// before the word is skipped up to the line feed; a line feed first, the end
// of the input first, or a read failure before the word has ended gives the
// empty text. The rest of the line after the word is read and dropped, so it
// does not linger in a terminal's input; no further line is read.
std::string readWord(int in);

// Writes "Enter password: " to `err`, then reads the password with readWord.
// When `in` is a terminal, echo is off while reading and the terminal's
// settings are restored afterwards, on every path, also when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT ends the process during the read; a line feed
// then goes to `err`, since the user's Enter was not echoed.
std::string promptPassword(int in, int err);

}  // namespace ombrix::gravellin::command

#endif  // OMBRIX_GRAVELLIN_COMMAND_PASSWORD_H_
