// The process's host environment as the host-system namespaces see it: the
// environment variables (read and written under one lock, since the C
// library's own table is not safe against a concurrent setenv), the user
// database with its fallbacks, the temporary directory, the command-line
// arguments as they were at start-up, and the names of the operating system
// and the processor that every namespace reports alike.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qk::rt {

// The processor's name as the system reports it everywhere (os/arch, the
// "os.arch" property, the pod cache path).
#if defined(__x86_64__)
inline constexpr std::string_view kHostArch = "amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view kHostArch = "arm64";
#elif defined(__arm__)
inline constexpr std::string_view kHostArch = "arm";
#elif defined(__i386__)
inline constexpr std::string_view kHostArch = "386";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kHostArch = "riscv64";
#elif defined(__wasm__)
inline constexpr std::string_view kHostArch = "wasm";
#else
inline constexpr std::string_view kHostArch = "unknown";
#endif
inline constexpr std::string_view kHostOS = "linux";

// The variable's value, or nothing when it is not set (a name holding a NUL
// byte names no variable).
std::optional<std::string> lookupEnv(std::string_view name);
// Sets a variable; the C library's errno on failure (0 on success); EINVAL
// for a name or value holding a NUL byte.
int setEnv(std::string_view name, std::string_view value);
// A copy of the whole environment ("NAME=value" entries), for a child.
std::vector<std::string> environSnapshot();

// TMPDIR when set and not empty, else "/tmp".
std::string tempDir();
// The current user's login name and home directory from the user database;
// USER and HOME when the lookup fails or gives an empty text.
std::string loginName();
std::string homeDir();
// The working directory, or nothing with errno set.
std::optional<std::string> workingDir();

// The command-line arguments as the process received them (the program
// name first); set once by the entry point before the runtime starts.
void setProcessArgs(int argc, char** argv);
std::span<const std::string> processArgs();

// Ends the process at once with the status: the C library's buffers are
// flushed, nothing else runs (no thread is joined, nothing shut down).
[[noreturn]] void exitProcessNow(int status);

}  // namespace qk::rt
