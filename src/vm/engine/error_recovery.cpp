#include "vm/engine/error_recovery.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "vm/data/lang_errors.h"

namespace qk::vm {
namespace {

// Address space held back for the way out of an exhausted heap: released
// when a refused allocation becomes an error, so that the error path, the
// handler that catches it and the collector's next growth find room even
// under a limit on the process's address space; taken again once there is
// room (see rearmMemoryReserve). Never touched, so it costs no memory.
constexpr size_t kMemoryReserve = 64u << 20;
std::atomic<void*> memoryReserve{nullptr};

void releaseMemoryReserve() {
  if (void* p = memoryReserve.exchange(nullptr)) std::free(p);
}

// The payload of the exception in flight: its error when it carries one,
// else its description.
Error* carriedError(std::string& description) {
  try {
    throw;
  } catch (const thrownPanic& p) {
    if (p.err) return p.err;
    description = "host fault without an error";
  } catch (const std::bad_alloc&) {
    // A refused allocation, of the collector or of host code.
    releaseMemoryReserve();
    description = "out of memory";
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
    description = "unknown host fault";
  }
  return nullptr;
}

}  // namespace

void rearmMemoryReserve() {
  if (memoryReserve.load(std::memory_order_relaxed)) return;
  void* p = std::malloc(kMemoryReserve);
  void* none = nullptr;
  if (p && !memoryReserve.compare_exchange_strong(none, p)) std::free(p);
}

Error* errorFromCurrentException() {
  std::string description;
  if (Error* e = carriedError(description)) return e;
  return errors::New(description);
}

Error* errorFromCurrentException(const SourceInfo* at) {
  std::string description;
  if (Error* e = carriedError(description)) return e;
  return NewExecutionError(description)->WithSource(at);
}

}  // namespace qk::vm
