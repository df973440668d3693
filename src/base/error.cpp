/*
 * Follows the cause links of errors: AddCause appends the direct cause's text, IsCausedBy compares
 * pointers along the chain until a non-chain error, and raise throws the error inside a
 * thrownPanic.
 */
#include "base/error.h"

namespace qk::errors {

std::string AddCause(const Error* e, std::string text) {
  Error* cause = e->GetCause();
  if (!cause) return text;
  text += "\n\tcaused by ";
  text += cause->Text();
  return text;
}

bool IsCausedBy(const Error* err, const Error* target) {
  while (err) {
    if (err == target) return true;
    if (!err->IsChain()) return false;
    err = err->GetCause();
  }
  return false;
}

}  // namespace qk::errors

namespace qk::vm {

void raise(Error* err) { throw thrownPanic{err}; }

}  // namespace qk::vm
