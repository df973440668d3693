/*
 * Turns errno values into fixed English texts and builds error objects from them. A hand-written
 * list of number and text pairs becomes, at compile time, an array indexed by number, so a lookup
 * at run time is a bounds check and a load. SysErrorText does that lookup and falls back to a text
 * with the bare number. PathError and SyscallError put its result behind the name of an operation,
 * while PathErrorText also takes a reason that comes from no errno. The tables are constant, and
 * the wording does not depend on the locale.
 */
#include "base/syserror.h"

#include <array>
#include <cerrno>
#include <cstdio>

namespace qk::errors {

namespace {

// Each error's text by its name, so that a platform numbering its errors
// otherwise (the web build's C library does) finds the same words. In the
// order of Linux's numbers; aliases (EWOULDBLOCK, EDEADLOCK, ENOTSUP) share
// their entry's number and are not listed.
struct ErrnoText {
  int num;
  const char* text;
};

// Lookups do not depend on the order here, since the index below is built from the numbers. An
// entry compiles only where the platform's errno header defines its name.
constexpr ErrnoText kErrnoTexts[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {ESRCH, "no such process"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {ENXIO, "no such device or address"},
    {E2BIG, "argument list too long"},
    {ENOEXEC, "exec format error"},
    {EBADF, "bad file descriptor"},
    {ECHILD, "no child processes"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "cannot allocate memory"},
    {EACCES, "permission denied"},
    {EFAULT, "bad address"},
    {ENOTBLK, "block device required"},
    {EBUSY, "device or resource busy"},
    {EEXIST, "file exists"},
    {EXDEV, "invalid cross-device link"},
    {ENODEV, "no such device"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {ENFILE, "too many open files in system"},
    {EMFILE, "too many open files"},
    {ENOTTY, "inappropriate ioctl for device"},
    {ETXTBSY, "text file busy"},
    {EFBIG, "file too large"},
    {ENOSPC, "no space left on device"},
    {ESPIPE, "illegal seek"},
    {EROFS, "read-only file system"},
    {EMLINK, "too many links"},
    {EPIPE, "broken pipe"},
    {EDOM, "numerical argument out of domain"},
    {ERANGE, "numerical result out of range"},
    {EDEADLK, "resource deadlock avoided"},
    {ENAMETOOLONG, "file name too long"},
    {ENOLCK, "no locks available"},
    {ENOSYS, "function not implemented"},
    {ENOTEMPTY, "directory not empty"},
    {ELOOP, "too many levels of symbolic links"},
    {ENOMSG, "no message of desired type"},
    {EIDRM, "identifier removed"},
    {ECHRNG, "channel number out of range"},
    {EL2NSYNC, "level 2 not synchronized"},
    {EL3HLT, "level 3 halted"},
    {EL3RST, "level 3 reset"},
    {ELNRNG, "link number out of range"},
    {EUNATCH, "protocol driver not attached"},
    {ENOCSI, "no CSI structure available"},
    {EL2HLT, "level 2 halted"},
    {EBADE, "invalid exchange"},
    {EBADR, "invalid request descriptor"},
    {EXFULL, "exchange full"},
    {ENOANO, "no anode"},
    {EBADRQC, "invalid request code"},
    {EBADSLT, "invalid slot"},
    {EBFONT, "bad font file format"},
    {ENOSTR, "device not a stream"},
    {ENODATA, "no data available"},
    {ETIME, "timer expired"},
    {ENOSR, "out of streams resources"},
    {ENONET, "machine is not on the network"},
    {ENOPKG, "package not installed"},
    {EREMOTE, "object is remote"},
    {ENOLINK, "link has been severed"},
    {EADV, "advertise error"},
    {ESRMNT, "srmount error"},
    {ECOMM, "communication error on send"},
    {EPROTO, "protocol error"},
    {EMULTIHOP, "multihop attempted"},
    {EDOTDOT, "RFS specific error"},
    {EBADMSG, "bad message"},
    {EOVERFLOW, "value too large for defined data type"},
    {ENOTUNIQ, "name not unique on network"},
    {EBADFD, "file descriptor in bad state"},
    {EREMCHG, "remote address changed"},
    {ELIBACC, "can not access a needed shared library"},
    {ELIBBAD, "accessing a corrupted shared library"},
    {ELIBSCN, ".lib section in a.out corrupted"},
    {ELIBMAX, "attempting to link in too many shared libraries"},
    {ELIBEXEC, "cannot exec a shared library directly"},
    {EILSEQ, "invalid or incomplete multibyte or wide character"},
    {ERESTART, "interrupted system call should be restarted"},
    {ESTRPIPE, "streams pipe error"},
    {EUSERS, "too many users"},
    {ENOTSOCK, "socket operation on non-socket"},
    {EDESTADDRREQ, "destination address required"},
    {EMSGSIZE, "message too long"},
    {EPROTOTYPE, "protocol wrong type for socket"},
    {ENOPROTOOPT, "protocol not available"},
    {EPROTONOSUPPORT, "protocol not supported"},
    {ESOCKTNOSUPPORT, "socket type not supported"},
    {EOPNOTSUPP, "operation not supported"},
    {EPFNOSUPPORT, "protocol family not supported"},
    {EAFNOSUPPORT, "address family not supported by protocol"},
    {EADDRINUSE, "address already in use"},
    {EADDRNOTAVAIL, "cannot assign requested address"},
    {ENETDOWN, "network is down"},
    {ENETUNREACH, "network is unreachable"},
    {ENETRESET, "network dropped connection on reset"},
    {ECONNABORTED, "software caused connection abort"},
    {ECONNRESET, "connection reset by peer"},
    {ENOBUFS, "no buffer space available"},
    {EISCONN, "transport endpoint is already connected"},
    {ENOTCONN, "transport endpoint is not connected"},
    {ESHUTDOWN, "cannot send after transport endpoint shutdown"},
    {ETOOMANYREFS, "too many references: cannot splice"},
    {ETIMEDOUT, "connection timed out"},
    {ECONNREFUSED, "connection refused"},
    {EHOSTDOWN, "host is down"},
    {EHOSTUNREACH, "no route to host"},
    {EALREADY, "operation already in progress"},
    {EINPROGRESS, "operation now in progress"},
    {ESTALE, "stale file handle"},
    {EUCLEAN, "structure needs cleaning"},
    {ENOTNAM, "not a XENIX named type file"},
    {ENAVAIL, "no XENIX semaphores available"},
    {EISNAM, "is a named type file"},
    {EREMOTEIO, "remote I/O error"},
    {EDQUOT, "disk quota exceeded"},
    {ENOMEDIUM, "no medium found"},
    {EMEDIUMTYPE, "wrong medium type"},
    {ECANCELED, "operation canceled"},
    {ENOKEY, "required key not available"},
    {EKEYEXPIRED, "key has expired"},
    {EKEYREVOKED, "key has been revoked"},
    {EKEYREJECTED, "key was rejected by service"},
    {EOWNERDEAD, "owner died"},
    {ENOTRECOVERABLE, "state not recoverable"},
    {ERFKILL, "operation not possible due to RF-kill"},
    {EHWPOISON, "memory page has hardware error"},
};

// One more than the largest number listed, so that this number is itself a valid index. It is
// searched for, not taken from the last entry, because another platform may number its errors in
// another order. On x86-64 Linux the largest is EHWPOISON, 133, which gives 134 slots.
constexpr int kErrnoCount = [] {
  int most = 0;
  for (const ErrnoText& e : kErrnoTexts) most = e.num > most ? e.num : most;
  return most + 1;
}();

// The texts indexed by number; two entries of one number do not compile.
constexpr std::array<const char*, kErrnoCount> kErrnoByNumber = [] {
  // The braces set each slot to null, which means "not taken yet" to the check below and "no text"
  // to SysErrorText afterwards. On x86-64 Linux slots 41 and 58 stay null.
  std::array<const char*, kErrnoCount> table{};
  for (const ErrnoText& e : kErrnoTexts) {
    // A throw reached while a constant is being computed is a compile error, so nothing is thrown
    // at run time. The sign is tested first, so a negative number never becomes an index. Adding
    // EWOULDBLOCK on Linux would find slot 11 already filled by EAGAIN and stop the build.
    if (e.num <= 0 || table[e.num]) throw "two error texts for one number";
    table[e.num] = e.text;
  }
  return table;
}();

}  // namespace

// Accepts any int: on Linux 2 gives "no such file or directory", while 0, -1 and 9999 give "errno
// 0", "errno -1" and "errno 9999".
std::string SysErrorText(int errnum) {
  // Both bounds must be tested before the array is read; the null test then sends the gaps in the
  // numbering to the fallback.
  if (errnum > 0 && errnum < kErrnoCount && kErrnoByNumber[errnum]) return kErrnoByNumber[errnum];
  // With a 32-bit int the longest text is "errno -2147483648", 17 characters and a terminator, so
  // it is never cut short.
  char buf[32];
  std::snprintf(buf, sizeof buf, "errno %d", errnum);
  return buf;
}

// The parts are joined as given, without quoting: "open", "a.txt" and "is a directory" make "open
// a.txt: is a directory".
Error* PathErrorText(std::string_view op, std::string_view path, std::string_view reason) {
  std::string text;
  // The 3 counts the space and the two characters of ": ", so the appends below never need to grow
  // the buffer.
  text.reserve(op.size() + path.size() + reason.size() + 3);
  text += op;
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return New(text);
}

// The number is a parameter and the global errno is not read here, so a caller has to take it
// before another call overwrites it. The temporary text from SysErrorText lives until
// PathErrorText has returned, which keeps the view of it valid.
Error* PathError(std::string_view op, std::string_view path, int errnum) {
  return PathErrorText(op, path, SysErrorText(errnum));
}

// For a failure that has no path to name: "fork" with EAGAIN gives "fork: resource temporarily
// unavailable".
Error* SyscallError(std::string_view op, int errnum) {
  std::string text(op);
  text += ": ";
  text += SysErrorText(errnum);
  return New(text);
}

}  // namespace qk::errors
