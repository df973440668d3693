// File handles under concurrent use: whole writes, closing while a read
// waits, and turning boxed values into handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "rt/core/file_handles.h"
#include "vm/host/boxed.h"
#include "vm/data/string.h"
#include "base/thread.h"

namespace qk::rt {
namespace {

using vm::Value;

// Through a pipe, where a write longer than the pipe's atomic size may be
// cut short and the rest written by a second call.
TEST(IOHandle, ConcurrentWritesNeverInterleave) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto* file = vm::gcNew<HostFile>(p[1], "pipe", true);
  constexpr int kThreads = 4, kLines = 100, kWidth = 20000;
  std::atomic<int> done{0};
  for (int t = 0; t < kThreads; ++t) {
    vm::spawnThread([file, t, &done] {
      std::string line(kWidth, static_cast<char>('a' + t));
      line += '\n';
      for (int i = 0; i < kLines; ++i) EXPECT_EQ(file->Write(line), nullptr);
      done++;
    });
  }
  std::string text;
  char buf[1000];  // a slow reader: small reads keep the writers waiting
  const size_t total = static_cast<size_t>(kThreads * kLines * (kWidth + 1));
  // Once every writer is done, what is left is read without waiting, so that
  // bytes lost by a write fail the test instead of leaving the read blocked.
  bool draining = false;
  while (text.size() < total) {
    if (!draining && done == kThreads) {
      draining = true;
      ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
    }
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) break;
    ASSERT_GT(n, 0);
    text.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(file->Close(), nullptr);
  ::close(p[0]);
  ASSERT_EQ(text.size(), total);
  for (size_t at = 0; at < text.size(); at += kWidth + 1)
    ASSERT_EQ(text.find_first_not_of(text[at], at), at + kWidth) << "a line mixed at offset " << at;
}

TEST(IOHandle, CloseDuringAReadReleasesTheDescriptorAfterIt) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto* file = vm::gcNew<HostFile>(p[0], "pipe", true);
  std::atomic<int> got{-2};
  std::atomic<bool> started{false};
  vm::spawnThread([file, &got, &started] {
    char buf[8];
    int err;
    started = true;
    got = static_cast<int>(file->Read(buf, sizeof buf, err));
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the waiting read
  EXPECT_EQ(file->Close(), nullptr);
  // The waiting read still owns the descriptor: it can't have been reused.
  EXPECT_NE(::fcntl(p[0], F_GETFD), -1);
  ASSERT_EQ(::write(p[1], "hi", 2), 2);
  while (got == -2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(got, 2);
  EXPECT_EQ(::fcntl(p[0], F_GETFD), -1) << "released once the read ended";
  EXPECT_EQ(file->Close()->Text(), "close pipe: file already closed");
  char buf[1];
  int err = 0;
  EXPECT_EQ(file->Read(buf, 1, err), -1);
  ::close(p[1]);
}

TEST(IOHandle, HandlesFromValues) {
  IOHandle* h = NewIOHandle(vm::gcNew<HostFile>(1, "/dev/stdout", false));
  Value boxed = boxIOHandle(h);
  IOHandle* got = nullptr;
  ASSERT_EQ(getIOHandle(boxed, got), nullptr);
  EXPECT_EQ(got, h);

  Value file = boxed->ValueAt(vm::NewString("File"));
  ASSERT_TRUE(file.is<vm::Boxed>());
  EXPECT_EQ(file.Type()->Name(), "go.*os.File");
  IOHandle* a = nullptr;
  IOHandle* b = nullptr;
  ASSERT_EQ(getIOHandle(file, a), nullptr);
  ASSERT_EQ(getIOHandle(file, b), nullptr);
  EXPECT_EQ(a->File, h->File);
  EXPECT_NE(a, b) << "a boxed file gives a fresh handle every time";
  EXPECT_NE(a->Reader(), h->Reader());

  Value reader = boxed->ValueAt(vm::NewString("reader"));
  EXPECT_TRUE(reader.isNil()) << "the reader is not an exposed field";
  IOHandle* none = nullptr;
  EXPECT_EQ(getIOHandle(Value(vm::NewBoxed(vm::HostValue::ofPtr(h->Reader(), BufReader::hostPtrType()))), none)->Text(),
            "expected IOHandle, got *bufio.Reader");
  EXPECT_EQ(getIOHandle(vm::MakeInt(3), none)->Text(), "expected IOHandle, got quenk.lang.Int");
}

}  // namespace
}  // namespace qk::rt
