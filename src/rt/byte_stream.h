// The roles a host object plays in the io streams: a byte source (read into
// a buffer: a count, the end of input, or a failure), a byte sink (write
// bytes) and a closeable resource. Files, buffered readers and writers,
// buffers, text readers, socket connections and response bodies derive from
// ByteStream and say which roles they play; a boxed host object counts as a
// stream when its host type is one of those (streamOfBoxed).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/gc.h"
#include "vm/data/host_type.h"
#include "vm/data/value.h"

namespace qk::rt {

class BufReader;
class BufWriter;
class HostFile;

class ByteStream : public vm::GcObject {
 public:
  enum Role : uint8_t { kSource = 1, kSink = 2, kCloser = 4 };
  explicit ByteStream(uint8_t roles) : roles_(roles) {}
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  bool IsSource() const { return roles_ & kSource; }
  bool IsSink() const { return roles_ & kSink; }
  bool IsCloser() const { return roles_ & kCloser; }

  // Reads at most n bytes (n > 0) into buf: the count read, 0 at the end of
  // the input, or -1 with err set when the read failed.
  virtual ssize_t ReadSome(char* buf, size_t n, Error*& err);
  // Writes all of data: the write's error or null.
  virtual Error* Write(std::string_view data);
  // Releases the resource: the close's error or null.
  virtual Error* Close();

  // Kind tests without dynamic_cast: this stream as a buffered reader, a
  // buffered writer or an open file, or null.
  virtual BufReader* AsBufReader() { return nullptr; }
  virtual BufWriter* AsBufWriter() { return nullptr; }
  virtual HostFile* AsHostFile() { return nullptr; }

 private:
  uint8_t roles_;
};

// Makes boxed values of the host pointer type ptrType count as streams; cast
// turns the boxed pointer into its ByteStream. For the host objects that
// other namespaces add (socket connections, response bodies); the file and
// stream types of this layer are known already.
void registerStreamHostType(const vm::HostType* ptrType, ByteStream* (*cast)(void*));
template <class T>
void registerStreamHostType() {
  registerStreamHostType(T::hostPtrType(), [](void* p) -> ByteStream* { return static_cast<T*>(p); });
}

// The stream a boxed host value holds, or null when it holds none.
ByteStream* streamOfBoxed(vm::Value v);

}  // namespace qk::rt
