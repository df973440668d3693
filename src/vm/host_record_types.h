// The host structures that builtins answer with, registered as record types
// at start-up: the runtime library registers the first five, the system-call
// namespace the last three. Natives fill a structure (texts in collector or
// static memory) and turn it into a record with its mapping's StructToRecord.
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/host_record.h"
#include "vm/value.h"

namespace qk::vm {

struct HTTPRequest {
  std::string_view RequestMethod, Scheme, URI, Path, QueryString, Body, RemoteAddr, ServerAddr, ServerPort,
      ContentType;
  Value Headers;
  static const HostType* hostType();
};

struct HTTPResponse {
  int64_t Status = 0;
  Value Body;
  Value Headers;
  static const HostType* hostType();
};

struct QKURL {
  std::string_view Scheme, Host, Port, Path, Query, Fragment, UserInfo, Raw;
  static const HostType* hostType();
};

struct ShellResult {
  int64_t Exit = 0;
  std::string_view Out, Err;
  static const HostType* hostType();
};

struct FileStat {
  std::string_view Name;
  int64_t Size = 0;  // a sized 64-bit integer
  bool IsDir = false;
  std::string_view ModTime;
  static const HostType* hostType();
};

struct WaitResult {
  int64_t Pid = 0, Status = 0, Signal = 0;
  static const HostType* hostType();
};

struct UnameResult {
  std::string_view Sysname, Machine, Release, Nodename;
  static const HostType* hostType();
};

struct SpawnResult {
  int64_t Pid = 0, Exit = 0;
  std::string_view Out, Err;
  static const HostType* hostType();
};

// The mappings, set by the registrations below.
extern StructMapping* fileStatMapping;
extern StructMapping* shellResultMapping;
extern StructMapping* httpRequestMapping;
extern StructMapping* httpResponseMapping;
extern StructMapping* urlMapping;
extern StructMapping* waitResultMapping;
extern StructMapping* unameResultMapping;
extern StructMapping* spawnResultMapping;

// "os/FileStat", "os/ShellResult", "http/Request", "http/Response", "io/URL",
// in that order (the runtime library's start-up).
void RegisterRuntimeHostRecords();
// "syscall/WaitResult", "syscall/UnameResult", "syscall/SpawnResult" (the
// system-call namespace's set-up).
void RegisterSyscallHostRecords();

}  // namespace qk::vm
