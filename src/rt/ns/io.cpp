// The "io" namespace: readers and writers over paths, buffers, core file
// handles and URLs, whole-content reading and writing, lines, copying, four
// text encodings and URL records, with the protocols "io/IReadable" and
// "io/IWritable" through which user types take part in all of them.
//
// A reader or writer that a builtin opens itself (from a path, or one a
// protocol function made for the call) is closed on every path out of it;
// slurp, spit, read-lines and write-lines close whatever stream they were
// given, as their contract says. A call's text reaches the sink in one write
// (write-lines: in writes of at least 1 MiB), so the texts of calls from
// several threads never interleave; no lock is held while user code runs.
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/encoding.h"
#include "base/syserror.h"
#include "base/url.h"
#include "rt/builtin_util.h"
#include "rt/host_records.h"
#include "rt/ns/installers.h"
#include "rt/seq_walk.h"
#include "rt/seq_coerce.h"
#include "rt/streams.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/protocol.h"
#include "vm/engine/record.h"
#include "vm/host/boxed.h"

namespace qk::rt {

namespace {

// The longest line, with its line end, that read-lines takes.
constexpr size_t kMaxLine = 64 * 1024;
// The piece size of a copy that goes through memory.
constexpr size_t kCopyChunk = 64 * 1024;
// write-lines gathers this much text before it writes.
constexpr size_t kLinesPiece = 1024 * 1024;

// A String's characters, or any other value's printed form.
struct Text {
  explicit Text(Value v) {
    if (isString(v)) {
      view = stringView(v);
    } else {
      own = v.String();
      view = own;
    }
  }
  std::string own;
  std::string_view view;
};

Value stringOf(std::string_view s) { return Value(vm::NewString(s)); }

// A String and its text in one block the collector does not scan: a String
// holds no pointer but the one to its own text, so nothing in the block
// needs scanning. For builtins that make many Strings at once (read-lines).
Value compactString(std::string_view s) {
  if (s.empty()) return Value(&vm::theEmptyString);
  void* mem = vm::gcAllocAtomic(sizeof(vm::String) + s.size() + 1);
  char* text = static_cast<char*>(mem) + sizeof(vm::String);
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = 0;
  return Value(new (mem) vm::String(text, static_cast<int64_t>(s.size())));
}

// A growing array of values in collector memory that becomes a vector
// without a copy.
class ValueArray {
 public:
  void push(Value v) {
    if (n_ == cap_) {
      size_t cap = cap_ ? cap_ * 2 : 64;
      auto* a = static_cast<Value*>(GC_REALLOC(arr_, cap * sizeof(Value)));
      if (!a) throw std::bad_alloc();
      arr_ = a;
      cap_ = cap;
    }
    arr_[n_++] = v;
  }
  Value vector() { return Value(vm::ArrayVectorOver(arr_, static_cast<int64_t>(n_))); }

 private:
  Value* arr_ = nullptr;
  size_t n_ = 0, cap_ = 0;
};

// Closes a stream when the scope ends, unless released; errors are dropped
// (a caller that reports them closes explicitly first).
template <class S>
class CloseGuard {
 public:
  CloseGuard(S* s, bool active) : s_(active ? s : nullptr) {}
  ~CloseGuard() {
    if (s_) (void)s_->Close();
  }
  // Closes now and gives the close's error.
  Error* closeNow() {
    S* s = s_;
    s_ = nullptr;
    return s ? s->Close() : nullptr;
  }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

 private:
  S* s_;
};

// ---- Whole contents ----

// The file a reader's bytes come from, when they come from one directly.
HostFile* sourceFile(QKReader* r) {
  ByteStream* s = r->raw;
  if (BufReader* b = s->AsBufReader()) s = b->Source();
  return s->AsHostFile();
}

// Everything up to the end of input, as one String. A file's size sets the
// first buffer, so a file is read into memory of its own size.
Result readAll(QKReader* r) {
  size_t cap = 16 * 1024;
  if (HostFile* f = sourceFile(r)) {
    struct stat st;
    if (::fstat(f->Fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      off_t pos = ::lseek(f->Fd(), 0, SEEK_CUR);
      off_t left = pos >= 0 && pos <= st.st_size ? st.st_size - pos : st.st_size;
      cap = static_cast<size_t>(left) + BufReader::kSize + 2;
    }
  }
  auto* buf = static_cast<char*>(vm::gcAllocAtomic(cap));
  size_t len = 0;
  for (;;) {
    if (cap - len < 2) {
      size_t ncap = cap * 2;
      buf = static_cast<char*>(GC_REALLOC(buf, ncap));
      if (!buf) throw std::bad_alloc();
      cap = ncap;
    }
    Error* err = nullptr;
    ssize_t n = r->Read(buf + len, cap - len - 1, err);
    if (n < 0) return Result(err);
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  if (len == 0) return Value(&vm::theEmptyString);
  buf[len] = 0;
  return Value(new vm::String(buf, static_cast<int64_t>(len)));
}

// The lines of read-lines: a line ends at "\n", one "\r" before it (or at
// the end of the input) is dropped, and a last line needs no line end.
Result readLines(QKReader* r) {
  std::unique_ptr<char[]> buf(new char[kMaxLine]);
  size_t start = 0, end = 0;
  bool eof = false;
  ValueArray lines;
  auto emit = [&](size_t from, size_t to) {
    if (to > from && buf[to - 1] == '\r') to--;
    lines.push(compactString(std::string_view(buf.get() + from, to - from)));
  };
  for (;;) {
    if (start < end) {
      const void* nl = std::memchr(buf.get() + start, '\n', end - start);
      if (nl) {
        size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buf.get());
        emit(start, at);
        start = at + 1;
        continue;
      }
    }
    if (eof) {
      if (start < end) emit(start, end);
      break;
    }
    if (start > 0) {
      std::memmove(buf.get(), buf.get() + start, end - start);
      end -= start;
      start = 0;
    }
    Error* err = nullptr;
    ssize_t n;
    if (end == kMaxLine) {
      // A full buffer without a line end is a last line only when the input
      // ends here.
      char probe;
      n = r->Read(&probe, 1, err);
      if (n > 0) return Result(vm::Errorf("io/read-lines: line longer than %d bytes", kMaxLine));
    } else {
      n = r->Read(buf.get() + end, kMaxLine - end, err);
    }
    if (n < 0) return Result(err);
    if (n == 0) eof = true;
    else end += static_cast<size_t>(n);
  }
  return lines.vector();
}

// ---- Copying ----

// The kernel copies between two files without the bytes passing through
// this process: copy_file_range, else sendfile. False (nothing copied) when
// neither applies to these files; otherwise true with the count and error.
bool kernelCopy(HostFile* in, HostFile* out, int64_t& total, Error*& err) {
  if (!in->Acquire()) return false;
  if (!out->Acquire()) {
    in->Release();
    return false;
  }
  constexpr size_t kStep = size_t{1} << 30;
  bool useSendfile = false;
  bool moved = false;  // some bytes went: a failure from now on is real
  bool done = true;
  for (;;) {
    ssize_t n = useSendfile ? ::sendfile(out->Fd(), in->Fd(), nullptr, kStep)
                            : ::copy_file_range(in->Fd(), nullptr, out->Fd(), nullptr, kStep, 0);
    if (n > 0) {
      total += n;
      moved = true;
      continue;
    }
    if (n == 0) break;
    int e = errno;
    if (e == EINTR) continue;
    bool unsupported = e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF ||
                       e == ETXTBSY || e == EPERM || e == ESPIPE;
    if (!moved && unsupported) {
      if (!useSendfile) {
        useSendfile = true;
        continue;
      }
      done = false;  // neither applies: the caller copies through memory
      break;
    }
    err = errors::PathError("write", out->Name(), e);
    break;
  }
  out->Release();
  in->Release();
  return done;
}

// Copies until the reader's input ends, each piece one write. Gives the
// count of bytes copied.
Result copyStreams(QKReader* r, QKWriter* w) {
  int64_t total = 0;
  // Bytes already buffered go first, then the rest straight from the source.
  BufReader* b = r->br.load(std::memory_order_acquire);
  if (!b) b = r->raw->AsBufReader();
  if (b) {
    std::string pending;
    b->TakeBuffered(pending);
    if (!pending.empty()) {
      if (Error* e = w->Write(pending)) return Result(e);
      total += static_cast<int64_t>(pending.size());
    }
  }
  HostFile* in = sourceFile(r);
  HostFile* out = w->raw->AsHostFile();
  if (in && out) {
    Error* err = nullptr;
    if (kernelCopy(in, out, total, err)) {
      if (err) return Result(err);
      return vm::MakeInt(total);
    }
  }
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    Error* err = nullptr;
    ssize_t n = r->Read(buf.get(), kCopyChunk, err);
    if (n < 0) return Result(err);
    if (n == 0) break;
    if (Error* e = w->Write(std::string_view(buf.get(), static_cast<size_t>(n)))) return Result(e);
    total += n;
  }
  return vm::MakeInt(total);
}

// ---- The builtins ----

Result reader(Args args) {
  if (args.size() != 1) return Result(errors::New("io/reader expects 1 arg"));
  QKReader* r;
  if (Error* e = coerceReader(args[0], r)) return Result(e);
  return r == readerOf(args[0]) ? args[0] : boxReader(r);
}

Result writer(Args args) {
  if (args.size() != 1) return Result(errors::New("io/writer expects 1 arg"));
  QKWriter* w;
  if (Error* e = coerceWriter(args[0], w)) return Result(e);
  return w == writerOf(args[0]) ? args[0] : boxWriter(w);
}

Result stringReader(Args args) {
  if (args.size() != 1) return Result(errors::New("io/string-reader expects 1 arg"));
  Text t(args[0]);
  std::string_view text = isString(args[0]) ? t.view : std::string_view(vm::gcStrdup(t.view), t.view.size());
  return boxReader(vm::gcNew<QKReader>(vm::gcNew<TextSource>(text), nullptr));
}

Result stringWriter(Args) { return boxWriter(vm::gcNew<QKWriter>(vm::gcNew<QKBuffer>(), nullptr)); }

Result close(Args args) {
  if (args.size() != 1) return Result(errors::New("io/close expects 1 arg"));
  Value v = args[0];
  if (!v.is<vm::Boxed>()) return Result(errors::New("io/close expected closeable value"));
  Error* err = nullptr;
  IOHandle* h;
  if (QKReader* r = readerOf(v)) err = r->Close();
  else if (QKWriter* w = writerOf(v)) err = w->Close();
  else if (v.as<vm::Boxed>()->HostVal().type == IOHandle::hostPtrType() && !getIOHandle(v, h)) err = h->Close();
  else if (ByteStream* s = streamOfBoxed(v); s && s->IsCloser()) err = s->Close();
  if (err) return Result(err);
  return vm::NIL;
}

Result flush(Args args) {
  if (args.size() != 1) return Result(errors::New("io/flush expects 1 arg"));
  // A path would be opened for writing, which empties the file; a writer
  // over a path has nothing buffered, so there is nothing to do.
  if (isString(args[0])) return vm::NIL;
  QKWriter* w;
  bool opened;
  if (Error* e = coerceWriter(args[0], w, &opened)) return Result(e);
  CloseGuard<QKWriter> guard(w, opened);
  if (Error* e = w->Flush()) return Result(e);
  if (Error* e = guard.closeNow()) return Result(e);
  return vm::NIL;
}

Result lineSeq(Args args) {
  if (args.size() != 1) return Result(errors::New("io/line-seq expects 1 arg"));
  QKReader* r;
  bool opened;
  if (Error* e = coerceReader(args[0], r, &opened)) return Result(e);
  return Value(makeLineSeq(r->Buffered(), opened ? r : nullptr));
}

Result copy(Args args) {
  if (args.size() != 2) return Result(errors::New("io/copy expects 2 args (reader, writer)"));
  QKReader* r;
  bool rOpened;
  if (Error* e = coerceReader(args[0], r, &rOpened)) return Result(vm::Errorf("io/copy reader: %w", e));
  CloseGuard<QKReader> rGuard(r, rOpened);
  QKWriter* w;
  bool wOpened;
  if (Error* e = coerceWriter(args[1], w, &wOpened)) return Result(vm::Errorf("io/copy writer: %w", e));
  CloseGuard<QKWriter> wGuard(w, wOpened);
  Result res = copyStreams(r, w);
  if (res.err) return res;
  // A file this copy opened is complete only once it is closed.
  if (Error* e = wGuard.closeNow()) return Result(e);
  return res;
}

Result slurp(Args args) {
  if (args.size() != 1) return Result(errors::New("io/slurp expects 1 arg"));
  QKReader* r;
  if (Error* e = coerceReader(args[0], r)) return Result(e);
  CloseGuard<QKReader> guard(r, true);
  return readAll(r);
}

Result spit(Args args) {
  if (args.size() != 2) return Result(errors::New("io/spit expects 2 args"));
  QKWriter* w;
  if (Error* e = coerceWriter(args[0], w)) return Result(e);
  CloseGuard<QKWriter> guard(w, true);
  Text t(args[1]);
  if (Error* e = w->Write(t.view)) return Result(e);
  if (Error* e = guard.closeNow()) return Result(e);
  return vm::NIL;
}

Result writeStr(Args args) {
  if (args.size() != 2) return Result(errors::New("io/write-str expects 2 args (writer, str)"));
  QKWriter* w;
  bool opened;
  if (Error* e = coerceWriter(args[0], w, &opened)) return Result(e);
  CloseGuard<QKWriter> guard(w, opened);
  Text t(args[1]);
  if (Error* e = w->Write(t.view)) return Result(e);
  if (Error* e = guard.closeNow()) return Result(e);
  return vm::NIL;
}

Result buffer(Args args) {
  auto* b = vm::gcNew<QKBuffer>();
  if (!args.empty() && isString(args[0])) (void)b->Write(stringView(args[0]));
  return boxBuffer(b);
}

Result bufferStr(Args args) {
  if (args.size() != 1) return Result(errors::New("io/buffer-str expects 1 arg"));
  QKBuffer* b = bufferOf(args[0]);
  if (!b) return Result(errors::New("io/buffer-str expected buffer"));
  return stringOf(b->Bytes());
}

Result bufferLen(Args args) {
  if (args.size() != 1) return Result(errors::New("io/buffer-len expects 1 arg"));
  QKBuffer* b = bufferOf(args[0]);
  if (!b) return Result(errors::New("io/buffer-len expected buffer"));
  return vm::MakeInt(static_cast<int64_t>(b->Len()));
}

Result encode(Args args) {
  if (args.size() != 2) return Result(errors::New("io/encode expects 2 args (encoding, data)"));
  if (!args[0].is<vm::Keyword>()) return Result(errors::New("io/encode expected keyword encoding"));
  std::string_view enc = args[0].as<vm::Keyword>()->view();
  Text t(args[1]);
  if (enc == "hex") return stringOf(encoding::HexEncode(t.view));
  if (enc == "base64") return stringOf(encoding::Base64Encode(t.view, false));
  if (enc == "base64url") return stringOf(encoding::Base64Encode(t.view, true));
  if (enc == "url") return stringOf(encoding::QueryEscape(t.view));
  return Result(vm::Errorf("io/encode: unknown encoding %s", args[0]));
}

Result decode(Args args) {
  if (args.size() != 2) return Result(errors::New("io/decode expects 2 args (encoding, data)"));
  if (!args[0].is<vm::Keyword>()) return Result(errors::New("io/decode expected keyword encoding"));
  std::string_view enc = args[0].as<vm::Keyword>()->view();
  Text t(args[1]);
  std::string out;
  Error* err;
  if (enc == "hex") err = encoding::HexDecode(t.view, out);
  else if (enc == "base64") err = encoding::Base64Decode(t.view, false, out);
  else if (enc == "base64url") err = encoding::Base64Decode(t.view, true, out);
  else if (enc == "url") err = encoding::QueryUnescape(t.view, out);
  else return Result(vm::Errorf("io/decode: unknown encoding %s", args[0]));
  if (err) return Result(err);
  return stringOf(out);
}

Result readLinesFn(Args args) {
  if (args.size() != 1) return Result(errors::New("io/read-lines expects 1 arg"));
  QKReader* r;
  if (Error* e = coerceReader(args[0], r)) return Result(e);
  CloseGuard<QKReader> guard(r, true);
  return readLines(r);
}

// A value that can give a sequence: nil (none) and every Sequable or Seq.
bool sequable(Value v) { return v.isNil() || v.has(vm::CAP_SEQUABLE) || v.has(vm::CAP_SEQ); }

Result writeLines(Args args) {
  if (args.size() != 2) return Result(errors::New("io/write-lines expects 2 args (target, lines)"));
  // Checked before the target is opened, which would empty a file.
  if (!sequable(args[1])) return Result(errors::New("io/write-lines expected sequable lines"));
  QKWriter* w;
  if (Error* e = coerceWriter(args[0], w)) return Result(e);
  CloseGuard<QKWriter> guard(w, true);
  QK_TRY(s, seqOf(args[1]));
  std::string pending;
  Error* err = nullptr;
  auto writePending = [&] {
    if (!pending.empty() && !err) err = w->Write(pending);
    pending.clear();
  };
  bool first = true;
  try {
    forEachInSeq(s.asObject(), [&](Value line) {
      if (!first) pending += '\n';
      first = false;
      pending += Text(line).view;
      if (pending.size() >= kLinesPiece) writePending();
      return err == nullptr;
    });
  } catch (const vm::thrownPanic&) {
    // The lines made before a failing one are kept.
    writePending();
    throw;
  }
  writePending();
  if (err) return Result(err);
  if (Error* e = guard.closeNow()) return Result(e);
  return vm::NIL;
}

// ---- URL records ----

bool isURLRecord(Value v) { return v.is<vm::Record>() && v.as<vm::Record>()->GetRecordType() == urlMapping->RecType; }

std::string_view gcText(const std::string& s) { return {vm::gcStrdup(s), s.size()}; }

Result urlFn(Args args) {
  if (args.size() != 1) return Result(errors::New("io/url expects 1 arg"));
  Text t(args[0]);
  url::URL u;
  if (Error* e = url::Parse(t.view, u)) return Result(e);
  QKURL rec{};
  rec.Scheme = gcText(u.scheme);
  rec.Host = gcText(u.Hostname());
  rec.Port = gcText(u.Port());
  rec.Path = gcText(u.path);
  rec.Query = gcText(u.rawQuery);
  rec.Fragment = gcText(u.fragment);
  rec.UserInfo = gcText(u.UserInfo());
  rec.Raw = gcText(std::string(t.view));
  return recordOf(urlMapping, rec);
}

Result urlP(Args args) { return Value::Bool(args.size() == 1 && isURLRecord(args[0])); }

// A field's text: "" for nil or missing, a String's characters, any other
// value's printed form.
std::string fieldText(Value rec, const char* key) {
  Value v = rec->ValueAt(Value(vm::InternKeyword(key)));
  if (v.isNil()) return "";
  return std::string(Text(v).view);
}

Result urlStr(Args args) {
  if (args.size() != 1) return Result(errors::New("io/url-str expects 1 arg"));
  if (!args[0].is<vm::Record>()) return Result(errors::New("io/url-str expected URL record"));
  Value rec = args[0];
  url::URL u;
  u.scheme = fieldText(rec, "scheme");
  u.host = fieldText(rec, "host");
  // A host holding ":" is an IPv6 literal (the record keeps it without its
  // brackets): bracketed again, or the text would read as host and port.
  if (u.host.find(':') != std::string::npos && !u.host.starts_with('[')) u.host = "[" + u.host + "]";
  std::string port = fieldText(rec, "port");
  if (!port.empty()) u.host += ":" + port;
  u.path = fieldText(rec, "path");
  u.rawQuery = fieldText(rec, "query");
  u.fragment = fieldText(rec, "fragment");
  std::string userInfo = fieldText(rec, "user-info");
  if (!userInfo.empty()) {
    // The field is the escaped user information url gives: user and password
    // (split at the first ":", which stays) are unescaped, to be escaped
    // again apart. Text that is no escaped form is taken as it is.
    auto unescaped = [](std::string_view part) {
      std::string out;
      if (url::Unescape(part, url::Part::UserPassword, out)) return std::string(part);
      return out;
    };
    size_t colon = userInfo.find(':');
    u.hasUser = true;
    u.user = unescaped(std::string_view(userInfo).substr(0, colon));
    if (colon != std::string::npos) {
      u.hasPassword = true;
      u.password = unescaped(std::string_view(userInfo).substr(colon + 1));
    }
  }
  return stringOf(u.String());
}

// ---- Protocol implementations ----

Result stringMakeReader(Args args) {
  if (args.size() != 1 || !isString(args[0])) return Result(errors::New("make-reader expected String path"));
  QKReader* r;
  if (Error* e = openPathReader(stringView(args[0]), r)) return Result(e);
  return boxReader(r);
}

Result stringMakeWriter(Args args) {
  if (args.size() != 1 || !isString(args[0])) return Result(errors::New("make-writer expected String path"));
  QKWriter* w;
  if (Error* e = openPathWriter(stringView(args[0]), w)) return Result(e);
  return boxWriter(w);
}

Result urlMakeReader(Args args) {
  if (args.size() != 1 || !args[0].is<vm::Record>()) return Result(errors::New("make-reader expected URL record"));
  Value raw = args[0]->ValueAt(Value(vm::InternKeyword("raw")));
  if (raw.isNil()) return Result(errors::New("URL has no :raw field"));
  Text t(raw);
  QKReader* r;
  if (Error* e = openURLReader(t.view, r)) return Result(e);
  return boxReader(r);
}

Value methodTable(const char* method, vm::BuiltinFn fn) {
  Value kv[2] = {Value(vm::InternKeyword(method)), Value(vm::Wrap(fn))};
  return vm::NewMap(Args(kv, 2));
}

struct Builtin {
  const char* name;
  vm::BuiltinFn fn;
};

constexpr Builtin kIoBuiltins[] = {
    {"reader", reader},
    {"writer", writer},
    {"string-reader", stringReader},
    {"string-writer", stringWriter},
    {"close", close},
    {"flush", flush},
    {"line-seq", lineSeq},
    {"copy", copy},
    {"slurp", slurp},
    {"spit", spit},
    {"write-str", writeStr},
    {"buffer", buffer},
    {"buffer-str", bufferStr},
    {"buffer-len", bufferLen},
    {"encode", encode},
    {"decode", decode},
    {"read-lines", readLinesFn},
    {"write-lines", writeLines},
    {"url", urlFn},
    {"url?", urlP},
    {"url-str", urlStr},
};

}  // namespace

void installIoNS() {
  vm::Symbol* makeReader = vm::NewSymbol("make-reader");
  vm::Symbol* makeWriter = vm::NewSymbol("make-writer");
  Value rm[1] = {Value(makeReader)};
  Value wm[1] = {Value(makeWriter)};
  vm::Protocol* readable = vm::NewProtocol("io/IReadable", Args(rm, 1));
  vm::Protocol* writable = vm::NewProtocol("io/IWritable", Args(wm, 1));
  ReadableProto.store(readable, std::memory_order_release);
  WritableProto.store(writable, std::memory_order_release);

  readable->Extend(vm::StringType, methodTable("make-reader", stringMakeReader));
  writable->Extend(vm::StringType, methodTable("make-writer", stringMakeWriter));
  readable->Extend(urlMapping->RecType, methodTable("make-reader", urlMakeReader));

  vm::Namespace* ns = vm::NewNamespace("io");
  ns->Refer(vm::CoreNS, "", true);
  ns->Exclude(vm::NewSymbol("slurp"));
  ns->Exclude(vm::NewSymbol("spit"));
  ns->Def("IReadable", Value(readable));
  ns->Def("IWritable", Value(writable));
  ns->Def("make-reader", Value(vm::NewProtocolFn(readable, makeReader)));
  ns->Def("make-writer", Value(vm::NewProtocolFn(writable, makeWriter)));
  for (const auto& b : kIoBuiltins) ns->Def(b.name, Value(vm::Wrap(b.fn)));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
