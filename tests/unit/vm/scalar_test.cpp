// UUIDs, instants and channels.
#include <gtest/gtest.h>

#include "vm/ref/chan.h"
#include "vm/engine/error_recovery.h"
#include "vm/data/ex_info.h"
#include "vm/data/lang_errors.h"
#include "vm/data/hash.h"
#include "vm/data/host_type.h"
#include "vm/data/instant.h"
#include "base/thread.h"
#include "vm/data/types.h"
#include "vm/data/uuid.h"

using namespace qk::vm;

// Short groups are padded with zeros on the left and letters are lowered, so "123-4-5-6-7" becomes
// the full 8-4-4-4-12 form. Rejected text gives a null pointer, not an error.
TEST(UUID, Parsing) {
  struct Case {
    const char* text;
    const char* want;  // null: no UUID
  };
  const Case cases[] = {
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"123-4-5-6-7", "00000123-0004-0005-0006-000000000007"},
      {"1-2-3-12345-5", "00000001-0002-0003-2345-000000000005"},  // a long fourth group keeps its last four
      {"123456789-2-3-4-5", nullptr},                              // a long first group
      {"1-2-3-4-1234567890123", nullptr},                          // a long last group
      {"1-2-3-4", nullptr},                                        // four groups
      {"1-2-3-4-5-6", nullptr},                                    // six groups
      {"1-2-g-4-5", nullptr},
      {"1--3-4-5", nullptr},
      {"1-2-3-4-", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    UUID* u = ParseUUID(c.text);
    if (!c.want) {
      EXPECT_EQ(u, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(u, nullptr) << c.text;
    EXPECT_EQ(u->Val(), c.want);
    EXPECT_EQ(Value(u).String(), std::string("#uuid \"") + c.want + "\"");
  }
  Value a = ParseUUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  Value b = ParseUUID("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  // Case is gone after parsing, so both spellings are equal and must hash alike to serve as one
  // map key. The hash is that of the lower-case text.
  EXPECT_TRUE(valueEquiv(a, b));
  EXPECT_EQ(hashValue(a), hashValue(b));
  EXPECT_EQ(hashValue(a), hashString("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  EXPECT_FALSE(valueEquiv(a, ParseUUID("0-0-0-0-0")));
}

TEST(Instant, ParseAndPrint) {
  struct Case {
    const char* text;
    const char* want;  // null: rejected
  };
  // Accepted text is converted to UTC and cut to whole milliseconds, and trailing zeros of the
  // fraction are not printed. For example 23:30 at -01:00 on 1 January becomes 00:30 on 2 January,
  // and .0009 is less than one millisecond and vanishes. Seconds, a capital T and a zone are
  // required.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.123456Z", "2024-01-02T03:04:05.123Z"},
      {"2024-01-02T03:04:05.100Z", "2024-01-02T03:04:05.1Z"},
      {"2024-01-02T03:04:05,120Z", "2024-01-02T03:04:05.12Z"},
      {"2024-01-02T03:04:05.0009Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T05:04:05+02:00", "2024-01-02T03:04:05Z"},
      {"2024-01-01T23:30:00-01:00", "2024-01-02T00:30:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"2024-01-02t03:04:05Z", nullptr},
      {"2024-01-02T03:04:05z", nullptr},
      {"2024-01-02T03:04Z", nullptr},
      {"2024-02-30T00:00:00Z", nullptr},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-01-02T24:00:00Z", nullptr},
      {"2024-01-02T03:04:60Z", nullptr},
      {"2024-13-02T03:04:05Z", nullptr},
      {"2024-01-02T03:04:05.Z", nullptr},
      {"2024-01-02T03:04:05", nullptr},
      {"2024-01-02T03:04:05+0200", nullptr},
      {"2024-01-02T03:04:05Z ", nullptr},
      // Offsets that carry the moment out of the years 0..9999 would print a
      // form that does not read back.
      {"9999-12-31T23:00:00-05:00", nullptr},
      {"0000-01-01T00:30:00+01:00", nullptr},
  };
  for (const Case& c : cases) {
    Instant* t = ParseInstant(c.text);
    if (!c.want) {
      EXPECT_EQ(t, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(t, nullptr) << c.text;
    EXPECT_EQ(t->Val(), c.want) << c.text;
    EXPECT_EQ(Value(t).String(), std::string("#inst \"") + c.want + "\"");
    // Every printed form reads back as the same instant.
    Instant* back = ParseInstant(t->Val());
    ASSERT_NE(back, nullptr) << t->Val();
    EXPECT_EQ(back->ms, t->ms);
  }
  // The same moment written in two zones. The offset is not part of the value, so equality and
  // hash agree.
  Value a = ParseInstant("2024-01-02T05:04:05+02:00"), b = ParseInstant("2024-01-02T03:04:05Z");
  EXPECT_TRUE(valueEquiv(a, b));
  EXPECT_EQ(hashValue(a), hashValue(b));
  // The hash is taken over the signed millisecond count reinterpreted as unsigned 64 bits, so
  // moments before 1970 need no special case.
  EXPECT_EQ(hashValue(NewInstantFromMillis(-1)), hashUint64(static_cast<uint64_t>(-1)));
  // The extremes of the millisecond range print without overflow.
  EXPECT_EQ(NewInstantFromMillis(INT64_MIN)->Val(), "-292275055-05-16T16:47:04.192Z");
  // Unlike ParseInstant, construction from milliseconds sets no limit on the year, so printing
  // must cope with years of more than four digits and with negative ones.
  EXPECT_EQ(NewInstantFromMillis(INT64_MAX)->Val(), "292278994-08-17T07:12:55.807Z");
  // The nanoseconds count forward from the second below, even for negative instants. INT64_MIN
  // ends in 808, so rounding down to a whole second leaves 1000 - 808 = 192 ms.
  EXPECT_EQ(NewInstantFromMillis(INT64_MIN)->Time().nanos, 192000000);
}

TEST(Instant, BoxHostTimes) {
  auto box = [](int64_t secs, int32_t nanos, int32_t offset) {
    // This lives only until the lambda returns, so Box has to read what it needs during the call.
    HostTime t{secs, nanos, offset};
    return InstantType->Box(HostValue::ofPtr(&t, &hostTimeType));
  };
  // The seconds already count in UTC, so the offset of 7200 does not shift the result, and
  // 987654321 ns is cut to .987.
  Result r = box(1704164645, 987654321, 7200);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.val.String(), "#inst \"2024-01-02T03:04:05.987Z\"");
  // Truncation goes to the millisecond at or before the moment.
  EXPECT_EQ(box(-1, 999999999, 0).val.String(), "#inst \"1969-12-31T23:59:59.999Z\"");

  // Year 10000 (253402300800 is 10000-01-01T00:00:00Z).
  r = box(253402300800, 0, 0);
  // Box reports a year outside the printable range as an error that names the year, where
  // ParseInstant returns null.
  ASSERT_NE(r.err, nullptr);
  EXPECT_NE(r.err->Text().find("10000"), std::string::npos) << r.err->Text();
  // Local 9999-12-31T23:00 at -05:00 is already year 10000 in UTC.
  r = box(253402300800 + 4 * 3600, 0, -5 * 3600);
  // The input is 04:00 UTC on the first day of year 10000. The range check must use the UTC year,
  // since the local year 9999 would pass.
  ASSERT_NE(r.err, nullptr);
  r = box(-62167219200 - 1, 0, 0);  // one second before year 0
  ASSERT_NE(r.err, nullptr);
  EXPECT_NE(r.err->Text().find("-1"), std::string::npos) << r.err->Text();

  HostValue u = ParseInstant("2024-01-02T03:04:05.5Z")->Unbox();
  // The pointer in a HostValue is untyped; its type has to be checked before the cast below.
  ASSERT_EQ(u.type, &hostTimeType);
  auto* ht = static_cast<HostTime*>(u.ptr);
  EXPECT_EQ(ht->unixSeconds, 1704164645);
  EXPECT_EQ(ht->nanos, 500000000);
  EXPECT_EQ(ht->offsetSeconds, 0);
}

TEST(Chan, PutTakeClose) {
  Chan* c = NewChan();
  std::string printed = Value(c).String();
  // The address changes from run to run, so only the text around it is checked.
  EXPECT_EQ(printed.rfind("<chan 0x", 0), 0u) << printed;
  EXPECT_EQ(printed.back(), '>');
  EXPECT_EQ(c->Unbox().obj, c);

  // The channel has no buffer, so a put needs a taker. The puts run on another thread because this
  // one does the taking.
  spawnThread([c] {
    for (int i = 1; i <= 3; i++) c->Put(MakeInt(i));
    c->Close();
  });
  Value v;
  for (int i = 1; i <= 3; i++) {
    ASSERT_TRUE(c->Take(v));
    EXPECT_EQ(v.asInt(), i);
  }
  // Take returns false only after the three values have been received, although the channel may
  // have been closed before this call.
  EXPECT_FALSE(c->Take(v));
  EXPECT_TRUE(c->Closed());
  // Close and Put have no error result and raise when misused. guardHostFaults turns that fault
  // into a Result whose text can be compared.
  Result r = guardHostFaults([&]() -> Result {
    c->Close();
    return NIL;
  });
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Text(), "close of closed channel");
  r = guardHostFaults([&]() -> Result {
    c->Put(MakeInt(1));
    return NIL;
  });
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Text(), "send on closed channel");

  // A buffered channel takes puts up to its capacity without a taker.
  Chan* b = NewChan(2);
  b->Put(MakeInt(1));
  b->Put(MakeInt(2));
  // Closing does not discard what is buffered: 1 and 2 can still be taken, and only the third Take
  // reports the end.
  b->Close();
  ASSERT_TRUE(b->Take(v));
  EXPECT_EQ(v.asInt(), 1);
  ASSERT_TRUE(b->Take(v));
  EXPECT_FALSE(b->Take(v));
}

namespace {
// A host channel of plain integers that yields its list and is then closed.
struct ListHostChannel final : HostChannel {
  std::vector<int64_t> items;
  size_t next = 0;
  // The caller provides the storage and the channel's element type says what is written there: an
  // int64_t here, a string_view in the channel further down. False means the end, and the storage
  // is then left untouched.
  bool Receive(void* storage) override {
    if (next == items.size()) return false;
    *static_cast<int64_t*>(storage) = items[next++];
    return true;
  }
};
const HostType hostInt64ChanType{
    .fullName = "chan int", .kind = HostKind::Chan, .size = sizeof(void*), .elem = &hostIntType};
}  // namespace

TEST(Chan, BoxForwardsAHostChannel) {
  // Static, so that the object stays valid however long the forwarding goes on reading through the
  // pointer given to Box.
  static ListHostChannel host;
  host.items = {1, 2};
  Result r = ChanType->Box(HostValue::ofPtr(&host, &hostInt64ChanType));
  ASSERT_EQ(r.err, nullptr);
  ASSERT_TRUE(r.val.is<Chan>());
  Chan* c = r.val.as<Chan>();
  Value v;
  ASSERT_TRUE(c->Take(v));
  EXPECT_EQ(v.String(), "1");
  ASSERT_TRUE(c->Take(v));
  EXPECT_EQ(v.String(), "2");
  EXPECT_FALSE(c->Take(v));
  // The end of the host channel closes the boxed one.
  EXPECT_TRUE(c->Closed());

  // An element that does not convert arrives as its error, never as a value
  // standing in for it.
  struct TextHostChannel final : HostChannel {
    int left = 1;
    bool Receive(void* storage) override {
      // Yields exactly one element: the first call sees 1 and delivers, the second sees 0 and
      // ends.
      if (left-- == 0) return false;
      *static_cast<std::string_view*>(storage) = "x";
      return true;
    }
  };
  static TextHostChannel texts;
  // A named string type, which the conversion refuses, in contrast to the plain integers above.
  static const HostType nameType{.fullName = "main.Name", .bareName = "Name", .kind = HostKind::String,
                                 .size = sizeof(std::string_view)};
  static const HostType nameChanType{
      .fullName = "chan main.Name", .kind = HostKind::Chan, .size = sizeof(void*), .elem = &nameType};
  r = ChanType->Box(HostValue::ofPtr(&texts, &nameChanType));
  ASSERT_EQ(r.err, nullptr);
  ASSERT_TRUE(r.val.as<Chan>()->Take(v));
  ASSERT_TRUE(v.is<ExInfo>()) << v.String();
  EXPECT_NE(std::string(v.as<ExInfo>()->Message()).find("can't be boxed as"), std::string::npos)
      << v.as<ExInfo>()->Message();
  // The element that failed to convert takes one place in the stream, and the end follows as
  // usual.
  EXPECT_FALSE(r.val.as<Chan>()->Take(v));

  // A value that is no channel fails in Box itself with a typed error, while a bad element shows
  // up only when it is taken.
  Result bad = ChanType->Box(HostValue::ofInt(3));
  auto* te = asTypeError(bad.err);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->message, "is not a channel");
  EXPECT_EQ(te->expected, ChanType);
  EXPECT_TRUE(bad.val.isNil());
}
