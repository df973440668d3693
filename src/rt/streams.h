// The io streams: a reader (QKReader), a writer (QKWriter) and an in-memory
// byte buffer (QKBuffer), the coercion of language values to readers and
// writers, and the lazy sequence of a reader's lines. The io namespace is
// built on these; so are the other namespaces that hand streams to the
// language (HTTP bodies, socket connections, process pipes).
//
// As language values the three are boxed host objects ("go.*rt.QKReader",
// "go.*rt.QKWriter", "go.*rt.QKBuffer") whose texts are "#<io/reader>",
// "#<io/writer>" and "#<io/buffer N bytes>".
//
// Buffering: a reader reads through a 4096-byte buffered layer made on its
// first read, unless its source already is a buffered reader of at least
// that size (a core file handle's reader), which then serves as the layer,
// so the handle's line reads and the stream share one buffer. A writer
// writes straight to its sink; its buffered layer exists only when asked for
// (Buffered), and only a flush or close empties it.
//
// A stream owns its closer: closing the stream closes it. Streams over a
// handle or a buffer have none, so closing them leaves those usable.
// Streams are for one thread at a time; the buffered layers and buffers lock
// themselves, so misuse from two threads never corrupts memory.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "rt/byte_stream.h"
#include "rt/core/file_handles.h"
#include "vm/data/host_type.h"
#include "vm/data/value.h"
#include "vm/engine/protocol.h"

namespace qk::rt {

// A buffered writer over a byte sink (host type "*bufio.Writer").
class BufWriter final : public ByteStream {
 public:
  static constexpr size_t kSize = 4096;
  explicit BufWriter(ByteStream* dst, size_t size = kSize);

  // Buffers data, writing full buffers (and large writes) to the sink.
  Error* Write(std::string_view data) override;
  // Writes out what is buffered.
  Error* Flush();
  size_t Size() const { return size_; }
  BufWriter* AsBufWriter() override { return this; }

  static const vm::HostType* hostType();
  static const vm::HostType* hostPtrType();

 private:
  Error* flushLocked();

  ByteStream* dst_;
  char* buf_;
  size_t size_;
  size_t n_ = 0;
  std::mutex mu_;
};

// A growable byte buffer: bytes are appended at its end and read from its
// front; it holds the unread bytes (host type "*rt.QKBuffer").
class QKBuffer final : public ByteStream {
 public:
  QKBuffer() : ByteStream(kSource | kSink) {}

  // Moves unread bytes into buf; with none left the buffer is reset and the
  // read reports the end of input.
  ssize_t ReadSome(char* buf, size_t n, Error*& err) override;
  Error* Write(std::string_view data) override;
  // The count of unread bytes, and a copy of them (not consumed).
  size_t Len();
  std::string Bytes();
  // "#<io/buffer N bytes>".
  std::string_view String();
  int64_t LenMethod() { return static_cast<int64_t>(Len()); }

  static const vm::HostType* hostType();
  static const vm::HostType* hostPtrType();

 private:
  char* buf_ = nullptr;  // collector memory
  size_t cap_ = 0, r_ = 0, w_ = 0;
  std::mutex mu_;
};

// A source over fixed text (host type "*strings.Reader").
class TextSource final : public ByteStream {
 public:
  explicit TextSource(std::string_view text) : ByteStream(kSource), text_(text) {}
  ssize_t ReadSome(char* buf, size_t n, Error*& err) override;

  static const vm::HostType* hostType();
  static const vm::HostType* hostPtrType();

 private:
  std::string_view text_;  // collector text
  size_t at_ = 0;
  std::mutex mu_;
};

// A stream reader (host type "*rt.QKReader").
class QKReader : public vm::GcObject {
 public:
  // raw must be a source; closer may be null.
  QKReader(ByteStream* raw, ByteStream* closer) : raw(raw), closer(closer) {}

  // The buffered layer, made on first use.
  BufReader* Buffered();
  // Reads through the buffered layer.
  ssize_t Read(char* buf, size_t n, Error*& err) { return Buffered()->ReadSome(buf, n, err); }
  // Closes the closer; without one, does nothing.
  Error* Close();
  std::string_view String() { return "#<io/reader>"; }

  static const vm::HostType* hostType();
  static const vm::HostType* hostPtrType();

  ByteStream* const raw;
  std::atomic<BufReader*> br{nullptr};
  ByteStream* const closer;
};

// A stream writer (host type "*rt.QKWriter").
class QKWriter : public vm::GcObject {
 public:
  // raw must be a sink; closer may be null.
  QKWriter(ByteStream* raw, ByteStream* closer) : raw(raw), closer(closer) {}

  // The buffered layer, made on the first request.
  BufWriter* Buffered();
  // Straight to the sink, never through the buffered layer.
  Error* Write(std::string_view data) { return raw->Write(data); }
  // Flushes the buffered layer when there is one.
  Error* Flush();
  // Flushes the buffered layer (a failure is reported only when closing
  // succeeds), then closes the closer.
  Error* Close();
  std::string_view String() { return "#<io/writer>"; }

  static const vm::HostType* hostType();
  static const vm::HostType* hostPtrType();

  ByteStream* const raw;
  std::atomic<BufWriter*> bw{nullptr};
  ByteStream* const closer;
};

vm::Value boxReader(QKReader* r);
vm::Value boxWriter(QKWriter* w);
vm::Value boxBuffer(QKBuffer* b);
// The stream a boxed value holds, or null.
QKReader* readerOf(vm::Value v);
QKWriter* writerOf(vm::Value v);
QKBuffer* bufferOf(vm::Value v);

// The io protocols "io/IReadable" (method make-reader) and "io/IWritable"
// (make-writer); null until the io namespace makes them.
extern std::atomic<vm::Protocol*> ReadableProto;
extern std::atomic<vm::Protocol*> WritableProto;

// A value as a reader or writer: the protocol's function first when the
// value's type implements it (its result coerced by the built-in rules, the
// protocol not consulted again), otherwise the built-in rules: the stream
// itself, a buffer, a core file handle, another boxed byte source or sink, a
// path. `opened` (when given) tells whether the coercion opened a resource
// of its own (a path's file, a stream the protocol made), which the caller
// then closes when done with it.
Error* coerceReader(vm::Value v, QKReader*& out, bool* opened = nullptr);
Error* coerceWriter(vm::Value v, QKWriter*& out, bool* opened = nullptr);
Error* coerceReaderBuiltin(vm::Value v, QKReader*& out, bool* opened = nullptr);
Error* coerceWriterBuiltin(vm::Value v, QKWriter*& out, bool* opened = nullptr);

// Opening a path: for reading only, or for writing (created 0644 when
// missing, emptied when present). The error is the path error of "open".
Error* openPathReader(std::string_view path, QKReader*& out);
Error* openPathWriter(std::string_view path, QKWriter*& out);

// A lazy sequence of the reader's lines, each without its trailing "\r" and
// "\n" characters; read one line per realised cell, ending quietly at the
// end of input or a read failure. When closeAtEnd is given it is closed
// once the lines end.
vm::Object* makeLineSeq(BufReader* br, QKReader* closeAtEnd = nullptr);

// Reading a URL: an HTTP GET of the text, answered with a reader over the
// response body whose closer is the body. The HTTP client installs the
// opener; until then reading a URL fails with a clear error.
using URLOpener = Error* (*)(std::string_view url, QKReader*& out);
void setURLOpener(URLOpener opener);
Error* openURLReader(std::string_view url, QKReader*& out);

}  // namespace qk::rt
