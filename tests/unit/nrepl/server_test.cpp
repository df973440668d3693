// The nREPL server over real sockets: the exact bytes of its replies, what
// each op answers, and connections that send garbage.
#include "nrepl/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include <thread>

#include "nrepl_test_env.h"
#include "rt/bencode.h"
#include "vm/engine/source_registry.h"

namespace qk::nrepl {
namespace {

// One server for the whole test program, started in a scratch directory on
// a port the system picks.
NreplServer* server() {
  static NreplServer* s = [] {
    char dir[] = "/tmp/qk_nrepl_XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    EXPECT_EQ(::chdir(dir), 0);
    NreplServer* srv = NewNreplServer(nrepltest::userContext());
    Error* e = srv->Start(0);
    EXPECT_EQ(e, nullptr) << (e ? e->Text() : "");
    return srv;
  }();
  return s;
}

int connectToServer() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(server()->port()));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads n bytes, or what came before the peer closed or 10 seconds passed.
std::string readBytes(int fd, size_t n) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < n) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
    char buf[4096];
    ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  return got;
}

// Whether the peer closed the connection (within 10 seconds). A peer that
// closes with our bytes still unread resets the connection instead.
bool closedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return false;
  char c;
  ssize_t n = ::read(fd, &c, 1);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The bytes of a request written as a language map.
std::string req(const std::string& form) {
  std::string out;
  Error* e = rt::EncodeBencode(nrepltest::read(form), out);
  EXPECT_EQ(e, nullptr) << form;
  return out;
}

// Sends the request and gives the exact bytes of the expected length back.
std::string exchange(int fd, std::string_view request, size_t replyBytes) {
  sendAll(fd, request);
  return readBytes(fd, replyBytes);
}

TEST(NreplServer, StartsOnThePortTheSystemPicked) {
  int port = server()->port();
  EXPECT_GT(port, 0);
  std::ifstream f(".nrepl-port");
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), std::to_string(port));
}

TEST(NreplServer, ReplyBytesHaveSortedKeysAndTextIds) {
  int fd = connectToServer();
  // An integer id comes back as its decimal text; the output of the
  // evaluation comes first, then the value, then done.
  std::string want =
      "d2:id2:-73:out5:hello7:session0:e"
      "d2:id2:-72:ns4:user7:session0:5:value2:42e"
      "d2:id2:-77:session0:6:statusl4:doneee";
  EXPECT_EQ(exchange(fd, req(R"q({"op" "eval" "code" "(do (print \"hello\") 42)" "id" -7})q"), want.size()), want);
  want = "d2:id1:17:session2:s16:statusl4:done5:error10:unknown-opee";
  EXPECT_EQ(exchange(fd, "d7:session2:s12:op3:foo2:id1:1e", want.size()), want);
  want = "d2:id0:7:session0:6:statusl4:done12:session-idleee";
  EXPECT_EQ(exchange(fd, "d2:op9:interrupte", want.size()), want);
  want =
      "d3:auxde2:id1:23:opsd5:clonede5:closede8:completede11:completionsde8:describede4:evalde4:infode"
      "9:load-filede6:lookupde11:ls-sessionsdee7:session0:6:statusl4:donee8:versionsd5:nrepld5:major1:15:minor1:0e"
      "5:quenkd5:major1:15:minor1:0eee";
  EXPECT_EQ(exchange(fd, "d2:id1:22:op8:describee", want.size()), want);
  ::close(fd);
}

// Sends one request and decodes the replies up to the one whose status
// holds "done": their printed forms, one a line.
std::string replies(int fd, std::string_view request) {
  sendAll(fd, request);
  rt::BencodeDecoder dec(fd);
  std::string out;
  for (;;) {
    vm::Result r = dec.Decode();
    if (r.err) return out + "error: " + r.err->Text();
    out += r.val.String() + "\n";
    if (msgStr(r.val, "status").find("done") != std::string::npos) return out;
  }
}

TEST(NreplServer, OpsAnswerAsTheProtocolSays) {
  int fd = connectToServer();
  struct Case {
    const char* request;
    const char* want;  // a regular expression over the replies
  } cases[] = {
      {R"q({"op" "eval" "code" ""})q", R"(\{"id" "" "ns" "user" "session" "" "value" "nil"\}
\{"id" "" "session" "" "status" \["done"\]\}
)"},
      {R"q({"op" "eval" "code" "1 )"})q", R"(\{"err" ".+\\n" "ex" "quenk.lang.Error" "id" "" "root-ex" "quenk.lang.Error" "session" ""\}
.*\["done"\].*
)"},
      {R"q({"op" "completions" "prefix" ""})q", R"(\{"completions" \[\] "id" "" "session" "" "status" \["done"\]\}
)"},
      {R"q({"op" "completions" "prefix" "nosuch/"})q", R"(.*"completions" \[\].*
)"},
      {R"q({"op" "complete" "symbol" "core/mapc"})q", R"(.*"completions" \[\{"candidate" "core/mapcat" "type" "function"\}\].*
)"},
      {R"q({"op" "info" "sym" "zz-no!"})q", R"(\{"id" "" "session" "" "status" \["done" "no-info"\]\}
)"},
      {R"q({"op" "info" "sym" "map"})q", R"(\{"id" "" "name" "map" "ns" "user" "session" "" "status" \["done"\]\}
)"},
      {R"q({"op" "lookup" "symbol" "mapcat" "ns" "user"})q",
       R"(\{"id" "" "info" \{"name" "mapcat" "ns" "user"\} "session" "" "status" \["done"\]\}
)"},
      {R"q({"op" "info" "sym" ""})q", R"(\{"id" "" "session" "" "status" \["done"\]\}
)"},
      {R"q({})q", R"(.*\["done" "error" "unknown-op"\].*
)"},
  };
  for (const Case& c : cases) {
    std::string got = replies(fd, req(c.request));
    EXPECT_TRUE(std::regex_match(got, std::regex(c.want))) << c.request << "\n" << got;
  }
  ::close(fd);
}

TEST(NreplServer, SessionsAreMadeListedAndClosed) {
  int fd = connectToServer();
  std::string r = replies(fd, req(R"q({"op" "clone" "id" "c"})q"));
  std::smatch m;
  std::regex want(
      "\\{\"id\" \"c\" \"new-session\" \"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\" "
      "\"status\" \\[\"done\"\\]\\}\n");
  ASSERT_TRUE(std::regex_match(r, m, want)) << r;
  std::string id = m[1];
  EXPECT_NE(replies(fd, req(R"q({"op" "ls-sessions"})q")).find("\"" + id + "\""), std::string::npos);
  std::string close = req(R"q({"op" "close" "session" ")q" + id + "\"}");
  EXPECT_EQ(replies(fd, close), "{\"id\" \"\" \"session\" \"" + id + "\" \"status\" [\"done\" \"session-closed\"]}\n");
  EXPECT_EQ(replies(fd, req(R"q({"op" "ls-sessions"})q")).find(id), std::string::npos);
  // Closing an unknown session is no error.
  EXPECT_NE(replies(fd, req(R"q({"op" "close" "session" "x"})q")).find("session-closed"), std::string::npos);
  ::close(fd);
}

TEST(NreplServer, CodeIsReportedUnderItsOwnSourceName) {
  int fd = connectToServer();
  std::string r = replies(fd, req(R"q({"op" "load-file" "file" "(ns lf)\n(/ 1 0) :x" "file-path" "lf/core.qk"})q"));
  EXPECT_NE(r.find("lf/core.qk"), std::string::npos) << r;
  r = replies(fd, req(R"q({"op" "eval" "code" "(in-ns 'x)"})q"));
  EXPECT_NE(r.find("\"ns\" \"x\""), std::string::npos) << r;
  r = replies(fd, req(R"q({"op" "eval" "code" "\n\n(/ 1 0)"})q"));
  EXPECT_TRUE(std::regex_search(r, std::regex("nREPL-[0-9]+:3:"))) << r;
  replies(fd, req(R"q({"op" "eval" "code" "(in-ns 'user)"})q"));
  // Each evaluation has a name of its own: an error in a function an
  // earlier one defined shows that one's line, whatever came since.
  replies(fd, req(R"q({"op" "eval" "code" ";; first\n(defn fails-later [] (/ 1 0))"})q"));
  r = replies(fd, req(R"q({"op" "eval" "code" "\n\n(fails-later)"})q"));
  EXPECT_NE(r.find("(defn fails-later [] (/ 1 0))"), std::string::npos) << r;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r, m, std::regex("nREPL-([0-9]+):2:"))) << r;
  ::close(fd);
}

TEST(NreplServer, OnlyTheTextsOfLiveCodeStayRegistered) {
  int fd = connectToServer();
  replies(fd, req(R"q({"op" "eval" "code" "(defn kept-fn [] (/ 1 0))"})q"));
  size_t before = vm::SourceRegistry().Count();
  for (int i = 0; i < 3000; i++)
    server()->handleMessage(nrepltest::read("{\"op\" \"eval\" \"code\" \"(+ 1 " + std::to_string(i) + ")\"}"),
                            [](vm::Value) {});
  GC_gcollect();
  EXPECT_LT(vm::SourceRegistry().Count(), before + 1500);
  std::string r = replies(fd, req(R"q({"op" "eval" "code" "(kept-fn)"})q"));
  EXPECT_NE(r.find("(defn kept-fn [] (/ 1 0))"), std::string::npos) << r;
  ::close(fd);
}

// Reads decoded replies until n of them say done (or the peer closes, or
// 10 seconds pass): their printed forms, one a line.
std::string repliesUntilDone(int fd, int n) {
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  rt::BencodeDecoder dec(fd);
  std::string out;
  while (n > 0) {
    vm::Result r = dec.Decode();
    if (r.err) return out + "error: " + r.err->Text();
    out += r.val.String() + "\n";
    if (msgStr(r.val, "status").find("done") != std::string::npos) n--;
  }
  return out;
}

TEST(NreplServer, InterruptStopsTheSessionsEvaluation) {
  int fd = connectToServer();
  std::smatch m;
  std::string clone = replies(fd, req(R"q({"op" "clone"})q"));
  ASSERT_TRUE(std::regex_search(clone, m, std::regex("\"new-session\" \"([^\"]+)\""))) << clone;
  std::string session = m[1];
  auto in = [&](std::string fields) { return req("{\"session\" \"" + session + "\" " + fields + "}"); };
  // A session that runs nothing is idle.
  EXPECT_NE(replies(fd, in(R"q("op" "interrupt" "id" "i0")q")).find("\"session-idle\""), std::string::npos);
  auto start = std::chrono::steady_clock::now();
  sendAll(fd, in(R"q("op" "eval" "id" "e1" "code" "(loop [] (recur))")q"));
  // Another connection is answered meanwhile, except where it would need
  // the evaluation lock.
  int other = connectToServer();
  EXPECT_NE(replies(other, req(R"q({"op" "describe"})q")).find("\"done\""), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The interrupt comes on the evaluation's own connection.
  sendAll(fd, in(R"q("op" "interrupt" "id" "i1")q"));
  std::string got = repliesUntilDone(fd, 2);
  EXPECT_NE(got.find("{\"id\" \"i1\" \"session\" \"" + session + "\" \"status\" [\"done\"]}"), std::string::npos)
      << got;
  EXPECT_NE(got.find("{\"id\" \"e1\" \"session\" \"" + session + "\" \"status\" [\"done\" \"interrupted\"]}"),
            std::string::npos)
      << got;
  // The session, the other connection and the lock are free again.
  EXPECT_NE(replies(fd, in(R"q("op" "eval" "code" "(+ 1 2)")q")).find("\"value\" \"3\""), std::string::npos);
  EXPECT_NE(replies(other, req(R"q({"op" "info" "sym" "map"})q")).find("\"name\" \"map\""), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(replies(fd, in(R"q("op" "interrupt")q")).find("\"session-idle\""), std::string::npos);
  ::close(other);
  ::close(fd);
}

TEST(NreplServer, WritesToTheOutStreamAreCaptured) {
  int fd = connectToServer();
  std::string r = replies(fd, req(R"q({"op" "eval" "code" "(write! *out* \"x\\n\") (print \"y\") 1"})q"));
  EXPECT_NE(r.find("\"out\" \"x\\ny\""), std::string::npos) << r;
  ::close(fd);
}

TEST(NreplServer, ThePortFileReplacesALinkPlantedInItsPlace) {
  server();
  std::ofstream("victim") << "keep me";
  ::unlink(".nrepl-port.keep");
  ASSERT_EQ(::rename(".nrepl-port", ".nrepl-port.keep"), 0);
  ASSERT_EQ(::symlink("victim", ".nrepl-port"), 0);
  NreplServer* other = NewNreplServer(nrepltest::userContext());
  ASSERT_EQ(other->Start(0), nullptr);
  other->Stop();
  auto text = [](const char* path) {
    std::ifstream f(path);
    std::stringstream t;
    t << f.rdbuf();
    return t.str();
  };
  EXPECT_EQ(text("victim"), "keep me");
  struct stat st;
  ASSERT_EQ(::lstat(".nrepl-port", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(text(".nrepl-port"), std::to_string(other->port()));
  ASSERT_EQ(::rename(".nrepl-port.keep", ".nrepl-port"), 0);
}

TEST(NreplServer, GarbageClosesOnlyItsOwnConnection) {
  int good = connectToServer();
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not bencode", "GET / HTTP/1.1\r\n\r\n"},
      {"not a dictionary", "i42e"},
      {"a length past the limit", "d2:op999999999999:"},
      {"nesting past the limit", "d1:a" + std::string(100000, 'l')},
      // Two strings each within the limit, together past it.
      {"a message past the limit", "d1:a40000000:" + std::string(40000000, 'x') + "1:b40000000:"},
  };
  for (const Case& c : cases) {
    int bad = connectToServer();
    sendAll(bad, c.bytes);
    EXPECT_TRUE(closedByPeer(bad)) << c.what;
    ::close(bad);
    EXPECT_NE(replies(good, req(R"q({"op" "eval" "code" "(+ 1 2)"})q")).find("\"value\" \"3\""), std::string::npos) << c.what;
  }
  ::close(good);
}

TEST(NreplServer, TwoConnectionsAreServedAtOnce) {
  int a = connectToServer();
  int b = connectToServer();
  // a's request arrives in two pieces; b is answered meanwhile.
  std::string first = req(R"q({"code" "(+ 1 1)" "op" "eval"})q");
  sendAll(a, first.substr(0, 10));
  EXPECT_NE(replies(b, req(R"q({"op" "eval" "code" "(* 6)"})q")).find("\"value\" \"6\""), std::string::npos);
  EXPECT_NE(replies(a, first.substr(10)).find("\"value\" \"2\""), std::string::npos);
  ::close(a);
  ::close(b);
}

TEST(NreplServer, ABusyPortIsAListenError) {
  NreplServer* other = NewNreplServer(nrepltest::userContext());
  Error* e = other->Start(server()->port());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "listen tcp 127.0.0.1:" + std::to_string(server()->port()) + ": bind: address already in use");
  e = other->Start(70000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "listen tcp: address 127.0.0.1:70000: invalid port");
}

}  // namespace
}  // namespace qk::nrepl
