// The primitive encodings: varints, zigzag, fixed-width fields and their
// end-of-input errors, and the writer's buffering over a failing sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bytecode/format.h"
#include "support/module_bytes.h"

using namespace qk;
using namespace qk::bytecode;
using namespace qk::bytecode::testing;

namespace {

// The bytes f writes through a Writer.
template <class F>
std::string written(F&& f) {
  std::string out;
  StringSink sink(out);
  Writer w(sink);
  f(w);
  EXPECT_EQ(w.Flush(), nullptr);
  return out;
}

std::string varintBytes(uint64_t v) {
  return written([&](Writer& w) { EXPECT_EQ(w.WriteVarint(v), nullptr); });
}

std::string svarintBytes(int64_t v) {
  return written([&](Writer& w) { EXPECT_EQ(w.WriteSvarint(v), nullptr); });
}

std::string errText(Error* e) { return e ? e->Text() : "ok"; }

}  // namespace

TEST(Format, VarintsBothWays) {
  struct Case {
    uint64_t v;
    std::string b;
  } cases[] = {
      {0, bytes({0x00})},
      {1, bytes({0x01})},
      {127, bytes({0x7f})},
      {128, bytes({0x80, 0x01})},
      {300, bytes({0xac, 0x02})},
      {16383, bytes({0xff, 0x7f})},
      {16384, bytes({0x80, 0x80, 0x01})},
      {uint64_t{1} << 63, bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
      // -1 in a plain varint field: sign extension to ten bytes.
      {UINT64_MAX, bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(varintBytes(c.v), c.b) << c.v;
    Reader r(c.b);
    uint64_t back = 0;
    EXPECT_EQ(r.ReadVarint(back), nullptr);
    EXPECT_EQ(back, c.v);
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(Format, SvarintZigzag) {
  struct Case {
    int64_t v;
    std::string b;
  } cases[] = {
      {0, bytes({0x00})},       {-1, bytes({0x01})},       {1, bytes({0x02})},
      {-2, bytes({0x03})},      {63, bytes({0x7e})},       {64, bytes({0x80, 0x01})},
      {-128, bytes({0xff, 0x01})}, {300, bytes({0xd8, 0x04})},
      {INT64_MAX, bytes({0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {INT64_MIN, bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(svarintBytes(c.v), c.b) << c.v;
    Reader r(c.b);
    int64_t back = 0;
    EXPECT_EQ(r.ReadSvarint(back), nullptr);
    EXPECT_EQ(back, c.v);
  }
}

TEST(Format, VarintReadingEdges) {
  struct Case {
    std::string in;
    std::string err;
    uint64_t v;
  } cases[] = {
      {"", "EOF", 0},
      // Input ending inside a varint is "EOF" too.
      {bytes({0x80}), "EOF", 0},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80}), "varint exceeds 10 bytes", 0},
      // Bits past the 64th are dropped, not refused.
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), "ok", UINT64_MAX},
      // A redundant continuation byte is accepted.
      {bytes({0x81, 0x00}), "ok", 1},
  };
  for (const Case& c : cases) {
    Reader r(c.in);
    uint64_t v = 0;
    EXPECT_EQ(errText(r.ReadVarint(v)), c.err);
    if (c.err == "ok") {
      EXPECT_EQ(v, c.v);
    }
  }
}

TEST(Format, FixedWidthFields) {
  std::string out = written([](Writer& w) {
    EXPECT_EQ(w.WriteUint16(0x0102), nullptr);
    EXPECT_EQ(w.WriteUint32(0x01020304), nullptr);
    EXPECT_EQ(w.WriteInt32(-2), nullptr);
    EXPECT_EQ(w.WriteFloat64(-0.0), nullptr);
    EXPECT_EQ(w.WriteByte(0xab), nullptr);
  });
  EXPECT_EQ(out, bytes({0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xab}));

  // A NaN keeps its payload.
  uint64_t nanBits = 0x7ff8000000000123ull;
  double nan;
  std::memcpy(&nan, &nanBits, 8);
  std::string nb = written([&](Writer& w) { EXPECT_EQ(w.WriteFloat64(nan), nullptr); });
  Reader r(nb);
  double back = 0;
  EXPECT_EQ(r.ReadFloat64(back), nullptr);
  uint64_t backBits;
  std::memcpy(&backBits, &back, 8);
  EXPECT_EQ(backBits, nanBits);

  // Nothing left is "EOF", a field cut short "unexpected EOF".
  Reader empty("");
  uint32_t u = 0;
  EXPECT_EQ(errText(empty.ReadUint32(u)), "EOF");
  Reader shortInput(bytes({1, 2}));
  EXPECT_EQ(errText(shortInput.ReadUint32(u)), "unexpected EOF");
  std::string_view run;
  Reader three(bytes({1, 2, 3}));
  EXPECT_EQ(errText(three.ReadBytes(4, run)), "unexpected EOF");
  EXPECT_EQ(errText(three.ReadBytes(0, run)), "ok");
  // A length far beyond the input fails without reading anything.
  Reader huge(bytes({1}));
  EXPECT_EQ(errText(huge.ReadBytes(UINT64_MAX, run)), "unexpected EOF");
}

namespace {

// A sink that takes `budget` bytes and then fails.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(size_t budget) : budget_(budget) {}
  Error* Write(std::string_view b) override {
    calls++;
    if (b.size() > budget_) return errors::New("disk full");
    budget_ -= b.size();
    got.append(b);
    return nullptr;
  }
  std::string got;
  int calls = 0;

 private:
  size_t budget_;
};

}  // namespace

TEST(Format, WriterBuffersAndStopsAtTheFirstSinkError) {
  FailingSink sink(5000);
  Writer w(sink);
  for (int i = 0; i < 4096; i++) ASSERT_EQ(w.WriteByte(1), nullptr);
  EXPECT_EQ(sink.calls, 0);  // held in the buffer until it is full
  EXPECT_EQ(w.WriteByte(2), nullptr);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.got.size(), 4096u);
  EXPECT_EQ(errText(w.WriteBytes(std::string(5000, 'x'))), "disk full");
  // The error sticks: nothing more reaches the sink.
  EXPECT_EQ(errText(w.WriteByte(3)), "disk full");
  EXPECT_EQ(errText(w.Flush()), "disk full");
  EXPECT_EQ(sink.got, std::string(4096, '\x01') + "\x02");
}
