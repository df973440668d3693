// The "term" namespace: raw mode and its restoration, single key reads, the
// window size, pseudo-terminal pairs and ANSI escape sequences, for
// full-screen terminal programs. Terminals are named by file handles; the
// forms without one work on the process's standard input or output. What
// the escape builtins and write produce goes straight to descriptor 1 in one
// write per call, past *out* and any capture of it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/syserror.h"
#include "base/utf8.h"
#include "rt/builtin_util.h"
#include "rt/core/file_handles.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/host/boxed.h"

namespace qk::rt {

namespace {

using vm::NIL;

// ---- the saved terminal state ----

struct SavedState {
  // Filled by TCGETS in enterRaw and handed back unchanged to TCSETS when the mode is restored.
  struct termios attrs;

  static const vm::HostType* hostType() {
    static const vm::HostType t{.fullName = "unix.Termios", .bareName = "Termios", .kind = vm::HostKind::Struct,
                                .size = sizeof(SavedState)};
    return &t;
  }
  // The static object gives the type a single address, and restoreMode recognises a saved state by
  // comparing that address.
  static const vm::HostType* hostPtrType() {
    static const vm::HostType t{.fullName = "*unix.Termios", .bareName = "Termios", .kind = vm::HostKind::Pointer,
                                .size = sizeof(void*), .elem = hostType()};
    return &t;
  }
};

// The state of standard input before the handle-less raw-mode!; the slot is
// guarded so that the two handle-less forms never race on it.
std::mutex oldStateMu;
// Non-null means that the handle-less raw mode is on and not yet restored. rawMode fills the slot;
// restoreMode empties it and frees the memory.
SavedState* termOldState = nullptr;  // uncollectable memory while it holds a state

// The box refers to s by pointer, so it is given only collector-owned states, never the one in
// termOldState, which restoreMode frees by hand.
Value boxedSavedState(SavedState* s) { return Value(vm::NewBoxed(vm::HostValue::ofPtr(s, SavedState::hostPtrType()))); }

// The value must already be known to be a vm::Boxed; the callers test that first.
std::string_view hostTypeName(Value v) {
  const vm::HostType* t = vm::hostTypeOfValue(v.as<vm::Boxed>()->HostVal());
  return t ? t->fullName : "<nil>";
}

// The descriptor of a handle: a boxed IOHandle or bare host file.
Error* fdFromHandle(Value v, int& fd) {
  if (!v.is<vm::Boxed>()) return errors::New("expected IOHandle");
  const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
  if (h.k == vm::HostValue::K::Ptr && h.ptr) {
    // A handle whose File is null falls through to the error at the end, as does a boxed object of
    // another type. fd is set only when null is returned.
    if (h.type == IOHandle::hostPtrType() && static_cast<IOHandle*>(h.ptr)->File) {
      fd = static_cast<IOHandle*>(h.ptr)->File->Fd();
      return nullptr;
    }
    if (h.type == HostFile::hostPtrType()) {
      fd = static_cast<HostFile*>(h.ptr)->Fd();
      return nullptr;
    }
  }
  return vm::Errorf("expected IOHandle, got %s", hostTypeName(v));
}

// Puts the builtin's name in front, as in "raw-mode!: expected IOHandle".
Error* wrapped(std::string_view prefix, Error* cause) { return vm::Errorf("%s: %w", prefix, cause); }

// The attributes of cfmakeraw.
void makeRaw(struct termios& t) {
  // Input bytes arrive as typed: Enter stays a carriage return instead of becoming a newline, and
  // Ctrl-S and Ctrl-Q no longer stop and start output.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // Without output processing a newline only moves down; the program has to send the carriage
  // return itself.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Turns off echo, line buffering and signal keys, so Ctrl-C is read as byte 3 and raises no
  // SIGINT.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE is a mask of several bits, so it is cleared before CS8 sets the character size.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // A read waits for at least one byte, with no timeout; readKey relies on this to block until a
  // key comes.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// Reads the attributes into saved, then makes the terminal raw.
Error* enterRaw(int fd, SavedState* saved) {
  if (::ioctl(fd, TCGETS, &saved->attrs) != 0) return errors::SyscallError("tcgets", errno);
  // The changes go into a copy, so that saved keeps the attributes as they were before.
  struct termios raw = saved->attrs;
  makeRaw(raw);
  if (::ioctl(fd, TCSETS, &raw) != 0) return errors::SyscallError("tcsets", errno);
  return nullptr;
}

// One write of the whole text to descriptor 1 (continuing after a short
// write); failures are not reported.
void writeOut(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    // An interrupted write is tried again from the same place. Any other failure, or a write of
    // nothing, ends the loop, which could otherwise spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // If 4 of 10 bytes were taken, the next round writes the 6 that start at offset 4.
    done += static_cast<size_t>(n);
  }
}

std::string displayText(Value v) { return isString(v) ? std::string(stringView(v)) : v.String(); }

Value intPair(int64_t a, int64_t b) {
  Value items[] = {vm::MakeInt(a), vm::MakeInt(b)};
  return Value(vm::NewArrayVector(Args(items, 2)));
}

// ---- builtins ----

Result rawMode(Args args) {
  // One argument selects the handle form, which gives the caller the saved state to keep. Any
  // other count works on descriptor 0 and keeps the state in termOldState.
  if (args.size() == 1) {
    int fd;
    if (Error* e = fdFromHandle(args[0], fd)) return Result(wrapped("raw-mode!", e));
    auto* saved = vm::gcNew<SavedState>();
    if (Error* e = enterRaw(fd, saved)) return Result(wrapped("raw-mode!", e));
    return boxedSavedState(saved);
  }
  std::lock_guard<std::mutex> g(oldStateMu);
  // A second call must not read the attributes again: they would be the raw ones, and the original
  // settings would be lost.
  if (termOldState) return vm::TRUE_VALUE;
  // Uncollectable memory lives until GC_FREE, so both the failure path here and restoreMode have
  // to free it.
  auto* saved = static_cast<SavedState*>(GC_MALLOC_UNCOLLECTABLE(sizeof(SavedState)));
  // Failure, as when standard input is no terminal, gives nil rather than an error, and the slot
  // stays empty.
  if (enterRaw(0, saved) != nullptr) {
    GC_FREE(saved);
    return NIL;
  }
  termOldState = saved;
  return vm::TRUE_VALUE;
}

Result restoreMode(Args args) {
  // Two arguments are a handle and the state that raw-mode! returned for it; any other count
  // restores standard input from termOldState.
  if (args.size() == 2) {
    int fd;
    if (Error* e = fdFromHandle(args[0], fd)) return Result(wrapped("restore-mode!", e));
    if (!args[1].is<vm::Boxed>()) return Result(errors::New("restore-mode!: expected saved-state"));
    const vm::HostValue& h = args[1].as<vm::Boxed>()->HostVal();
    // The type is compared before the cast below, since a box can hold a pointer to something
    // else.
    if (h.k != vm::HostValue::K::Ptr || h.type != SavedState::hostPtrType() || !h.ptr)
      return Result(vm::Errorf("restore-mode!: expected saved-state, got %s", hostTypeName(args[1])));
    // The state is only read, so the same one can be used for another restore.
    if (::ioctl(fd, TCSETS, &static_cast<SavedState*>(h.ptr)->attrs) != 0)
      return Result(wrapped("restore-mode!", errors::SyscallError("tcsets", errno)));
    return vm::TRUE_VALUE;
  }
  std::lock_guard<std::mutex> g(oldStateMu);
  // Nothing was saved, or it was restored already, so a repeated call does no harm and gives nil.
  if (!termOldState) return NIL;
  SavedState* saved = termOldState;
  // The slot is emptied whether or not the restore succeeds, so that the next raw-mode! reads the
  // attributes anew.
  termOldState = nullptr;
  int rc = ::ioctl(0, TCSETS, &saved->attrs);
  // Kept before GC_FREE, which may change errno.
  int e = errno;
  GC_FREE(saved);
  if (rc != 0) return Result(wrapped("restore-mode!", errors::SyscallError("tcsets", e)));
  return vm::TRUE_VALUE;
}

Result readKey(Args) {
  // Sixteen bytes let a key that sends several, such as an arrow key's ESC [ A, come back as one
  // string. Keys already waiting are likewise returned together.
  char buf[16];
  ssize_t n;
  do n = ::read(0, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  // End of input and a read error both give nil.
  if (n <= 0) return NIL;
  return Value(vm::NewString(std::string_view(buf, static_cast<size_t>(n))));
}

Result size(Args args) {
  // Standard output is asked unless exactly one argument, a handle, is given.
  int fd = 1;
  if (args.size() == 1)
    if (Error* e = fdFromHandle(args[0], fd)) return Result(wrapped("size", e));
  struct winsize ws;
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return NIL;
  // Columns come first, though the usual terminal order is rows first: a window of 24 rows and 80
  // columns gives [80 24].
  return intPair(ws.ws_col, ws.ws_row);
}

Result setSize(Args args) {
  if (args.size() != 3) return Result(errors::New("set-size expects 3 args (handle cols rows)"));
  int fd;
  if (Error* e = fdFromHandle(args[0], fd)) return Result(wrapped("set-size", e));
  if (!args[1].isInt() || !args[2].isInt()) return Result(errors::New("set-size: expected ints (cols rows)"));
  // Zeroed so that the pixel sizes, which are not set here, are not sent as stray values.
  struct winsize ws{};
  ws.ws_row = static_cast<unsigned short>(args[2].asInt());
  ws.ws_col = static_cast<unsigned short>(args[1].asInt());
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return Result(vm::Errorf("set-size: %s", errors::SysErrorText(errno)));
  return NIL;
}

Result isTTY(Args args) {
  if (args.size() != 1) return Result(errors::New("tty? expects 1 arg (handle)"));
  int fd;
  if (Error* e = fdFromHandle(args[0], fd)) return Result(wrapped("tty?", e));
  struct termios t;
  // TCGETS succeeds only on a terminal, so any failure counts as false and is not reported.
  return Value::Bool(::ioctl(fd, TCGETS, &t) == 0);
}

}  // namespace

// On success the caller owns both descriptors. On failure none stays open, since each step after
// the first closes the master, and the output arguments must not be used.
Error* openPtyPair(int& master, int& slave, std::string& slavePath) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_CLOEXEC keeps
  // the descriptor out of programs it executes.
  master = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return vm::Errorf("open ptmx: %w", errors::PathError("open", "/dev/ptmx", errno));
  // Zero clears the lock; the slave cannot be opened while the pair is locked.
  int unlock = 0;
  if (::ioctl(master, TIOCSPTLCK, &unlock) != 0) {
    // close may overwrite errno, so the cause is kept first, here and in the later steps.
    int e = errno;
    ::close(master);
    return vm::Errorf("unlockpt: %s", errors::SysErrorText(e));
  }
  unsigned int n = 0;
  if (::ioctl(master, TIOCGPTN, &n) != 0) {
    int e = errno;
    ::close(master);
    return vm::Errorf("ptsname: %s", errors::SysErrorText(e));
  }
  // The kernel's number names the slave: 3 gives "/dev/pts/3".
  slavePath = "/dev/pts/" + std::to_string(n);
  slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    int e = errno;
    ::close(master);
    return vm::Errorf("open slave: %w", errors::PathError("open", slavePath, e));
  }
  return nullptr;
}

namespace {

Result openPty(Args args) {
  if (!args.empty()) return Result(errors::New("open-pty expects 0 args"));
  int master, slave;
  std::string path;
  if (Error* e = openPtyPair(master, slave, path)) return Result(wrapped("open-pty", e));
  Value kvs[] = {
      vm::InternKeyword("master"), boxIOHandle(NewIOHandle(vm::gcNew<HostFile>(master, "/dev/ptmx", true))),
      vm::InternKeyword("slave"), boxIOHandle(NewIOHandle(vm::gcNew<HostFile>(slave, path, true))),
      vm::InternKeyword("slave-path"), vm::NewString(path),
  };
  // Six values make three pairs, so the count has to follow when a key is added.
  return Value(vm::NewPersistentMap(Args(kvs, 6)));
}

// A builtin that writes a fixed sequence.
template <const char* Seq>
Result writeSeq(Args) {
  writeOut(Seq);
  return NIL;
}

// Named arrays rather than literals, because a string literal cannot be a template argument; each
// name passed to writeSeq gives a builtin of its own. This one erases the screen but leaves the
// cursor where it is.
constexpr char kClear[] = "\033[2J";
constexpr char kClearLine[] = "\033[2K";
constexpr char kHideCursor[] = "\033[?25l";
constexpr char kShowCursor[] = "\033[?25h";
constexpr char kResetStyle[] = "\033[0m";
constexpr char kBold[] = "\033[1m";
constexpr char kUnderline[] = "\033[4m";
constexpr char kInverse[] = "\033[7m";
// Also saves the cursor position, which kMainScreen brings back.
constexpr char kAlternateScreen[] = "\033[?1049h";
constexpr char kMainScreen[] = "\033[?1049l";

// The sequence wants the row first, counted from 1, so the arguments change places: column 10, row
// 3 gives "\033[3;10H".
std::string cursorTo(int64_t col, int64_t row) { return "\033[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

Result moveCursor(Args args) {
  if (args.size() != 2) return Result(errors::New("move-cursor expects 2 args (col row)"));
  if (!args[0].isInt() || !args[1].isInt()) return Result(errors::New("move-cursor expects integers"));
  writeOut(cursorTo(args[0].asInt(), args[1].asInt()));
  return NIL;
}

// set-fg and set-bg: the 256-colour form of one index or the direct form
// of red, green and blue; layer is 38 (foreground) or 48 (background).
Result setColour(Args args, std::string_view name, int layer) {
  // The text is only built up here and written at the end, so wrong arguments leave the terminal
  // untouched.
  std::string seq = "\033[" + std::to_string(layer);
  if (args.size() == 1) {
    if (!args[0].isInt()) return Result(vm::Errorf("%s expects integer color code", name));
    // Foreground index 196 gives "\033[38;5;196m".
    seq += ";5;" + std::to_string(args[0].asInt());
  } else if (args.size() == 3) {
    for (Value a : args)
      if (!a.isInt()) return Result(vm::Errorf("%s expects 3 integers (r g b)", name));
    // Background 255, 0, 128 gives "\033[48;2;255;0;128m".
    seq += ";2;" + std::to_string(args[0].asInt()) + ";" + std::to_string(args[1].asInt()) + ";" +
           std::to_string(args[2].asInt());
  } else {
    return Result(vm::Errorf("%s expects 1 or 3 args", name));
  }
  writeOut(seq + "m");
  return NIL;
}

Result setFg(Args args) { return setColour(args, "set-fg", 38); }
Result setBg(Args args) { return setColour(args, "set-bg", 48); }

Result write(Args args) {
  if (args.size() != 1) return Result(errors::New("write expects 1 arg"));
  writeOut(displayText(args[0]));
  return NIL;
}

Result writeAt(Args args) {
  if (args.size() != 3) return Result(errors::New("write-at expects 3 args (col row str)"));
  if (!args[0].isInt() || !args[1].isInt()) return Result(errors::New("write-at expects integers for col and row"));
  // Position and text are joined into one string so that they go out together rather than as two
  // separate writes.
  writeOut(cursorTo(args[0].asInt(), args[1].asInt()) + displayText(args[2]));
  return NIL;
}

Result charWidth(Args args) {
  if (args.size() != 1) return Result(errors::New("char-width expects 1 arg"));
  if (!isString(args[0])) return Result(errors::New("char-width expects string"));
  std::string_view s = stringView(args[0]);
  if (s.empty()) return vm::MakeInt(0);
  int32_t r = 0;
  vm::decodeRune(s, r);
  // Only the first code point counts, so "abc" gives 1; a string that begins with U+FFFD gives 0.
  return vm::MakeInt(r == 0xFFFD ? 0 : 1);
}

// writeOut keeps no buffer, so no text is waiting here. The result of fsync is ignored, as it
// fails on a terminal.
Result flush(Args) {
  ::fsync(1);
  return NIL;
}

}  // namespace

void installTermNS() {
  vm::Namespace* ns = vm::NewNamespace("term");
  ns->Refer(vm::CoreNS, "", true);
  const struct {
    const char* name;
    vm::BuiltinFn fn;
  } defs[] = {
      {"raw-mode!", rawMode},
      {"restore-mode!", restoreMode},
      {"read-key", readKey},
      {"size", size},
      {"set-size", setSize},
      {"tty?", isTTY},
      {"open-pty", openPty},
      {"move-cursor", moveCursor},
      {"clear", writeSeq<kClear>},
      {"clear-line", writeSeq<kClearLine>},
      {"hide-cursor", writeSeq<kHideCursor>},
      {"show-cursor", writeSeq<kShowCursor>},
      {"set-fg", setFg},
      {"set-bg", setBg},
      {"reset-style", writeSeq<kResetStyle>},
      {"bold", writeSeq<kBold>},
      {"underline", writeSeq<kUnderline>},
      {"inverse", writeSeq<kInverse>},
      {"write", write},
      {"write-at", writeAt},
      {"char-width", charWidth},
      {"alternate-screen", writeSeq<kAlternateScreen>},
      {"main-screen", writeSeq<kMainScreen>},
      {"flush", flush},
  };
  // A new builtin needs only a row in the table above.
  for (const auto& d : defs) ns->Def(d.name, vm::Wrap(d.fn));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
