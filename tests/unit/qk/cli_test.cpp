/*
 * Checks that a version is followed by seven characters of the commit only if the commit is
 * longer.
 */
#include "qk/cli.h"

#include <gtest/gtest.h>

namespace {

TEST(Cli, VersionText) {
  EXPECT_EQ(qk::cli::versionText("dev", "none"), "dev");
  EXPECT_EQ(qk::cli::versionText("1.0", "0123456789abcdef"), "1.0 (0123456)");
  EXPECT_EQ(qk::cli::versionText("1.2.0", "a1b2c3d4"), "1.2.0 (a1b2c3d)");
  EXPECT_EQ(qk::cli::versionText("1.2.0", "a1b2c3d"), "1.2.0");  // too short to be a commit
}

}  // namespace
