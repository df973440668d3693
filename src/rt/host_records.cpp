/*
 * Describes the host structures to the VM and registers them as record types. Each hostType builds
 * a static table pairing members with their tags, then a static descriptor over that table. The
 * init functions store the resulting mappings in globals, which builtins hand to recordOf together
 * with a filled structure; recordOf pairs the structure's copy with the same descriptor.
 * Registration must therefore come before the first record is built.
 */
#include "rt/host_records.h"

#include <cstddef>

#include "vm/host/host_func.h"

namespace qk::rt {

using vm::HostField;
using vm::HostKind;
using vm::HostType;

// These stay null until the init functions run, and recordOf dereferences the mapping it is given
// without a check.
vm::StructMapping* fileStatMapping = nullptr;
vm::StructMapping* shellResultMapping = nullptr;
vm::StructMapping* httpRequestMapping = nullptr;
vm::StructMapping* httpResponseMapping = nullptr;
vm::StructMapping* urlMapping = nullptr;
vm::StructMapping* waitResultMapping = nullptr;
vm::StructMapping* unameResultMapping = nullptr;
vm::StructMapping* spawnResultMapping = nullptr;

// Ends a hostType body: it expects a local array called fields and supplies the return statement
// itself. For FileStat the names become "rt.FileStat" and "FileStat". As t is a function-local
// static, repeated calls return the same address and its first initialisation is thread-safe.
#define QK_STRUCT_TYPE(T)                                                                                      \
  static const HostType t{.fullName = "rt." #T, .bareName = #T, .kind = HostKind::Struct, .size = sizeof(T), \
                          .fields = fields};                                                                   \
  return &t;

const HostType* FileStat::hostType() {
  // The table is static like the descriptor initialised from it. A new struct member needs its own
  // row here, because only the size follows the struct by itself.
  static const HostField fields[] = {
      QK_HOST_FIELD(FileStat, Name, "quenk:\"name\""),
      QK_HOST_FIELD(FileStat, Size, "quenk:\"size\""),
      QK_HOST_FIELD(FileStat, IsDir, "quenk:\"dir?\""),
      QK_HOST_FIELD(FileStat, ModTime, "quenk:\"mod-time\""),
  };
  QK_STRUCT_TYPE(FileStat)
}

const HostType* ShellResult::hostType() {
  static const HostField fields[] = {
      QK_HOST_FIELD(ShellResult, Exit, "quenk:\"exit\""),
      QK_HOST_FIELD(ShellResult, Out, "quenk:\"out\""),
      QK_HOST_FIELD(ShellResult, Err, "quenk:\"err\""),
  };
  QK_STRUCT_TYPE(ShellResult)
}

const HostType* HTTPRequest::hostType() {
  // Headers is the one vm::Value among these members; the others, ServerPort included, are texts.
  static const HostField fields[] = {
      QK_HOST_FIELD(HTTPRequest, RequestMethod, "quenk:\"request-method\""),
      QK_HOST_FIELD(HTTPRequest, Scheme, "quenk:\"scheme\""),
      QK_HOST_FIELD(HTTPRequest, URI, "quenk:\"uri\""),
      QK_HOST_FIELD(HTTPRequest, Path, "quenk:\"path\""),
      QK_HOST_FIELD(HTTPRequest, QueryString, "quenk:\"query-string\""),
      QK_HOST_FIELD(HTTPRequest, Body, "quenk:\"body\""),
      QK_HOST_FIELD(HTTPRequest, RemoteAddr, "quenk:\"remote-addr\""),
      QK_HOST_FIELD(HTTPRequest, ServerAddr, "quenk:\"server-addr\""),
      QK_HOST_FIELD(HTTPRequest, ServerPort, "quenk:\"server-port\""),
      QK_HOST_FIELD(HTTPRequest, ContentType, "quenk:\"content-type\""),
      QK_HOST_FIELD(HTTPRequest, Headers, "quenk:\"headers\""),
  };
  QK_STRUCT_TYPE(HTTPRequest)
}

const HostType* HTTPResponse::hostType() {
  // Body is a vm::Value here, unlike the request's text Body, so a response can carry something
  // other than a string.
  static const HostField fields[] = {
      QK_HOST_FIELD(HTTPResponse, Status, "quenk:\"status\""),
      QK_HOST_FIELD(HTTPResponse, Body, "quenk:\"body\""),
      QK_HOST_FIELD(HTTPResponse, Headers, "quenk:\"headers\""),
  };
  QK_STRUCT_TYPE(HTTPResponse)
}

const HostType* QKURL::hostType() {
  static const HostField fields[] = {
      QK_HOST_FIELD(QKURL, Scheme, "quenk:\"scheme\""),   QK_HOST_FIELD(QKURL, Host, "quenk:\"host\""),
      QK_HOST_FIELD(QKURL, Port, "quenk:\"port\""),       QK_HOST_FIELD(QKURL, Path, "quenk:\"path\""),
      QK_HOST_FIELD(QKURL, Query, "quenk:\"query\""),     QK_HOST_FIELD(QKURL, Fragment, "quenk:\"fragment\""),
      QK_HOST_FIELD(QKURL, UserInfo, "quenk:\"user-info\""), QK_HOST_FIELD(QKURL, Raw, "quenk:\"raw\""),
  };
  QK_STRUCT_TYPE(QKURL)
}

const HostType* WaitResult::hostType() {
  static const HostField fields[] = {
      QK_HOST_FIELD(WaitResult, Pid, "quenk:\"pid\""),
      QK_HOST_FIELD(WaitResult, Status, "quenk:\"status\""),
      QK_HOST_FIELD(WaitResult, Signal, "quenk:\"signal\""),
  };
  QK_STRUCT_TYPE(WaitResult)
}

const HostType* UnameResult::hostType() {
  static const HostField fields[] = {
      QK_HOST_FIELD(UnameResult, Sysname, "quenk:\"sysname\""),
      QK_HOST_FIELD(UnameResult, Machine, "quenk:\"machine\""),
      QK_HOST_FIELD(UnameResult, Release, "quenk:\"release\""),
      QK_HOST_FIELD(UnameResult, Nodename, "quenk:\"nodename\""),
  };
  QK_STRUCT_TYPE(UnameResult)
}

const HostType* SpawnResult::hostType() {
  // Has the same exit, out and err keys as ShellResult, with the process id added.
  static const HostField fields[] = {
      QK_HOST_FIELD(SpawnResult, Pid, "quenk:\"pid\""),
      QK_HOST_FIELD(SpawnResult, Exit, "quenk:\"exit\""),
      QK_HOST_FIELD(SpawnResult, Out, "quenk:\"out\""),
      QK_HOST_FIELD(SpawnResult, Err, "quenk:\"err\""),
  };
  QK_STRUCT_TYPE(SpawnResult)
}

// The names given here are separate from the descriptors' own: FileStat is "os/FileStat" as a
// record type but "rt.FileStat" as a host type.
void initTypeMappings() {
  fileStatMapping = vm::RegisterStruct<FileStat>("os/FileStat");
  shellResultMapping = vm::RegisterStruct<ShellResult>("os/ShellResult");
  httpRequestMapping = vm::RegisterStruct<HTTPRequest>("http/Request");
  httpResponseMapping = vm::RegisterStruct<HTTPResponse>("http/Response");
  urlMapping = vm::RegisterStruct<QKURL>("io/URL");
  // This call already covers the syscall records, so a caller of initTypeMappings need not
  // register them separately.
  initSyscallTypeMappings();
}

// Sets just the three syscall mappings; the other five globals keep whatever value they had.
void initSyscallTypeMappings() {
  waitResultMapping = vm::RegisterStruct<WaitResult>("syscall/WaitResult");
  unameResultMapping = vm::RegisterStruct<UnameResult>("syscall/UnameResult");
  spawnResultMapping = vm::RegisterStruct<SpawnResult>("syscall/SpawnResult");
}

}  // namespace qk::rt
