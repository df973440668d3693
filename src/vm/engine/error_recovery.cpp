#include "vm/engine/error_recovery.h"

#include <exception>
#include <new>
#include <string>

#include "vm/data/lang_errors.h"

namespace qk::vm {
namespace {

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
    description = "out of memory";
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
    description = "unknown host fault";
  }
  return nullptr;
}

}  // namespace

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
