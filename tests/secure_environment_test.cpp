// Programs that run with raised privileges do not take their settings from
// the environment: the FFmpeg launcher, set-group-ID, ignores TSY_FFMPEG as
// the component's own variables are ignored.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/programs_testing.h"

namespace {

namespace fs = std::filesystem;

TEST(SecureEnvironmentTest, ALauncherWithRaisedPrivilegesIgnoresTsyFFmpeg) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a set-group-ID program needs root";
  const fs::path launcher = fs::path(TRAVENOR_BUILD_DIR) / "lib/travenor/ffmpeg";
  ASSERT_TRUE(fs::exists(launcher));
  const group* other = ::getgrnam("nogroup");
  if (!other) GTEST_SKIP() << "no group nogroup";

  char pattern[] = "/tmp/travenor-secure-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  const fs::path copy = dir / "ffmpeg";
  fs::copy_file(launcher, copy);
  const fs::path standIn = dir / "stand-in";
  std::ofstream(standIn) << "#!/bin/sh\necho stand-in ran\n";
  fs::permissions(standIn, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  // As it is, the variable is taken.
  const testprog::Result plain = testprog::Run({copy.string(), "-version"}, {"TSY_FFMPEG=" + standIn.string()});
  EXPECT_EQ(plain.out, "stand-in ran\n");

  // Set-group-ID: the variable is not taken; the FFmpeg found at configure
  // time runs.
  ASSERT_EQ(::chown(copy.c_str(), 0, other->gr_gid), 0);
  ASSERT_EQ(::chmod(copy.c_str(), 02755), 0);
  const testprog::Result raised = testprog::Run({copy.string(), "-version"}, {"TSY_FFMPEG=" + standIn.string()});
  EXPECT_EQ(raised.out.find("stand-in"), std::string::npos);
  EXPECT_EQ(raised.out.rfind("ffmpeg version", 0), 0u) << raised.out << raised.err;
  fs::remove_all(dir);
}

}  // namespace
