/*
 * Describes eight host structures to the record system and registers them under their record
 * names. Each hostType() ties C++ members to quoted keyword tags in a static table, builds one
 * descriptor from it on the first call and gives back that same pointer afterwards. The two
 * registration functions pass a structure type and a record name to RegisterStruct and keep the
 * mapping it returns in a global. Those globals are null until the matching registration has run,
 * so it must come before any conversion through them.
 */
#include "vm/host_record_types.h"

#include <cstddef>

namespace qk::vm {

StructMapping* fileStatMapping = nullptr;
StructMapping* shellResultMapping = nullptr;
StructMapping* httpRequestMapping = nullptr;
StructMapping* httpResponseMapping = nullptr;
StructMapping* urlMapping = nullptr;
// This mapping and the two after it are set by the system-call registration, so they can still be
// null while the five above are in use.
StructMapping* waitResultMapping = nullptr;
StructMapping* unameResultMapping = nullptr;
StructMapping* spawnResultMapping = nullptr;

namespace {

// N is deduced from the array, so a field added to a table needs no count kept in step. Callers
// hold the result in a static, so the descriptor lives as long as the process.
template <size_t N>
const HostType* structType(const char* full, const char* bare, size_t size, const HostField (&fields)[N]) {
  return new HostType{.fullName = full, .bareName = bare, .kind = HostKind::Struct, .size = size, .fields = fields};
}

}  // namespace

// Adjacent string literals join, so kw must itself be a literal: "uri" gives the tag quenk:"uri".
#define QK_F(S, m, kw) QK_HOST_FIELD(S, m, "quenk:\"" kw "\"")

const HostType* HTTPRequest::hostType() {
  static const HostField fields[] = {
      QK_F(HTTPRequest, RequestMethod, "request-method"), QK_F(HTTPRequest, Scheme, "scheme"),
      QK_F(HTTPRequest, URI, "uri"),                      QK_F(HTTPRequest, Path, "path"),
      QK_F(HTTPRequest, QueryString, "query-string"),     QK_F(HTTPRequest, Body, "body"),
      QK_F(HTTPRequest, RemoteAddr, "remote-addr"),       QK_F(HTTPRequest, ServerAddr, "server-addr"),
      QK_F(HTTPRequest, ServerPort, "server-port"),       QK_F(HTTPRequest, ContentType, "content-type"),
      QK_F(HTTPRequest, Headers, "headers"),
  };
  // A function-local static is initialised once even when threads race on the first call, so they
  // all get one pointer.
  static const HostType* t = structType("http.HTTPRequest", "HTTPRequest", sizeof(HTTPRequest), fields);
  return t;
}

const HostType* HTTPResponse::hostType() {
  static const HostField fields[] = {
      QK_F(HTTPResponse, Status, "status"), QK_F(HTTPResponse, Body, "body"), QK_F(HTTPResponse, Headers, "headers")};
  static const HostType* t = structType("http.HTTPResponse", "HTTPResponse", sizeof(HTTPResponse), fields);
  return t;
}

const HostType* QKURL::hostType() {
  static const HostField fields[] = {
      QK_F(QKURL, Scheme, "scheme"), QK_F(QKURL, Host, "host"),         QK_F(QKURL, Port, "port"),
      QK_F(QKURL, Path, "path"),     QK_F(QKURL, Query, "query"),       QK_F(QKURL, Fragment, "fragment"),
      QK_F(QKURL, UserInfo, "user-info"), QK_F(QKURL, Raw, "raw"),
  };
  static const HostType* t = structType("io.QKURL", "QKURL", sizeof(QKURL), fields);
  return t;
}

const HostType* ShellResult::hostType() {
  static const HostField fields[] = {
      QK_F(ShellResult, Exit, "exit"), QK_F(ShellResult, Out, "out"), QK_F(ShellResult, Err, "err")};
  static const HostType* t = structType("os.ShellResult", "ShellResult", sizeof(ShellResult), fields);
  return t;
}

const HostType* FileStat::hostType() {
  // Size names its host type explicitly: its C++ type is the same int64_t as ShellResult::Exit, so
  // the member's type alone could not mark it as a sized integer.
  static const HostField fields[] = {
      QK_F(FileStat, Name, "name"),
      QK_HOST_FIELD_T(FileStat, Size, &hostInt64Type, "quenk:\"size\""),
      QK_F(FileStat, IsDir, "dir?"),
      QK_F(FileStat, ModTime, "mod-time"),
  };
  static const HostType* t = structType("os.FileStat", "FileStat", sizeof(FileStat), fields);
  return t;
}

const HostType* WaitResult::hostType() {
  static const HostField fields[] = {
      QK_F(WaitResult, Pid, "pid"), QK_F(WaitResult, Status, "status"), QK_F(WaitResult, Signal, "signal")};
  static const HostType* t = structType("syscall.WaitResult", "WaitResult", sizeof(WaitResult), fields);
  return t;
}

const HostType* UnameResult::hostType() {
  static const HostField fields[] = {
      QK_F(UnameResult, Sysname, "sysname"), QK_F(UnameResult, Machine, "machine"),
      QK_F(UnameResult, Release, "release"), QK_F(UnameResult, Nodename, "nodename")};
  static const HostType* t = structType("syscall.UnameResult", "UnameResult", sizeof(UnameResult), fields);
  return t;
}

const HostType* SpawnResult::hostType() {
  static const HostField fields[] = {
      QK_F(SpawnResult, Pid, "pid"), QK_F(SpawnResult, Exit, "exit"), QK_F(SpawnResult, Out, "out"),
      QK_F(SpawnResult, Err, "err")};
  static const HostType* t = structType("syscall.SpawnResult", "SpawnResult", sizeof(SpawnResult), fields);
  return t;
}

#undef QK_F

// The record names differ from the descriptors' full names: "http/Request" here,
// "http.HTTPRequest" in the descriptor.
void RegisterRuntimeHostRecords() {
  fileStatMapping = RegisterStruct<FileStat>("os/FileStat");
  shellResultMapping = RegisterStruct<ShellResult>("os/ShellResult");
  httpRequestMapping = RegisterStruct<HTTPRequest>("http/Request");
  httpResponseMapping = RegisterStruct<HTTPResponse>("http/Response");
  urlMapping = RegisterStruct<QKURL>("io/URL");
}

void RegisterSyscallHostRecords() {
  waitResultMapping = RegisterStruct<WaitResult>("syscall/WaitResult");
  unameResultMapping = RegisterStruct<UnameResult>("syscall/UnameResult");
  spawnResultMapping = RegisterStruct<SpawnResult>("syscall/SpawnResult");
}

}  // namespace qk::vm
