// Exit cleanups in the WebAssembly build: a page's program has no signals,
// children or temporary files of a build, so nothing is registered and
// dying of a signal is ending with its status.
#include <unistd.h>

#include "base/exit_cleanup.h"

namespace qk::vm {

int addExitCleanup(ExitCleanupFn, const void*) { return -1; }
void removeExitCleanup(int) {}
void runExitCleanups() {}
void dieOfSignal(int sig) { ::_exit(128 + sig); }
void removeFileAction(const void* path) { ::unlink(static_cast<const char*>(path)); }
void removeTreeAction(const void*) {}
void stopProcessGroupAction(const void*) {}
void removeTree(const char*) {}

}  // namespace qk::vm
