// The host records: host structures of the system's own, registered as
// record types so that the builtins answering with them give the language
// records keyed by the structures' `quenk` field tags.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "vm/host/host_record.h"
#include "vm/data/value.h"

namespace qk::rt {

struct FileStat {
  std::string_view Name;
  int64_t Size;
  bool IsDir;
  std::string_view ModTime;
  static const vm::HostType* hostType();
};

struct ShellResult {
  int64_t Exit;
  std::string_view Out;
  std::string_view Err;
  static const vm::HostType* hostType();
};

struct HTTPRequest {
  std::string_view RequestMethod, Scheme, URI, Path, QueryString, Body, RemoteAddr, ServerAddr, ServerPort,
      ContentType;
  vm::Value Headers;
  static const vm::HostType* hostType();
};

struct HTTPResponse {
  int64_t Status;
  vm::Value Body;
  vm::Value Headers;
  static const vm::HostType* hostType();
};

struct QKURL {
  std::string_view Scheme, Host, Port, Path, Query, Fragment, UserInfo, Raw;
  static const vm::HostType* hostType();
};

struct WaitResult {
  int64_t Pid, Status, Signal;
  static const vm::HostType* hostType();
};

struct UnameResult {
  std::string_view Sysname, Machine, Release, Nodename;
  static const vm::HostType* hostType();
};

struct SpawnResult {
  int64_t Pid, Exit;
  std::string_view Out, Err;
  static const vm::HostType* hostType();
};

// The mappings, set by initTypeMappings; the builtins that build such
// records read them.
extern vm::StructMapping* fileStatMapping;
extern vm::StructMapping* shellResultMapping;
extern vm::StructMapping* httpRequestMapping;
extern vm::StructMapping* httpResponseMapping;
extern vm::StructMapping* urlMapping;
extern vm::StructMapping* waitResultMapping;
extern vm::StructMapping* unameResultMapping;
extern vm::StructMapping* spawnResultMapping;

// A record of the mapping's type from a structure a builtin filled in. The
// record keeps its structure as its origin (what it unboxes to), so the record
// gets a copy in collector memory, never the builtin's own, which may be on a
// stack that is gone by the time the record is used. The structures hold only
// numbers, values and texts that already live in collector memory.
template <class T>
vm::Value recordOf(vm::StructMapping* m, const T& s) {
  static_assert(std::is_trivially_copyable_v<T>);
  return vm::Value(m->StructToRecord(vm::HostValue::ofPtr(vm::gcNew<T>(s), T::hostType())));
}

// Registers "os/FileStat", "os/ShellResult", "http/Request",
// "http/Response", "io/URL" in that order, then the syscall records.
void initTypeMappings();
// Registers "syscall/WaitResult", "syscall/UnameResult", "syscall/SpawnResult".
void initSyscallTypeMappings();

}  // namespace qk::rt
