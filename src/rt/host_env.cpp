/*
 * Copies process-level state out of the C library, so callers get strings of their own rather than
 * pointers into shared tables. Environment reads, writes and snapshots take one mutex, and the
 * temporary directory and the user fallbacks go through the same locked lookup. User data is
 * queried afresh on each call. The argument store has no lock, so it must be filled before other
 * threads read it.
 */
#include "rt/host_env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "rt/sys_text.h"

extern char** environ;

namespace qk::rt {

namespace {

std::mutex& envMutex() {
  static std::mutex mu;
  return mu;
}

std::vector<std::string>& argsStore() {
  static std::vector<std::string> args;
  return args;
}

// The passwd entry of the real user, read into buf; null when there is none.
struct passwd* currentUser(struct passwd& pw, std::vector<char>& buf) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buf.resize(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd* out = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles (16384, 32768, ...) until it reaches
  // 1 MiB. The strings in pw point into buf, so the caller must keep both alive while using the
  // result.
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return out;
}

}  // namespace

std::optional<std::string> lookupEnv(std::string_view name) {
  // The C library would look up the name's text before its NUL byte.
  if (!isSysText(name)) return std::nullopt;
  std::string key(name);
  std::lock_guard<std::mutex> g(envMutex());
  const char* v = std::getenv(key.c_str());
  if (!v) return std::nullopt;
  // The copy is made while the lock is held, since a later setenv may invalidate v.
  return std::string(v);
}

int setEnv(std::string_view name, std::string_view value) {
  if (!isSysText(name) || !isSysText(value)) return EINVAL;
  std::string key(name), val(value);
  std::lock_guard<std::mutex> g(envMutex());
  return ::setenv(key.c_str(), val.c_str(), 1) == 0 ? 0 : errno;
}

std::vector<std::string> environSnapshot() {
  std::lock_guard<std::mutex> g(envMutex());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::string tempDir() {
  std::optional<std::string> t = lookupEnv("TMPDIR");
  return t && !t->empty() ? *t : "/tmp";
}

std::string loginName() {
  struct passwd pw;
  std::vector<char> buf;
  if (struct passwd* p = currentUser(pw, buf); p && p->pw_name && *p->pw_name) return p->pw_name;
  return lookupEnv("USER").value_or("");
}

std::string homeDir() {
  struct passwd pw;
  std::vector<char> buf;
  if (struct passwd* p = currentUser(pw, buf); p && p->pw_dir && *p->pw_dir) return p->pw_dir;
  return lookupEnv("HOME").value_or("");
}

std::optional<std::string> workingDir() {
  std::vector<char> buf(4096);
  // A path too long for 4096 bytes is retried at 8192 and so on; at 1 MiB the ERANGE failure is
  // returned as nothing.
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE || buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

void setProcessArgs(int argc, char** argv) {
  auto& args = argsStore();
  args.assign(argv, argv + argc);
}

// The span views the store itself, so another setProcessArgs call would invalidate it.
std::span<const std::string> processArgs() { return argsStore(); }

void exitProcessNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace qk::rt
