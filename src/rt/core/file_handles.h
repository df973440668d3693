// Core file handles: open operating-system files as language values, and the
// builtins over them ("open", "close!", "read-line", "write!", "flush!",
// "read-bytes", "file-exists?", "delete-file", "mkdir") with the three
// standard-stream vars "*in*", "*out*" and "*err*".
//
// A handle is a boxed host object (type object "go.*rt.IOHandle") holding an
// IOHandle: the open file and, once the first buffered read made it, the one
// buffered reader every buffered read of the handle goes through. There is
// no write buffer: writes go straight to the descriptor.
//
// Operating-system failures are path errors: "<op> <name>: <reason>", where
// op is "open", "close", "read", "write", "sync", "stat", "remove" or
// "mkdir" and the reason is the system's own text ("no such file or
// directory"); a file used after close gives the reason "file already
// closed".
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "rt/byte_stream.h"
#include "vm/data/host_type.h"
#include "vm/data/value.h"

namespace qk::rt {

// An open operating-system file: a descriptor and the name it was opened
// under (host type "*os.File"); a byte source, sink and closeable resource.
//
// Closing never races a read or write in progress on another thread: each
// operation holds a use of the file while it runs, and the descriptor is
// released only once the file is closed and no use remains, so a descriptor
// number is never reused under a running call. Writes hold the write lock
// for their whole text, so concurrent writes never interleave.
class HostFile final : public ByteStream {
 public:
  // `owned`: the descriptor is closed when the file becomes unreachable
  // without having been closed (not for the standard streams).
  HostFile(int fd, std::string_view name, bool owned);

  int Fd() const { return fd_; }
  std::string_view Name() const { return name_; }

  // One read into buf of at most n bytes: the count read (0 at the end),
  // or -1 with err set (EBADF once the file is closed).
  ssize_t Read(char* buf, size_t n, int& err);
  // The same with the failure as the path error of "read".
  ssize_t ReadSome(char* buf, size_t n, Error*& err) override;
  // Writes all of text (continuing after short writes): the path error of
  // "write" or null.
  Error* Write(std::string_view text) override;
  // Commits the file's data to storage: the path error of "sync" or null.
  Error* Sync();
  // Closes the file (once): the path error of "close" or null.
  Error* Close() override;

  HostFile* AsHostFile() override { return this; }

  // A use of the descriptor for a call made outside this class (false once
  // the file is closed); every successful Acquire is paired with Release.
  bool Acquire();
  void Release();

  static const vm::HostType* hostType();
  static const vm::HostType* hostPtrType();

 private:
  const int fd_;
  const char* name_;  // collector text
  std::mutex mu_;     // guards closed_, released_, users_
  std::mutex writeMu_;  // held for the whole text of one write
  bool closed_ = false;
  bool released_ = false;  // the descriptor itself has been closed
  int users_ = 0;
};

// A buffered reader over a byte source (host type "*bufio.Reader"), 4096
// bytes unless asked for more. Its operations lock the reader, so two
// threads that share one never corrupt it (their reads simply take turns).
class BufReader final : public ByteStream {
 public:
  static constexpr size_t kSize = 4096;
  explicit BufReader(ByteStream* src, size_t size = kSize);

  // Appends to out everything up to and including the next delim. False
  // when the input ended (or a read failed) before a delim: out then holds
  // what was read so far, and err (when given) the read's failure, if any.
  bool ReadString(char delim, std::string& out, Error** err = nullptr);
  // Buffered bytes first; a read at least as large as the buffer, with
  // nothing buffered, goes straight to the source.
  ssize_t ReadSome(char* buf, size_t n, Error*& err) override;
  // Moves the bytes buffered now into out (none read from the source).
  void TakeBuffered(std::string& out);

  size_t Size() const { return size_; }
  ByteStream* Source() const { return src_; }
  BufReader* AsBufReader() override { return this; }

  static const vm::HostType* hostType();
  static const vm::HostType* hostPtrType();

 private:
  bool fill(Error** err);

  ByteStream* src_;
  char* buf_;  // size_ bytes of collector memory
  size_t size_;
  size_t r_ = 0, w_ = 0;
  std::mutex mu_;
};

// An open file as a language value (host type "*rt.IOHandle").
struct IOHandle {
  HostFile* File;
  std::atomic<BufReader*> reader{nullptr};

  // The buffered reader, made on the first call.
  BufReader* Reader();
  // Closes File; "invalid argument" for a handle without one.
  Error* Close();
  // "#<IOHandle name>".
  std::string_view String() const;

  static const vm::HostType* hostType();
  static const vm::HostType* hostPtrType();
};

IOHandle* NewIOHandle(HostFile* f);
// The boxed language value of a handle.
vm::Value boxIOHandle(IOHandle* h);

// The handle a language value stands for: a boxed handle itself, or a new
// handle over a boxed open file; otherwise "expected IOHandle, got %T" (a
// boxed host object: its host type's name) or "expected IOHandle, got %s"
// (any other value: its type object's name).
Error* getIOHandle(vm::Value v, IOHandle*& out);

}  // namespace qk::rt
