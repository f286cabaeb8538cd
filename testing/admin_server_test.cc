/*
 * Exercises AdminServer end to end over real Unix stream sockets. Each test starts a server and
 * scripts the Behavior it plays per accepted connection. A RawClient then writes raw frame bytes,
 * and the test checks both what the client received and the ConnectionRecord the server kept.
 * ReadFrom is the one polling reader, shared by the clients and the child-process pipes; its
 * Received result tells EOF, a read error and a timeout apart, which is how resets and held
 * connections are told apart. The last group runs the server binary as a child process, waiting
 * for its listening line on stderr before connecting and polling a pidfd to wait for its exit
 * within a limit.
 */
#include "testing/admin_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/canned_reply.h"
#include "testing/peer_wire.h"

namespace testing_peer {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using End = Behavior::End;

// A status request with an empty op id, in its frame.
const std::string kStatusFrame = "\x00\x00\x00\x04\x08\x01\x12\x00"s;
// Bounds waits that should succeed, so a hung server fails the test after five seconds instead of
// blocking it; waits expected to time out pass much shorter explicit limits such as 10ms or 100ms.
constexpr auto kLimit = 5s;  // for waits that are expected to succeed

// Unwraps the expected-style result of AdminServer::Start, turning a failure into an exception
// that carries the error text, so the calling test aborts with the reason.
std::unique_ptr<AdminServer> StartServer(AdminServer::Options options = {}) {
  auto server = AdminServer::Start(std::move(options));
  if (!server) throw std::runtime_error(server.error().Text());
  return std::move(*server);
}

// Outcome of one ReadFrom call: at most one of eof, error and timed_out is set, and none is set
// when the `enough` predicate ended the loop.
struct Received {
  std::string bytes;
  bool eof = false;       // the stream ended
  int error = 0;          // errno of a failed read
  bool timed_out = false; // the limit passed first
};

// Reads from `fd` until the stream ends, a read fails, `enough` says so, or
// `limit` passes.
Received ReadFrom(int fd, std::chrono::milliseconds limit,
                  const std::function<bool(const std::string&)>& enough =
                      [](const std::string&) { return false; }) {
  Received received;
  // The deadline is fixed once, so each poll gets only the time remaining and a series of short
  // reads cannot stretch the total wait past `limit`.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!enough(received.bytes)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    // With no time left poll is skipped and counted as a timeout; for a 100ms limit with 30ms
    // already spent, the poll waits at most 70ms.
    const int ready = left.count() > 0 ? poll(&p, 1, left.count()) : 0;
    // A signal interrupting poll retries with the recomputed remaining time instead of counting as
    // a timeout.
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      received.timed_out = true;
      break;
    }
    // Each read takes at most 64 KiB, so a large reply arrives over several iterations and is
    // appended piece by piece.
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      received.error = errno;
      break;
    }
    // A zero-byte read means the peer closed its writing side; tests treat this as a clean end,
    // whereas a reset shows up as error ECONNRESET.
    if (n == 0) {
      received.eof = true;
      break;
    }
    received.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// A bare client on a blocking Unix stream socket.
class RawClient {
 public:
  // Connects during construction and throws on failure, so a test never holds an unconnected
  // client; the path is cut to fit sun_path, and the zeroed struct keeps its last byte a
  // terminator.
  explicit RawClient(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&addr),
                           sizeof addr) != 0) {
      throw std::runtime_error("connect " + path + ": " + strerror(errno));
    }
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Loops because send on a stream socket may take fewer bytes than asked; MSG_NOSIGNAL makes
  // writing to a closed peer fail with an error, which becomes an exception instead of a SIGPIPE
  // ending the test process.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) throw std::runtime_error("send: "s + strerror(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Half-closes: the server sees end of stream after the bytes sent so far, while this client can
  // still read the answer.
  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
  int fd() const { return fd_; }
  Received ReadToEnd(std::chrono::milliseconds limit = kLimit) {
    return ReadFrom(fd_, limit);
  }
  // Stops once at least `n` bytes have arrived, so a test can check a reply on a connection the
  // server keeps open, where ReadToEnd would only time out.
  Received ReadBytes(std::size_t n, std::chrono::milliseconds limit = kLimit) {
    return ReadFrom(fd_, limit,
                    [n](const std::string& got) { return got.size() >= n; });
  }
  // Setting fd_ to -1 makes a later Close or the destructor do nothing, so the descriptor is
  // closed once.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// --- Behaviors that end the connection themselves -------------------------

struct EndingCase {
  const char* name;
  Behavior behavior;
  // Exact bytes the client must read, length header included; the record's `sent` field must match
  // them too.
  std::string expect_received;
  int expect_error;  // 0: the stream ends with EOF
};

// Lets gtest name a parameter by its name instead of dumping the bytes of the Behavior and
// strings.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndingBehaviorTest : public ::testing::TestWithParam<EndingCase> {};

// Each case runs on a fresh server. After the client reads to the end, record 0 must show the
// whole status frame read, exactly the bytes the client saw, and `stopped` false, because the
// behavior ended the connection, not Stop.
TEST_P(EndingBehaviorTest, RecordsRequestAndAnswersAsScripted) {
  const EndingCase& c = GetParam();
  auto server = StartServer();
  server->Script(c.behavior);
  RawClient client(server->path());
  client.Send(kStatusFrame);

  const Received got = client.ReadToEnd();
  EXPECT_EQ(got.bytes, c.expect_received);
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.error, c.expect_error);
  // A reset must show up only as a read error, never also as EOF, because ReadFrom breaks on the
  // first outcome it meets.
  EXPECT_EQ(got.eof, c.expect_error == 0);

  const auto record = server->WaitForConnection(0, kLimit);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->request_state, RequestState::kComplete);
  EXPECT_EQ(record->request, kStatusFrame);
  EXPECT_EQ(record->payload(), "\x08\x01\x12\x00"s);
  EXPECT_EQ(record->sent, c.expect_received);
  EXPECT_FALSE(record->stopped);
}

// Expected bytes show the framing. Reply prefixes a four-byte big-endian length, so a 6-byte
// payload gets 00 00 00 06. Raw sends its bytes untouched, even with a header claiming 9.
// CloseAfter(5, "abcdef") stops after five bytes of the framed reply: the four header bytes plus
// 'a'. A count past the frame, 99 for a 6-byte frame, sends it whole.
INSTANTIATE_TEST_SUITE_P(
    Behaviors, EndingBehaviorTest,
    ::testing::Values(
        EndingCase{"Reply", Behavior::Reply("\x08\x01\x12\x02\x08\x01"s),
                   "\x00\x00\x00\x06\x08\x01\x12\x02\x08\x01"s, 0},
        EndingCase{"EmptyReply", Behavior::Reply(""), "\x00\x00\x00\x00"s, 0},
        EndingCase{"Raw", Behavior::Raw("\x00\x00\x00\x09xyz"s),
                   "\x00\x00\x00\x09xyz"s, 0},
        EndingCase{"Canned", Behavior::Canned(), Frame(CannedReply(1)), 0},
        EndingCase{"CloseWithoutReply", Behavior::CloseWithoutReply(), "", 0},
        EndingCase{"CloseAfter", Behavior::CloseAfter(5, "abcdef"),
                   "\x00\x00\x00\x06" "a"s, 0},
        EndingCase{"CloseAfterMoreThanAll", Behavior::CloseAfter(99, "ab"),
                   "\x00\x00\x00\x02" "ab"s, 0},
        EndingCase{"Reset", Behavior::Reset(), "", ECONNRESET},
        EndingCase{"ResetAfterPartialReply",
                   Behavior::CloseAfter(6, "abcdef").Ending(End::kReset),
                   "\x00\x00\x00\x06" "ab"s, ECONNRESET}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends the largest payload the framing allows and checks that the header carries its length, 00
// 10 00 00, and that every byte survives; the i % 251 pattern does not line up with 64 KiB reads,
// so a shifted or repeated chunk shows as a mismatch.
TEST(AdminServerTest, ReplyOfExactlyOneMebibyteGoesOutWhole) {
  std::string payload(kMaxFramePayload, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<char>(i % 251);
  }
  auto server = StartServer();
  server->Script(Behavior::Reply(payload));
  RawClient client(server->path());
  client.Send(kStatusFrame);
  const Received got = client.ReadToEnd();
  EXPECT_TRUE(got.eof);
  ASSERT_EQ(got.bytes.size(), 4 + payload.size());
  EXPECT_EQ(got.bytes.substr(0, 4), "\x00\x10\x00\x00"s);
  // EXPECT_TRUE on == instead of EXPECT_EQ keeps a failure from printing megabytes of bytes.
  EXPECT_TRUE(got.bytes.substr(4) == payload);
}

TEST(AdminServerTest, DelayedReplyComesNoEarlierThanTheDelay) {
  auto server = StartServer();
  server->Script(Behavior::Reply("ok").Delayed(150ms));
  RawClient client(server->path());
  const auto start = std::chrono::steady_clock::now();
  client.Send(kStatusFrame);
  const Received got = client.ReadToEnd();
  // Only a lower bound is checked, because scheduling can only make the reply later, never
  // earlier.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(got.bytes, "\x00\x00\x00\x02ok"s);
  EXPECT_TRUE(got.eof);
}

// --- Behaviors that hold the connection until the client goes ---------------

TEST(AdminServerTest, DrainRecordsWhatFollowsTheRequestUntilTheClientCloses) {
  auto server = StartServer();
  // kDrain keeps reading after the reply until the client closes, recording those bytes apart from
  // the request.
  server->Script(Behavior::Reply("ok").Ending(Behavior::End::kDrain));
  RawClient client(server->path());
  client.Send(kStatusFrame);
  EXPECT_EQ(client.ReadBytes(6).bytes, "\x00\x00\x00\x02ok"s);
  // The socket may merge or split the two sends, so only their concatenation in after_request is
  // checked.
  client.Send("after");
  client.Send(" the frame");
  // The drain ends only when the client closes, and the record becomes available only after that.
  client.Close();
  const auto record = server->WaitForConnection(0, kLimit);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->request, kStatusFrame);
  EXPECT_EQ(record->after_request, "after the frame");
  EXPECT_FALSE(record->stopped);
}

struct HoldingCase {
  const char* name;
  Behavior behavior;
  std::string expect_received;
  RequestState expect_state;
};

void PrintTo(const HoldingCase& c, std::ostream* os) { *os << c.name; }

class HoldingBehaviorTest : public ::testing::TestWithParam<HoldingCase> {};

// Each case sends a whole request, reads exactly the bytes the behavior is expected to send, then
// checks that the stream stays open and that the record appears only after the client closes.
TEST_P(HoldingBehaviorTest, SendsItsBytesThenWaitsForTheClientToClose) {
  const HoldingCase& c = GetParam();
  auto server = StartServer();
  server->Script(c.behavior);
  RawClient client(server->path());
  client.Send(kStatusFrame);

  // Everything the behavior sends arrives, and then the stream stays open.
  Received got = client.ReadBytes(c.expect_received.size());
  EXPECT_EQ(got.bytes, c.expect_received);
  // A 100ms read that times out with nothing received shows the server is holding the stream open
  // rather than having closed it.
  got = client.ReadToEnd(100ms);
  EXPECT_TRUE(got.timed_out);
  EXPECT_EQ(got.bytes, "");
  // While the connection is held its record is not finished, so a short wait for it must fail.
  EXPECT_FALSE(server->WaitForConnection(0, 10ms));

  client.Close();
  const auto record = server->WaitForConnection(0, kLimit);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->stopped);
  EXPECT_EQ(record->request_state, c.expect_state);
  // NoRead never takes the request out of the socket, so nothing is recorded for it.
  EXPECT_EQ(record->request,
            c.expect_state == RequestState::kNotRead ? "" : kStatusFrame);
  EXPECT_EQ(record->sent, c.expect_received);
}

// Oversize sends a header announcing one byte past the payload limit (00 10 00 01), or the given
// length, followed by 16 'Z' bytes, and then holds. Trailing frames its first argument and appends
// the second past the frame's end, so ("ab", "xyz") gives header 2 and then abxyz.
INSTANTIATE_TEST_SUITE_P(
    Behaviors, HoldingBehaviorTest,
    ::testing::Values(
        HoldingCase{"NeverAnswer", Behavior::NeverAnswer(), "",
                    RequestState::kComplete},
        HoldingCase{"Oversize", Behavior::Oversize(),
                    "\x00\x10\x00\x01"s + std::string(16, 'Z'),
                    RequestState::kComplete},
        HoldingCase{"OversizeOfGivenLength", Behavior::Oversize(0xFFFFFFFF),
                    "\xFF\xFF\xFF\xFF"s + std::string(16, 'Z'),
                    RequestState::kComplete},
        HoldingCase{"Trailing", Behavior::Trailing("ab", "xyz"),
                    "\x00\x00\x00\x02" "abxyz"s, RequestState::kComplete},
        HoldingCase{"NoRead", Behavior::NoRead(), "", RequestState::kNotRead},
        HoldingCase{"ReplyThenHold", Behavior::Reply("ab").Ending(End::kHold),
                    "\x00\x00\x00\x02" "ab"s, RequestState::kComplete}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that NoRead leaves the request unread: the client writes non-blocking 64 KiB chunks until
// the socket buffers fill and send fails with EAGAIN.
TEST(AdminServerTest, NoReadLeavesTheRequestInTheSocket) {
  auto server = StartServer();
  server->Script(Behavior::NoRead());
  RawClient client(server->path());
  // Waiting for the accept makes the fill run against a connection the server has taken, not just
  // one sitting in the backlog.
  ASSERT_TRUE(server->WaitForAccepted(1, kLimit));
  // Nobody drains the socket, so a non-blocking writer soon finds it full.
  const std::string chunk(65536, 'q');
  std::size_t written = 0;
  for (;;) {
    const ssize_t n = send(client.fd(), chunk.data(), chunk.size(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      EXPECT_EQ(errno, EAGAIN);
      break;
    }
    written += static_cast<std::size_t>(n);
    // A 64 MiB cap turns a server that does read into a test failure instead of an endless loop.
    ASSERT_LT(written, 64u << 20) << "the server is draining the socket";
  }
}

// --- Requests that are not one whole frame ---------------------------------

struct MalformedCase {
  const char* name;
  std::string sent;  // then the client half-closes
  RequestState expect_state;
  std::string expect_recorded;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedRequestTest : public ::testing::TestWithParam<MalformedCase> {};

// The default Reply("fine") serves only the second client. The malformed one must get no bytes and
// a prompt end rather than a timeout, and the server must keep serving afterwards.
TEST_P(MalformedRequestTest, IsRecordedAndClosedAndTheServerGoesOn) {
  const MalformedCase& c = GetParam();
  auto server = StartServer();
  server->SetDefault(Behavior::Reply("fine"));
  {
    RawClient client(server->path());
    client.Send(c.sent);
    // Half-closing tells the server no more bytes will come, so a short frame is recorded as
    // kPartial instead of waiting forever.
    client.ShutdownWrite();
    const Received got = client.ReadToEnd();
    EXPECT_EQ(got.bytes, "");
    EXPECT_FALSE(got.timed_out);
  }
  const auto record = server->WaitForConnection(0, kLimit);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->request_state, c.expect_state);
  EXPECT_EQ(record->request, c.expect_recorded);
  EXPECT_EQ(record->sent, "");

  // The next client is served as usual.
  RawClient next(server->path());
  next.Send(kStatusFrame);
  EXPECT_EQ(next.ReadToEnd().bytes, "\x00\x00\x00\x04" "fine"s);
}

// The expected records show the limit rule. A header one byte past the limit is kOversize, and
// only its four header bytes are kept; the trailing abc is never read. Two header bytes, or a
// payload short of its announced 5, is kPartial, holding what arrived.
INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequestTest,
    ::testing::Values(
        MalformedCase{"Nothing", "", RequestState::kNone, ""},
        MalformedCase{"HalfHeader", "\x00\x00"s, RequestState::kPartial,
                      "\x00\x00"s},
        MalformedCase{"ShortPayload", "\x00\x00\x00\x05" "ab"s,
                      RequestState::kPartial, "\x00\x00\x00\x05" "ab"s},
        MalformedCase{"OneByteOverTheLimit", "\x00\x10\x00\x01" "abc"s,
                      RequestState::kOversize, "\x00\x10\x00\x01"s},
        MalformedCase{"LargestHeader", "\xFF\xFF\xFF\xFF"s,
                      RequestState::kOversize, "\xFF\xFF\xFF\xFF"s}),
    [](const auto& info) { return std::string(info.param.name); });

// The header 00 10 00 00 announces exactly the limit, one less than the OneByteOverTheLimit case,
// which shows the limit is inclusive.
TEST(AdminServerTest, RequestOfExactlyTheLimitIsReadWhole) {
  auto server = StartServer();
  server->Script(Behavior::Reply("ok"));
  const std::string request =
      "\x00\x10\x00\x00"s + std::string(kMaxFramePayload, 'r');
  RawClient client(server->path());
  client.Send(request);
  EXPECT_EQ(client.ReadToEnd().bytes, "\x00\x00\x00\x02ok"s);
  const auto record = server->WaitForConnection(0, kLimit);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->request_state, RequestState::kComplete);
  EXPECT_TRUE(record->request == request);
}

// Without a script, both an empty payload and bytes that do not decode get the framed
// CannedReplyFor(""), and each connection is still recorded.
TEST(AdminServerTest, CannedReplyToUndecodableRequestSaysSo) {
  auto server = StartServer();
  for (const std::string& request :
       {"\x00\x00\x00\x00"s, "\x00\x00\x00\x02\xFF\xFF"s}) {
    RawClient client(server->path());
    client.Send(request);
    EXPECT_EQ(client.ReadToEnd().bytes, Frame(CannedReplyFor("")));
  }
  EXPECT_EQ(server->Connections().size(), 2u);
}

// --- Sequencing --------------------------------------------------------------

TEST(AdminServerTest, ServesScriptedBehaviorsInOrderThenTheDefault) {
  auto server = StartServer();
  // Scripted behaviors are used one per connection, in order; once they run out, the default
  // serves every later connection.
  server->Script(Behavior::Reply("a"));
  server->Script(Behavior::Reply("b"));
  server->SetDefault(Behavior::Reply("z"));
  const std::vector<std::string> requests = {"\x00\x00\x00\x01" "1"s,
                                             "\x00\x00\x00\x01" "2"s,
                                             "\x00\x00\x00\x01" "3"s};
  std::string answers;
  for (const std::string& request : requests) {
    RawClient client(server->path());
    client.Send(request);
    // substr(4) drops the length header, so the three one-byte payloads join into abz.
    answers += client.ReadToEnd().bytes.substr(4);
  }
  EXPECT_EQ(answers, "abz");
  // Waiting for record 2 first makes sure the last connection's record exists before Connections
  // is read.
  ASSERT_TRUE(server->WaitForConnection(2, kLimit));
  const std::vector<ConnectionRecord> records = server->Connections();
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].request, requests[i]);
  }
}

TEST(AdminServerTest, WaitForConnectionGivesUpAtItsLimit) {
  auto server = StartServer();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server->WaitForConnection(0, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // No client connects, so the accepted count never reaches 1.
  EXPECT_FALSE(server->WaitForAccepted(1, 10ms));
}

TEST(AdminServerTest, MaxConnectionsEndsServing) {
  AdminServer::Options options;
  // With one connection allowed, index 1 and a second accept can never happen, so both waits below
  // must return false.
  options.max_connections = 1;
  auto server = StartServer(options);
  {
    RawClient client(server->path());
    client.Send(kStatusFrame);
    EXPECT_EQ(client.ReadToEnd().bytes, Frame(CannedReply(1)));
  }
  // The second client waits in the backlog; waiters learn at once that no
  // second connection will come.
  RawClient second(server->path());
  EXPECT_FALSE(server->WaitForConnection(1, kLimit));
  EXPECT_FALSE(server->WaitForAccepted(2, kLimit));
}

// --- Stopping ----------------------------------------------------------------

struct StopCase {
  const char* name;
  Behavior behavior;
  std::string sent;             // by the client before the server stops
  std::size_t wait_for_bytes;   // of the answer, before stopping
  RequestState expect_state;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public ::testing::TestWithParam<StopCase> {};

// Each case stops the server while its single connection is in a different state. Stop must finish
// that connection, so its record is there with a zero wait, marked stopped, and the socket file is
// gone.
TEST_P(StopTest, StopEndsTheConnectionInHand) {
  const StopCase& c = GetParam();
  auto server = StartServer();
  server->Script(c.behavior);
  RawClient client(server->path());
  client.Send(c.sent);
  ASSERT_TRUE(server->WaitForAccepted(1, kLimit));
  // For the sending case, getting one byte shows the reply has started before Stop, so Stop must
  // interrupt a send that is blocked on a full socket.
  if (c.wait_for_bytes > 0) {
    ASSERT_EQ(client.ReadBytes(c.wait_for_bytes).bytes.size() >=
                  c.wait_for_bytes,
              true);
  }
  const std::string path = server->path();
  server->Stop();

  const auto record = server->WaitForConnection(0, 0ms);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->stopped);
  EXPECT_EQ(record->request_state, c.expect_state);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << path << " is still there";
  server->Stop();  // again: nothing happens
}

// Delayed(1h) and NeverAnswer outlast any test, so only Stop can end them; in the first two cases
// the two-byte send leaves the request kPartial.
INSTANTIATE_TEST_SUITE_P(
    States, StopTest,
    ::testing::Values(
        StopCase{"WaitingForRequest", Behavior::Canned(), "\x00\x00"s, 0,
                 RequestState::kPartial},
        StopCase{"PeekingAtRequest", Behavior::Reset(), "\x00\x00"s, 0,
                 RequestState::kPartial},
        StopCase{"Delaying", Behavior::Reply("x").Delayed(1h), kStatusFrame,
                 0, RequestState::kComplete},
        StopCase{"Holding", Behavior::NeverAnswer(), kStatusFrame, 0,
                 RequestState::kComplete},
        // A reply far larger than the socket buffer blocks in send.
        StopCase{"Sending", Behavior::Reply(std::string(kMaxFramePayload, 's')),
                 kStatusFrame, 1, RequestState::kComplete},
        StopCase{"NotReading", Behavior::NoRead(), kStatusFrame, 0,
                 RequestState::kNotRead}),
    [](const auto& info) { return std::string(info.param.name); });

// With accept off, the connection completes in the backlog but nothing reads it; Stop must end
// such a client's stream without a timeout and without creating a record.
TEST(AdminServerTest, ClientsInTheBacklogOfANonAcceptingServerWaitUntilStop) {
  AdminServer::Options options;
  options.accept = false;
  auto server = StartServer(options);
  RawClient client(server->path());
  client.Send(kStatusFrame);
  Received got = client.ReadToEnd(100ms);
  EXPECT_TRUE(got.timed_out);
  EXPECT_FALSE(server->WaitForAccepted(1, 10ms));

  server->Stop();
  got = client.ReadToEnd();
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.bytes, "");
  EXPECT_TRUE(server->Connections().empty());
}

// --- Where it listens --------------------------------------------------------

TEST(AdminServerTest, MakesItsOwnFolderAndRemovesIt) {
  auto server = StartServer();
  const std::string path = server->path();
  // The generated socket lives in a directory of its own, and destroying the server must remove
  // both.
  const std::string dir = path.substr(0, path.rfind('/'));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Resetting the pointer runs the server's destructor, which must clean up without an explicit
  // Stop.
  server.reset();
  EXPECT_NE(stat(path.c_str(), &st), 0);
  EXPECT_NE(stat(dir.c_str(), &st), 0);
}

// Makes a unique directory under gtest's temp dir, with mkdtemp filling in the XXXXXX in place,
// and removes it and its contents on destruction.
class TempDir {
 public:
  TempDir() {
    std::string name = ::testing::TempDir() + "peer-test-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// For a path the caller gave, Stop removes only the socket file and leaves the caller's directory
// in place.
TEST(AdminServerTest, ListensOnAGivenPathAndRemovesOnlyTheSocket) {
  TempDir dir;
  AdminServer::Options options;
  options.socket_path = dir.path() + "/given.sock";
  auto server = StartServer(options);
  EXPECT_EQ(server->path(), options.socket_path);
  {
    RawClient client(server->path());
    client.Send(kStatusFrame);
    EXPECT_EQ(client.ReadToEnd().bytes, Frame(CannedReply(1)));
  }
  server->Stop();
  struct stat st;
  EXPECT_NE(stat(options.socket_path.c_str(), &st), 0);
  EXPECT_EQ(stat(dir.path().c_str(), &st), 0);
}

// Tries three unusable paths: an existing regular file, a socket in a directory that does not
// exist, and a name longer than sun_path can hold. Each error must mention its path.
TEST(AdminServerTest, StartFailsOnAPathItCannotUse) {
  TempDir dir;
  const std::string taken = dir.path() + "/taken";
  close(open(taken.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  for (const std::string& path :
       {taken, dir.path() + "/missing/admin.sock",
        dir.path() + "/" + std::string(120, 'x')}) {
    AdminServer::Options options;
    options.socket_path = path;
    const auto server = AdminServer::Start(options);
    ASSERT_FALSE(server) << path;
    EXPECT_NE(server.error().Text().find(path), std::string::npos)
        << server.error().Text();
  }
  struct stat st;
  // A failed Start must not unlink an existing file that stood in its way.
  EXPECT_EQ(stat(taken.c_str(), &st), 0) << "a failed start removed a file";
}

// --- The pellucor-test-server binary -----------------------------------------

// The binary as a child process with its standard output and error piped.
class ServerProcess {
 public:
  // Puts the binary path first as argv[0]. The pipes are close-on-exec, but dup2 in the spawn
  // actions gives the child copies as fds 1 and 2 that stay open. The parent then closes its write
  // ends, so its reads see EOF once the child exits.
  explicit ServerProcess(std::vector<std::string> args) {
    args.insert(args.begin(), PELLUCOR_TEST_SERVER);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr,
                                    argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
    // A pidfd becomes readable when the process exits, which lets WaitForExit wait with a time
    // limit that waitpid alone lacks.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) throw std::runtime_error("pidfd_open failed");
  }
  ~ServerProcess() {
    // Kills and reaps a child that has not been waited for; WaitForExit sets pid_ to -1, so an
    // exited child is left alone.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
    if (pidfd_ >= 0) close(pidfd_);
  }

  // Standard error up to and including the line "listening on ...".
  std::string WaitUntilListening() {
    // Stops as soon as the listening line is complete, so the caller connects only after the
    // socket is bound.
    return ReadFrom(err_, kLimit, [](const std::string& got) {
             return got.find("listening on ") != std::string::npos &&
                    got.back() == '\n';
           }).bytes;
  }
  // The exit status, or none when the process has not ended within `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit = kLimit) {
    pollfd p = {pidfd_, POLLIN, 0};
    // Any poll result other than one ready fd, a timeout included, is reported as no exit.
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  std::string Stdout() { return ReadFrom(out_, kLimit).bytes; }
  std::string Stderr() { return ReadFrom(err_, kLimit).bytes; }
  void Signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Sends one request on a fresh connection and returns everything received until the server closes
// it.
std::string Exchange(const std::string& path, const std::string& request) {
  RawClient client(path);
  client.Send(request);
  return client.ReadToEnd().bytes;
}

// Runs once per signal, each with its own directory and process; the binary must exit with status
// 0, write nothing to stdout and remove its socket.
TEST(TestServerBinaryTest, AnswersCannedRepliesUntilSignalled) {
  for (const int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    const std::string path = dir.path() + "/admin.sock";
    ServerProcess process({path});
    EXPECT_EQ(process.WaitUntilListening(), "listening on " + path + "\n");

    EXPECT_EQ(Exchange(path, kStatusFrame), Frame(CannedReply(1)));
    // A request with different fields gets a different canned reply, CannedReply(9) instead of
    // CannedReply(1), so the answer depends on the request.
    EXPECT_EQ(Exchange(path, "\x00\x00\x00\x06\x08\x09\x12\x00\x4A\x00"s),
              Frame(CannedReply(9)));

    process.Signal(sig);
    const std::optional<int> status = process.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(process.Stdout(), "");
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);
  }
}

TEST(TestServerBinaryTest, OnceWithReplyHexServesOneConnectionAndExits) {
  TempDir dir;
  const std::string path = dir.path() + "/admin.sock";
  // The reply hex is the payload only; the server frames it, so the five bytes come back after
  // header 00 00 00 05.
  ServerProcess process({"--once", "--reply-hex", "0801120208", path});
  process.WaitUntilListening();
  EXPECT_EQ(Exchange(path, kStatusFrame), "\x00\x00\x00\x05\x08\x01\x12\x02\x08"s);
  const std::optional<int> status = process.WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(TestServerBinaryTest, PlaysAScriptThenCannedReplies) {
  TempDir dir;
  const std::string path = dir.path() + "/admin.sock";
  const std::string script = dir.path() + "/script";
  std::FILE* file = std::fopen(script.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // Script lines are served in order and the comment line is skipped. cut 5 sends five bytes of
  // the framed 2-byte reply, the header plus its first byte, and canned replies follow once the
  // script is used up.
  std::fputs("# first the raw bytes, then a cut reply\nraw 00000001aa\n"
             "cut 5 0102\n",
             file);
  std::fclose(file);
  ServerProcess process({"--script", script, path});
  process.WaitUntilListening();
  EXPECT_EQ(Exchange(path, kStatusFrame), "\x00\x00\x00\x01\xAA"s);
  EXPECT_EQ(Exchange(path, kStatusFrame), "\x00\x00\x00\x02\x01"s);
  EXPECT_EQ(Exchange(path, kStatusFrame), Frame(CannedReply(1)));
}

TEST(TestServerBinaryTest, RefusesBadUse) {
  TempDir dir;
  const std::string bad_script = dir.path() + "/bad";
  std::FILE* file = std::fopen(bad_script.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("reply 00\nexplode\n", file);
  std::fclose(file);
  struct Case {
    std::vector<std::string> args;
    int expect_code;
    std::string expect_stderr_part;
  };
  // Usage errors must exit with 2 and runtime failures (a bad script, an unreadable file, a failed
  // bind) with 1; each case checks part of the stderr message and an empty stdout.
  const Case cases[] = {
      {{}, 2, "missing socket path"},
      {{"a", "b"}, 2, "one socket path only"},
      {{"--reply-hex", "0g", "p"}, 2, "--reply-hex wants hexadecimal bytes"},
      {{"--bogus", "p"}, 2, "unknown option"},
      {{"--script", bad_script, "p"}, 1, "line 2: unknown action \"explode\""},
      {{"--script", dir.path() + "/none", "p"}, 1, "cannot read"},
      {{dir.path() + "/missing/admin.sock"}, 1, "bind unix"},
  };
  for (const Case& c : cases) {
    ServerProcess process(c.args);
    const std::optional<int> status = process.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), c.expect_code) << c.expect_stderr_part;
    EXPECT_NE(process.Stderr().find(c.expect_stderr_part), std::string::npos)
        << c.expect_stderr_part;
    EXPECT_EQ(process.Stdout(), "");
  }
}

}  // namespace
}  // namespace testing_peer
