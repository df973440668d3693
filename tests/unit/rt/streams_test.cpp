// The io streams from C++: a host stream type that another namespace
// registers takes part in coercion, buffered layers are shared or made as
// the buffering rules say, and buffers carry any bytes.
#include <gtest/gtest.h>

#include <string>

#include "rt/streams.h"
#include "vm/host/boxed.h"

namespace qk::rt {
namespace {

using vm::Value;

// A connection-like host object: a source, a sink and closeable.
class Pipe final : public ByteStream {
 public:
  Pipe() : ByteStream(kSource | kSink | kCloser) {}
  ssize_t ReadSome(char* buf, size_t n, Error*&) override {
    size_t k = std::min(n, data.size() - at);
    data.copy(buf, k, at);
    at += k;
    return static_cast<ssize_t>(k);
  }
  Error* Write(std::string_view d) override {
    written += d;
    return nullptr;
  }
  Error* Close() override {
    closed++;
    return nullptr;
  }
  static const vm::HostType* hostType() {
    static const vm::HostType t{.fullName = "test.Pipe", .bareName = "Pipe", .kind = vm::HostKind::Struct,
                                .size = sizeof(Pipe)};
    return &t;
  }
  static const vm::HostType* hostPtrType() {
    static const vm::HostType t{.fullName = "*test.Pipe", .bareName = "", .kind = vm::HostKind::Pointer,
                                .size = sizeof(void*), .elem = hostType()};
    return &t;
  }
  std::string data, written;  // the object is static: these are freed at exit
  size_t at = 0;
  int closed = 0;
};

TEST(Streams, RegisteredHostStreamsCoerce) {
  static Pipe pipe;
  Pipe* p = &pipe;
  p->data = "line one\nline two";
  Value boxed(vm::NewBoxed(vm::HostValue::ofPtr(p, Pipe::hostPtrType())));
  QKReader* r = nullptr;
  EXPECT_EQ(coerceReaderBuiltin(boxed, r)->Text(), "cannot coerce go.*test.Pipe to reader") << "not registered yet";
  registerStreamHostType<Pipe>();
  ASSERT_EQ(coerceReader(boxed, r), nullptr);
  EXPECT_EQ(r->raw, p);
  EXPECT_EQ(r->closer, p) << "a closeable source is the reader's closer";
  std::string line;
  EXPECT_TRUE(r->Buffered()->ReadString('\n', line));
  EXPECT_EQ(line, "line one\n");
  QKWriter* w = nullptr;
  ASSERT_EQ(coerceWriter(boxed, w), nullptr);
  EXPECT_EQ(w->Write("out"), nullptr);
  EXPECT_EQ(p->written, "out");
  EXPECT_EQ(w->Close(), nullptr);
  EXPECT_EQ(r->Close(), nullptr);
  EXPECT_EQ(p->closed, 2);
}

TEST(Streams, BufferingRules) {
  auto* b = vm::gcNew<QKBuffer>();
  std::string all;
  for (int i = 0; i < 256; i++) all += static_cast<char>(i);
  ASSERT_EQ(b->Write(all), nullptr);
  EXPECT_EQ(b->Len(), 256u);
  EXPECT_EQ(b->Bytes(), all);

  // A reader over a big enough buffered reader takes it as its layer; over
  // a smaller one it adds its own.
  auto* big = vm::gcNew<BufReader>(b);
  auto* onBig = vm::gcNew<QKReader>(big, nullptr);
  EXPECT_EQ(onBig->Buffered(), big);
  auto* small = vm::gcNew<BufReader>(b, 16);
  auto* onSmall = vm::gcNew<QKReader>(small, nullptr);
  EXPECT_NE(onSmall->Buffered(), small);

  char buf[300];
  Error* err = nullptr;
  EXPECT_EQ(onBig->Read(buf, sizeof buf, err), 256);
  EXPECT_EQ(std::string(buf, 256), all);
  EXPECT_EQ(onBig->Read(buf, sizeof buf, err), 0);
  EXPECT_EQ(err, nullptr);

  // A writer buffers only once asked, and only flushing empties the layer.
  auto* sink = vm::gcNew<QKBuffer>();
  auto* w = vm::gcNew<QKWriter>(sink, nullptr);
  EXPECT_EQ(w->bw.load(), nullptr);
  ASSERT_EQ(w->Buffered()->Write("held"), nullptr);
  EXPECT_EQ(sink->Len(), 0u);
  ASSERT_EQ(w->Write("direct"), nullptr);
  EXPECT_EQ(sink->Bytes(), "direct");
  ASSERT_EQ(w->Flush(), nullptr);
  EXPECT_EQ(sink->Bytes(), "directheld");
}

TEST(Streams, URLReaderNeedsTheHTTPClient) {
  QKReader* r = nullptr;
  setURLOpener(nullptr);  // as before the http namespace installs its client
  EXPECT_EQ(openURLReader("http://h/", r)->Text(), "cannot read URL http://h/: the HTTP client is not available");
  setURLOpener([](std::string_view url, QKReader*& out) -> Error* {
    out = vm::gcNew<QKReader>(vm::gcNew<TextSource>(url), nullptr);
    return nullptr;
  });
  ASSERT_EQ(openURLReader("http://h/", r), nullptr);
  char buf[16];
  Error* err = nullptr;
  EXPECT_EQ(r->Read(buf, sizeof buf, err), 9);
  setURLOpener(nullptr);
}

}  // namespace
}  // namespace qk::rt
