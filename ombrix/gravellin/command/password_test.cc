#include "ombrix/gravellin/command/password.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace ombrix::gravellin::command {
namespace {

// ReadWord over a pipe that holds `input`; also returns what was left unread.
std::pair<std::string, std::string> ReadFrom(const std::string& input,
                                             AfterWord after = AfterWord::kStop) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  close(fds[1]);
  std::string word = ReadWord(fds[0], after);
  std::string rest;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) rest.append(buf, n);
  close(fds[0]);
  return {word, rest};
}

TEST(ReadWordTest, OneWordFromOneLine) {
  // `rest` is what a pipe still holds afterwards: reading stops right after
  // the character that ended the word.
  struct Case {
    std::string input, word, rest;
  } cases[] = {
      {"secret\n", "secret", ""},
      {"  \t two words\nnext line\n", "two", "words\nnext line\n"},
      {"\n", "", ""},
      {"\nsecond\n", "", "second\n"},
      {"", "", ""},
      {"   ", "", ""},
      {"tail-less", "tail-less", ""},
      {"crlf\r\n", "crlf", "\n"},
      {"\r\nx", "", "x"},
      // Unicode white space ends the word; other characters belong to it.
      {"p\xc2\xa0q\n", "p", "q\n"},
      {"\xe3\x80\x80p\xe2\x80\xafq\n", "p", "q\n"},
      {"\xc3\xa9t\xc3\xa9\n", "\xc3\xa9t\xc3\xa9", ""},
      {"\xe2\x80\x8bz\n", "\xe2\x80\x8bz", ""},  // U+200B is no white space
      // Bytes that are not UTF-8 become U+FFFD, one per byte.
      {"a\xff\n", "a\xef\xbf\xbd", ""},
      {"\xc3(\n", "\xef\xbf\xbd(", ""},
      {"\xe0\x80\x80\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", ""},
      {"\xed\xa0\x80z\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz", ""},
      {"x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd", ""},
  };
  for (const Case& c : cases) {
    auto [word, rest] = ReadFrom(c.input);
    EXPECT_EQ(word, c.word) << testing::PrintToString(c.input);
    EXPECT_EQ(rest, c.rest) << testing::PrintToString(c.input);
  }
}

TEST(ReadWordTest, DropRestOfLineReadsToTheLineFeedOnly) {
  EXPECT_EQ(ReadFrom("  two words\nnext\n", AfterWord::kDropRestOfLine),
            std::make_pair(std::string("two"), std::string("next\n")));
  EXPECT_EQ(ReadFrom("tail-less", AfterWord::kDropRestOfLine),
            std::make_pair(std::string("tail-less"), std::string()));
}

TEST(ReadWordTest, ReadFailureGivesEmptyWord) {
  int fd = open("/", O_RDONLY | O_DIRECTORY);  // read(2) fails with EISDIR
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadWord(fd, AfterWord::kStop), "");
  close(fd);
}

TEST(PromptPasswordTest, PromptsOnErrAndReadsAPipeAsItComes) {
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  // The writer stays open: after the word nothing more is waited for.
  ASSERT_EQ(write(in[1], "  pw rest", 9), 9);
  platform::fdio::FdWriter err_writer(err[1]);
  EXPECT_EQ(PromptPassword(in[0], err_writer), "pw");
  close(err[1]);
  char buf[64];
  ssize_t n = read(err[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "Enter password: ");
  close(in[0]);
  close(in[1]);
  close(err[0]);
}

}  // namespace
}  // namespace ombrix::gravellin::command
