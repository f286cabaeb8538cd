// The password prompt of runReplica.
#ifndef OMBRIX_GRAVELLIN_COMMAND_PASSWORD_H_
#define OMBRIX_GRAVELLIN_COMMAND_PASSWORD_H_

#include <string>

#include "platform/fdio/fdio.h"

namespace ombrix::gravellin::command {

// What ReadWord does once the word has ended.
enum class AfterWord {
  // Stop reading: from a pipe or a file, what follows the word on its line
  // is not ours to wait for (it may come late, or never end).
  kStop,
  // Read on to the line feed and drop it, so nothing the user typed on a
  // terminal lingers for the next program to read.
  kDropRestOfLine,
};

// Reads one word from the next line of file descriptor `in`, decoded as
// UTF-8 (each byte that is not valid UTF-8 counts as U+FFFD). White space
// before the word is skipped up to the line feed; a line feed first, the end
// of the input first, or a read failure before the word has ended gives the
// empty text. Bytes are read one at a time, so nothing past what the word
// needs (or, with kDropRestOfLine, past its line) is consumed; a descriptor
// left non-blocking is waited for, never taken for the end of the input.
std::string ReadWord(int in, AfterWord after);

// Asks for the password: writes "Enter password: " to `err` and reads the
// word with ReadWord.
//
// When `in` is a terminal, echo (ECHO and ECHONL) is off while reading,
// typed-ahead input is kept (it answers the prompt), and the terminal's
// settings are restored on every path, a line feed then going to `err`
// since the user's Enter was not echoed. Out of canonical mode a carriage
// return ends the line as a line feed does (Enter sends one when icrnl is
// off). The first end of input ends the word, also inside an unfinished
// UTF-8 sequence.
//
// Signals during the read, unless ignored (an ignored one stays ignored):
// - those whose default action ends the process, apart from the ones that
//   report a fault of the process itself (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
//   SIGPOLL, SIGPWR, SIGPIPE, the real-time signals): the terminal is
//   restored, then the signal takes its usual course, ending the process;
// - the stops (SIGTSTP, SIGTTIN, SIGTTOU): the terminal is restored and the
//   process stops; once continued, echo goes off again, the prompt is shown
//   again, and the word is read from what is typed then.
// A signal that ends the process wins over a stop, also one that arrives
// while the process is stopped: SIGTERM and SIGCONT sent to a stopped
// prompt end it, from the background too.
std::string PromptPassword(int in, platform::fdio::Writer& err);

}  // namespace ombrix::gravellin::command

#endif  // OMBRIX_GRAVELLIN_COMMAND_PASSWORD_H_
