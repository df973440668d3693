/*
 * Checks the text chosen for system error numbers and how an operation, with or without a path, is
 * put in front of it.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/syserror.h"

using namespace qk;

TEST(SysError, TextsAndForms) {
  struct {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"}, {EACCES, "permission denied"}, {EISDIR, "is a directory"},
      {EBADF, "bad file descriptor"},        {EPIPE, "broken pipe"},        {ENOTTY, "inappropriate ioctl for device"},
      {EIO, "input/output error"},           {EREMOTEIO, "remote I/O error"}, {41, "errno 41"},
      {0, "errno 0"},                        {-3, "errno -3"},              {100000, "errno 100000"},
  };
  for (const auto& c : cases) EXPECT_EQ(errors::SysErrorText(c.err), c.text) << c.err;
  EXPECT_EQ(errors::PathError("open", "/x/y", ENOENT)->Text(), "open /x/y: no such file or directory");
  // This variant takes finished text where PathError takes an error number.
  EXPECT_EQ(errors::PathErrorText("write", "f", "file already closed")->Text(), "write f: file already closed");
  EXPECT_EQ(errors::SyscallError("pipe", EMFILE)->Text(), "pipe: too many open files");
}
