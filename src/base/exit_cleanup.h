// Work that must be undone however the process ends, also when it dies of
// a terminating signal (SIGINT, SIGTERM, SIGHUP) or of a broken standard
// output: the temporary files and directories of a build, and the child
// process groups that would otherwise outlive it. An owner registers an
// action for the span in which it is due and withdraws it once it has done
// the work itself.
//
// Actions run from a signal handler, so they make async-signal-safe calls
// only; the ready-made ones below do.
#pragma once

#include <sys/types.h>

namespace qk::vm {

using ExitCleanupFn = void (*)(const void* arg);

// Registers the action; its slot, or -1 when every slot is taken (the
// action then never runs). The first registration makes each terminating
// signal that is not ignored run the registered actions, newest first,
// before the process dies of it.
int addExitCleanup(ExitCleanupFn fn, const void* arg);
// Withdraws the action of the slot (-1 is ignored): once this returns, it
// will not run and its argument may go. When the process is already dying
// and has taken the action, this never returns.
void removeExitCleanup(int slot);

// Runs every registered action once, newest first; async-signal-safe. Each
// runs at most once however often this is called.
void runExitCleanups();

// Runs the actions, then ends the process by the signal with its default
// action (a shell sees status 128 + sig). Safe in a signal handler.
[[noreturn]] void dieOfSignal(int sig);

// Ready-made actions, each taking a NUL-terminated path or a pid_t.
// Unlinks the file.
void removeFileAction(const void* path);
// Removes the directory and everything in it.
void removeTreeAction(const void* path);
// Stops a child that leads its own process group: SIGTERM to the group,
// waits a few seconds at most for the child, then SIGKILL to the group.
void stopProcessGroupAction(const void* pid);

// Removes the directory and everything in it without following links;
// async-signal-safe (no allocation). Missing entries are not an error.
void removeTree(const char* path);

}  // namespace qk::vm
