/*
 * Turns language values into byte readers and writers and supplies the buffers that sit between
 * them and the streams below. A boxed value is recognised by its host type and, unless it already
 * is a reader or writer, wrapped in a QKReader or QKWriter: raw moves the bytes, and closer, which
 * may be null, decides what a close reaches. Coercion asks the io protocol first and falls back on
 * the built-in rules. Buffered layers are made on demand and published by one compare-and-swap.
 * Further stream types and the URL opener are installed at run time, and must be in place before
 * the calls that rely on them.
 */
#include "rt/streams.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/syserror.h"
#include "rt/builtin_util.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/string.h"
#include "vm/engine/native_fn.h"
#include "vm/host/boxed.h"
#include "vm/host/host_func.h"

namespace qk::rt {

// ---- ByteStream ----

// A role a stream does not play is never asked of it; should that happen,
// the call fails instead of doing anything.
ssize_t ByteStream::ReadSome(char*, size_t, Error*& err) {
  err = errors::New("stream is not readable");
  return -1;
}
Error* ByteStream::Write(std::string_view) { return errors::New("stream is not writable"); }
// A stream with nothing to release closes successfully, so callers may close without asking first.
Error* ByteStream::Close() { return nullptr; }

namespace {

// Pairs a host pointer type with the function that turns its untyped pointer into a ByteStream.
// The cast has to go through the concrete class, because the base part need not sit at the
// object's own address.
struct StreamHostType {
  const vm::HostType* type;
  ByteStream* (*cast)(void*);
};

std::mutex streamTypesMu;
// Built on first use and never destroyed. Callers hold streamTypesMu for as long as they use the
// reference.
vm::GcVector<StreamHostType>& streamTypes() {
  static auto* v = new (vm::gcAllocRoot(sizeof(vm::GcVector<StreamHostType>))) vm::GcVector<StreamHostType>();
  return *v;
}

template <class T>
T* boxedPtr(Value v) {
  if (!v.is<vm::Boxed>()) return nullptr;
  const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
  // Types are compared by address, which works because hostPtrType returns the same static object
  // on each call. The match is exact, so the static_cast below gets back the type that was boxed;
  // a null pointer counts as no match.
  if (h.k != vm::HostValue::K::Ptr || !h.ptr || h.type != T::hostPtrType()) return nullptr;
  return static_cast<T*>(h.ptr);
}

}  // namespace

void registerStreamHostType(const vm::HostType* ptrType, ByteStream* (*cast)(void*)) {
  std::lock_guard<std::mutex> g(streamTypesMu);
  // The first registration of a type wins; a repeated one is ignored, cast function included.
  for (auto& e : streamTypes())
    if (e.type == ptrType) return;
  streamTypes().push_back({ptrType, cast});
}

ByteStream* streamOfBoxed(Value v) {
  if (!v.is<vm::Boxed>()) return nullptr;
  const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
  if (h.k != vm::HostValue::K::Ptr || !h.ptr) return nullptr;
  // Each branch casts to the concrete class and lets the return convert to ByteStream; casting the
  // void pointer straight to the base could give a wrong address. The types known here are tested
  // first and need no lock.
  if (h.type == HostFile::hostPtrType()) return static_cast<HostFile*>(h.ptr);
  if (h.type == BufReader::hostPtrType()) return static_cast<BufReader*>(h.ptr);
  if (h.type == BufWriter::hostPtrType()) return static_cast<BufWriter*>(h.ptr);
  if (h.type == QKBuffer::hostPtrType()) return static_cast<QKBuffer*>(h.ptr);
  if (h.type == TextSource::hostPtrType()) return static_cast<TextSource*>(h.ptr);
  // The registered cast runs with this lock held, so it must not register a type or look up a
  // stream itself: the mutex is not recursive.
  std::lock_guard<std::mutex> g(streamTypesMu);
  for (auto& e : streamTypes())
    if (e.type == h.type) return e.cast(h.ptr);
  return nullptr;
}

// ---- BufWriter ----

BufWriter::BufWriter(ByteStream* dst, size_t size)
    : ByteStream(kSink), dst_(dst), buf_(static_cast<char*>(vm::gcAllocAtomic(size))), size_(size) {}

// The caller holds mu_. The count goes back to zero even when the sink fails, so the bytes of a
// failed flush are dropped and not sent again by a later one.
Error* BufWriter::flushLocked() {
  if (n_ == 0) return nullptr;
  Error* e = dst_->Write(std::string_view(buf_, n_));
  n_ = 0;
  return e;
}

Error* BufWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> g(mu_);
  // Data that fills the buffer exactly is still only buffered. With 4096 bytes of room and 4000
  // used, a write of 96 stays here, while one of 100 first sends the 4000 and then buffers the
  // 100.
  if (n_ + data.size() <= size_) {
    std::memcpy(buf_ + n_, data.data(), data.size());
    n_ += data.size();
    return nullptr;
  }
  if (Error* e = flushLocked()) return e;
  // Older bytes have gone out by now, so the order is kept when data as large as the whole buffer
  // skips it.
  if (data.size() >= size_) return dst_->Write(data);
  std::memcpy(buf_, data.data(), data.size());
  n_ = data.size();
  return nullptr;
}

Error* BufWriter::Flush() {
  std::lock_guard<std::mutex> g(mu_);
  return flushLocked();
}

// ---- QKBuffer ----

ssize_t QKBuffer::ReadSome(char* buf, size_t n, Error*&) {
  if (n == 0) return 0;
  std::lock_guard<std::mutex> g(mu_);
  // Zero means the end of input only for now: a later Write makes the buffer readable again.
  // Resetting both positions lets that write reuse the storage from its start.
  if (r_ == w_) {
    r_ = w_ = 0;
    return 0;
  }
  size_t k = std::min(n, w_ - r_);
  std::memcpy(buf, buf_ + r_, k);
  r_ += k;
  return static_cast<ssize_t>(k);
}

Error* QKBuffer::Write(std::string_view data) {
  // Leaving early also keeps memcpy away from the null storage of a buffer never written to.
  if (data.empty()) return nullptr;
  std::lock_guard<std::mutex> g(mu_);
  // The unread bytes lie between r_ and w_, with r_ <= w_ <= cap_. With a capacity of 64, r_ 40
  // and w_ 60, ten more bytes do not fit behind w_, but the 20 unread ones move to the front and
  // w_ ends at 30. With r_ 0 the storage grows to 128 instead.
  if (w_ + data.size() > cap_) {
    size_t unread = w_ - r_;
    if (r_ > 0 && unread + data.size() <= cap_) {
      // Room enough once the read bytes are dropped.
      std::memmove(buf_, buf_ + r_, unread);
    } else {
      size_t cap = std::max(cap_ * 2, unread + data.size());
      // Small first writes start at 64 bytes: five bytes into an empty buffer ask for max(0, 5),
      // which is raised to 64.
      cap = std::max<size_t>(cap, 64);
      auto* nb = static_cast<char*>(vm::gcAllocAtomic(cap));
      if (unread) std::memcpy(nb, buf_ + r_, unread);
      buf_ = nb;
      cap_ = cap;
    }
    r_ = 0;
    w_ = unread;
  }
  std::memcpy(buf_ + w_, data.data(), data.size());
  w_ += data.size();
  return nullptr;
}

size_t QKBuffer::Len() {
  std::lock_guard<std::mutex> g(mu_);
  return w_ - r_;
}

std::string QKBuffer::Bytes() {
  std::lock_guard<std::mutex> g(mu_);
  // The storage is null until the first non-empty write, hence the empty literal.
  return std::string(buf_ ? buf_ + r_ : "", w_ - r_);
}

std::string_view QKBuffer::String() {
  // Len takes the lock itself, so mu_ must not be held here. The text is copied to collector
  // memory because the returned view outlives the local string.
  std::string s = "#<io/buffer " + std::to_string(Len()) + " bytes>";
  return {vm::gcStrdup(s), s.size()};
}

// ---- TextSource ----

ssize_t TextSource::ReadSome(char* buf, size_t n, Error*&) {
  std::lock_guard<std::mutex> g(mu_);
  // At the end of the text k is 0, which reports the end of input on this and later reads.
  size_t k = std::min(n, text_.size() - at_);
  if (k) std::memcpy(buf, text_.data() + at_, k);
  at_ += k;
  return static_cast<ssize_t>(k);
}

// ---- QKReader and QKWriter ----

BufReader* QKReader::Buffered() {
  BufReader* b = br.load(std::memory_order_acquire);
  if (b) return b;
  BufReader* own = raw->AsBufReader();
  // A source that already buffers enough is used directly; a second layer over it would read ahead
  // and hold bytes that its other users then miss.
  BufReader* made = own && own->Size() >= BufReader::kSize ? own : vm::gcNew<BufReader>(raw);
  // When another thread got there first, the exchange fails and loads that thread's layer into b,
  // so both callers return the same one and the layer made here is left to the collector.
  if (br.compare_exchange_strong(b, made, std::memory_order_acq_rel)) return made;
  return b;
}

Error* QKReader::Close() { return closer ? closer->Close() : nullptr; }

BufWriter* QKWriter::Buffered() {
  BufWriter* b = bw.load(std::memory_order_acquire);
  if (b) return b;
  // A buffered writer of the size wanted serves as it is.
  BufWriter* own = raw->AsBufWriter();
  BufWriter* made = own && own->Size() >= BufWriter::kSize ? own : vm::gcNew<BufWriter>(raw);
  // Settled as in QKReader::Buffered: the loser of a race returns the winner's layer, so no two
  // callers fill separate buffers over one sink.
  if (bw.compare_exchange_strong(b, made, std::memory_order_acq_rel)) return made;
  return b;
}

Error* QKWriter::Flush() {
  BufWriter* b = bw.load(std::memory_order_acquire);
  return b ? b->Flush() : nullptr;
}

Error* QKWriter::Close() {
  // The flush has to come first, since the closer is often the sink itself and could not take the
  // buffered bytes once closed. A failed flush does not stop the close.
  Error* flushErr = Flush();
  Error* closeErr = closer ? closer->Close() : nullptr;
  return closeErr ? closeErr : flushErr;
}

// ---- Host types ----

namespace {

template <class T>
void formatVia(std::string& out, const void* storage) {
  // The storage holds the object's pointer, not the object, hence the double indirection.
  out += (*static_cast<T* const*>(storage))->String();
}

std::span<const vm::HostMethod> readerMethods() {
  // Static because the returned span only refers to the array.
  static const vm::HostMethod ms[] = {
      vm::hostMethod<&QKReader::Buffered>("Buffered"),
      vm::hostMethod<&QKReader::Close>("Close"),
      vm::hostMethod<&QKReader::String>("String"),
  };
  return ms;
}

std::span<const vm::HostMethod> writerMethods() {
  static const vm::HostMethod ms[] = {
      vm::hostMethod<&QKWriter::Buffered>("Buffered"),
      vm::hostMethod<&QKWriter::Close>("Close"),
      vm::hostMethod<&QKWriter::Flush>("Flush"),
      vm::hostMethod<&QKWriter::String>("String"),
  };
  return ms;
}

std::span<const vm::HostMethod> bufferMethods() {
  static const vm::HostMethod ms[] = {
      vm::hostMethod<&QKBuffer::LenMethod>("Len"),
      vm::hostMethod<&QKBuffer::String>("String"),
  };
  return ms;
}

std::span<const vm::HostMethod> bufWriterMethods() {
  static const vm::HostMethod ms[] = {
      vm::hostMethod<&BufWriter::Flush>("Flush"),
  };
  return ms;
}

}  // namespace

// Defines both host type descriptors of a class as function-local statics, so each has one address
// for the whole run, which the type comparisons above depend on. The name must be a string
// literal: "*" is joined to it, turning "rt.QKReader" into "*rt.QKReader".
#define QK_STREAM_TYPES(T, full, bare, methodsFn, formatFn)                                                   \
  const vm::HostType* T::hostType() {                                                                          \
    static const vm::HostType t{.fullName = full, .bareName = bare, .kind = vm::HostKind::Struct,             \
                                .size = sizeof(T)};                                                            \
    return &t;                                                                                                 \
  }                                                                                                            \
  const vm::HostType* T::hostPtrType() {                                                                       \
    static const vm::HostType t{.fullName = "*" full, .bareName = "", .kind = vm::HostKind::Pointer,          \
                                .size = sizeof(void*), .elem = hostType(), .methods = methodsFn,             \
                                .format = formatFn};                                                           \
    return &t;                                                                                                 \
  }

QK_STREAM_TYPES(QKReader, "rt.QKReader", "QKReader", readerMethods, formatVia<QKReader>)
QK_STREAM_TYPES(QKWriter, "rt.QKWriter", "QKWriter", writerMethods, formatVia<QKWriter>)
QK_STREAM_TYPES(QKBuffer, "rt.QKBuffer", "QKBuffer", bufferMethods, formatVia<QKBuffer>)
QK_STREAM_TYPES(BufWriter, "bufio.Writer", "Writer", bufWriterMethods, nullptr)
QK_STREAM_TYPES(TextSource, "strings.Reader", "Reader", nullptr, nullptr)
#undef QK_STREAM_TYPES

Value boxReader(QKReader* r) { return Value(vm::NewBoxed(vm::HostValue::ofPtr(r, QKReader::hostPtrType()))); }
Value boxWriter(QKWriter* w) { return Value(vm::NewBoxed(vm::HostValue::ofPtr(w, QKWriter::hostPtrType()))); }
Value boxBuffer(QKBuffer* b) { return Value(vm::NewBoxed(vm::HostValue::ofPtr(b, QKBuffer::hostPtrType()))); }
QKReader* readerOf(Value v) { return boxedPtr<QKReader>(v); }
QKWriter* writerOf(Value v) { return boxedPtr<QKWriter>(v); }
QKBuffer* bufferOf(Value v) { return boxedPtr<QKBuffer>(v); }

// ---- Coercion ----

std::atomic<vm::Protocol*> ReadableProto{nullptr};
std::atomic<vm::Protocol*> WritableProto{nullptr};

namespace {

Error* openPath(std::string_view path, int flags, HostFile*& out) {
  // The system call would stop at a NUL byte and open a different, shorter name.
  if (path.find('\0') != std::string_view::npos) return errors::PathError("open", path, EINVAL);
  std::string p(path);
  int fd;
  // A signal can interrupt the open before it finishes, so it is tried again. O_CLOEXEC keeps the
  // descriptor from programs started by exec, and the mode matters only when O_CREAT makes the
  // file.
  do fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errors::PathError("open", path, errno);
  out = vm::gcNew<HostFile>(fd, path, true);
  return nullptr;
}

// The protocol step: whether the value's type implements the method, and if
// so the function's result.
bool viaProtocol(std::atomic<vm::Protocol*>& proto, const char* method, Value v, Result& out) {
  vm::Protocol* p = proto.load(std::memory_order_acquire);
  if (!p) return false;
  Value fn;
  if (!p->Lookup(vm::InternKeyword(method), v, fn)) return false;
  // A function that fails still counts as found: the result is true and the error travels in out.
  // On false, out is untouched.
  out = fn->Invoke(Args(&v, 1));
  return true;
}

}  // namespace

Error* openPathReader(std::string_view path, QKReader*& out) {
  HostFile* f;
  if (Error* e = openPath(path, O_RDONLY, f)) return e;
  // The file is both source and closer, so closing the reader closes the descriptor.
  out = vm::gcNew<QKReader>(f, f);
  return nullptr;
}

Error* openPathWriter(std::string_view path, QKWriter*& out) {
  HostFile* f;
  if (Error* e = openPath(path, O_WRONLY | O_CREAT | O_TRUNC, f)) return e;
  out = vm::gcNew<QKWriter>(f, f);
  return nullptr;
}

Error* coerceReaderBuiltin(Value v, QKReader*& out, bool* opened) {
  if (opened) *opened = false;
  if (QKReader* r = readerOf(v)) {
    out = r;
    return nullptr;
  }
  // Tested before the general stream case, which would match a buffer too, so that the closer is
  // certain to be null.
  if (QKBuffer* b = bufferOf(v)) {
    out = vm::gcNew<QKReader>(b, nullptr);
    return nullptr;
  }
  if (v.is<vm::Boxed>()) {
    if (IOHandle* h = boxedPtr<IOHandle>(v)) {
      // No closer: the handle stays open when this reader is closed.
      out = vm::gcNew<QKReader>(h->Reader(), nullptr);
      return nullptr;
    }
    if (ByteStream* s = streamOfBoxed(v); s && s->IsSource()) {
      out = vm::gcNew<QKReader>(s, s->IsCloser() ? s : nullptr);
      return nullptr;
    }
  }
  if (isString(v)) {
    if (Error* e = openPathReader(stringView(v), out)) return e;
    // Set only after the open succeeded; on failure it stays false and the caller has nothing to
    // close.
    if (opened) *opened = true;
    return nullptr;
  }
  return vm::Errorf("cannot coerce %s to reader", typeName(v));
}

Error* coerceWriterBuiltin(Value v, QKWriter*& out, bool* opened) {
  if (opened) *opened = false;
  if (QKWriter* w = writerOf(v)) {
    out = w;
    return nullptr;
  }
  if (QKBuffer* b = bufferOf(v)) {
    out = vm::gcNew<QKWriter>(b, nullptr);
    return nullptr;
  }
  if (v.is<vm::Boxed>()) {
    if (IOHandle* h = boxedPtr<IOHandle>(v)) {
      out = vm::gcNew<QKWriter>(h->File, nullptr);
      return nullptr;
    }
    if (ByteStream* s = streamOfBoxed(v); s && s->IsSink()) {
      out = vm::gcNew<QKWriter>(s, s->IsCloser() ? s : nullptr);
      return nullptr;
    }
  }
  if (isString(v)) {
    // The file is created or emptied right here, before anything is written.
    if (Error* e = openPathWriter(stringView(v), out)) return e;
    if (opened) *opened = true;
    return nullptr;
  }
  return vm::Errorf("cannot coerce %s to writer", typeName(v));
}

Error* coerceReader(Value v, QKReader*& out, bool* opened) {
  Result r(vm::NIL, nullptr);
  if (!viaProtocol(ReadableProto, "make-reader", v, r)) return coerceReaderBuiltin(v, out, opened);
  if (r.err) return r.err;
  if (opened) *opened = false;
  if (QKReader* made = readerOf(r.val)) {
    out = made;
    // A reader the protocol made for this call, unless it is the value itself.
    if (opened) *opened = !readerOf(v);
    return nullptr;
  }
  // The protocol answered with something other than a reader. A path string makes this open a
  // file, so own becomes true; a buffer leaves it false.
  bool own = false;
  if (Error* e = coerceReaderBuiltin(r.val, out, &own)) return e;
  if (opened) *opened = own;
  return nullptr;
}

Error* coerceWriter(Value v, QKWriter*& out, bool* opened) {
  Result r(vm::NIL, nullptr);
  if (!viaProtocol(WritableProto, "make-writer", v, r)) return coerceWriterBuiltin(v, out, opened);
  if (r.err) return r.err;
  if (opened) *opened = false;
  if (QKWriter* made = writerOf(r.val)) {
    out = made;
    // A writer the protocol returned is the caller's to close, unless the value was a writer to
    // begin with.
    if (opened) *opened = !writerOf(v);
    return nullptr;
  }
  bool own = false;
  if (Error* e = coerceWriterBuiltin(r.val, out, &own)) return e;
  if (opened) *opened = own;
  return nullptr;
}

// ---- Lines ----

namespace {

// Shared by all cells of one sequence. The read position lives in br, so anything else reading
// from it takes lines away from the sequence.
struct LineSeqState {
  BufReader* br;
  QKReader* closeAtEnd;
};

void trimLineEnd(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

vm::Object* lineCell(LineSeqState* st);

// Realises one cell. The next cell is created only after this line has been read, which keeps the
// lines in order. For "a\nb" the cells are "a" and "b"; a final newline adds no empty line after
// them.
Result nextLine(LineSeqState* st) {
  std::string line;
  bool ended = st->br->ReadString('\n', line);
  if (ended) {
    trimLineEnd(line);
    return Value(vm::NewCons(Value(vm::NewString(line)), lineCell(st)));
  }
  // The end of input, or a read failure, which ends the lines alike.
  if (st->closeAtEnd) {
    (void)st->closeAtEnd->Close();
    // Cleared so that the reader is closed once. An error from that close is dropped, as the
    // sequence has no way to report it.
    st->closeAtEnd = nullptr;
  }
  if (line.empty()) return vm::NIL;
  trimLineEnd(line);
  // The last line had no newline. Its tail is the empty list rather than another lazy cell, so
  // nothing is read after the close.
  return Value(vm::NewCons(Value(vm::NewString(line)), vm::EmptyList));
}

vm::Object* lineCell(LineSeqState* st) {
  return vm::NewLazySeq(vm::WrapFn([st](Args) -> Result { return nextLine(st); }));
}

}  // namespace

// Reads nothing yet; the first line is read when the first cell is realised. The close happens
// only if the sequence is realised to its end.
vm::Object* makeLineSeq(BufReader* br, QKReader* closeAtEnd) {
  auto* st = vm::gcNew<LineSeqState>();
  st->br = br;
  st->closeAtEnd = closeAtEnd;
  return lineCell(st);
}

// ---- URLs ----

namespace {
std::atomic<URLOpener> urlOpener{nullptr};
}

void setURLOpener(URLOpener opener) { urlOpener.store(opener, std::memory_order_release); }

Error* openURLReader(std::string_view url, QKReader*& out) {
  // Loaded once, so the pointer tested is the pointer called. The acquire pairs with the release
  // in setURLOpener.
  URLOpener open = urlOpener.load(std::memory_order_acquire);
  if (!open) return vm::Errorf("cannot read URL %s: the HTTP client is not available", url);
  return open(url, out);
}

}  // namespace qk::rt
