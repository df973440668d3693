// The system's text for an error number, as every message that reports a
// failed system call spells it ("no such file or directory"), and the two
// forms such messages take: the path error "<op> <path>: <reason>" of an
// operation on a named file, and the call error "<op>: <reason>" of one
// without a name. Every part of the system that reports a system error
// words it through here, so that one failure reads alike wherever it shows.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qk::errors {

// The reason for an errno value: lower-case, without the number
// ("permission denied"); "errno N" for a number the table does not know.
// Independent of the locale.
std::string SysErrorText(int errnum);

// "<op> <path>: <reason>", with the reason given as text or as errno.
Error* PathErrorText(std::string_view op, std::string_view path, std::string_view reason);
Error* PathError(std::string_view op, std::string_view path, int errnum);

// "<op>: <reason>".
Error* SyscallError(std::string_view op, int errnum);

}  // namespace qk::errors
