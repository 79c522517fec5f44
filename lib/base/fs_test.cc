/*
 * Checks the file helpers on files in a fresh temporary directory: type flags, sizes, following
 * links, the failure message with info left unchanged, local times, refusal of zero bytes, and
 * open modes.
 */
#include "lib/base/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/base/date_time.h"
#include "lib/base/testing/temp_dir.h"

namespace brindlecove {
namespace fs {
namespace {

class FsTest : public ::testing::Test {
 protected:
  // A failed Create stops the test before anything uses the directory.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(dir_.Create()); }

  // Uses EXPECT, since ASSERT cannot return a value. It returns the path even when the write
  // fails, so later checks fail too.
  std::string Write(const std::string& name, const std::string& contents) {
    const std::string path = dir_.Path(name);
    FILE* f = OpenFile(path, "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      EXPECT_EQ(std::fwrite(contents.data(), 1, contents.size(), f), contents.size());
      std::fclose(f);
    }
    return path;
  }

  base::ScopedTempDir dir_;
};

TEST_F(FsTest, RegularFile) {
  const std::string path = Write("f.bin", std::string(1234, 'x'));
  StatInfo info;
  ASSERT_TRUE(Stat(path, &info).ok());
  EXPECT_TRUE(info.is_regular_file);
  EXPECT_FALSE(info.is_directory);
  EXPECT_FALSE(info.is_symlink);
  EXPECT_EQ(info.size, 1234u);
  EXPECT_TRUE(Exists(path));
}

TEST_F(FsTest, Directory) {
  StatInfo info;
  ASSERT_TRUE(Stat(dir_.path(), &info).ok());
  EXPECT_TRUE(info.is_directory);
  EXPECT_FALSE(info.is_regular_file);
  EXPECT_EQ(info.size, 0u);
  EXPECT_TRUE(Exists(dir_.path()));
}

TEST_F(FsTest, SymbolicLinksAreFollowed) {
  const std::string target = Write("target", "12345");
  const std::string link = dir_.Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  StatInfo info;
  ASSERT_TRUE(Stat(link, &info).ok());
  EXPECT_FALSE(info.is_symlink);
  EXPECT_TRUE(info.is_regular_file);
  EXPECT_EQ(info.size, 5u);
  EXPECT_TRUE(Exists(link));

  const std::string dangling = dir_.Path("dangling");
  // A dangling link itself exists, but Stat follows it to a missing target, so Exists is false.
  ASSERT_EQ(symlink(dir_.Path("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(Exists(dangling));
}

TEST_F(FsTest, MissingPathFailsAndLeavesInfoUntouched) {
  const std::string path = dir_.Path("missing");
  StatInfo info;
  info.size = 77;
  const Status s = Stat(path, &info);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.code(), Status::kIoError);
  EXPECT_EQ(s.message(), "stat(" + path + ") failure 2 " + std::strerror(ENOENT));
  // Both the size and the default invalid ctime show that info was not written.
  EXPECT_EQ(info.size, 77u);
  EXPECT_FALSE(info.ctime.valid());
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(""));
  EXPECT_EQ(OpenFile(path, "rb"), nullptr);
}

TEST_F(FsTest, TimesAreLocalCalendarTimesOfTheFile) {
  const std::string path = Write("timed", "");
  const time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  // Sets access and modification times to `when`. ctime cannot be set directly and only moves
  // forward when the times change, so it is checked only for validity and for being no earlier
  // than mtime.
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  StatInfo info;
  ASSERT_TRUE(Stat(path, &info).ok());
  EXPECT_EQ(info.mtime.ticks(), base::DateTime::FromCTime(when).ticks());
  EXPECT_TRUE(info.ctime.valid());
  EXPECT_GE(info.ctime.ticks(), info.mtime.ticks());
}

// The C interfaces stop at a zero byte; such a path must not silently name its prefix.
TEST_F(FsTest, ZeroByteInPathNamesNothing) {
  const std::string existing = Write("a", "x");
  const std::string with_zero = existing + std::string(1, '\0') + "b";
  EXPECT_FALSE(Exists(with_zero));
  StatInfo info;
  EXPECT_EQ(Stat(with_zero, &info).code(), Status::kIoError);
  EXPECT_EQ(OpenFile(with_zero, "rb"), nullptr);
  // Without the guard, "ab" would create the prefix file. The next line checks that no file was
  // created.
  EXPECT_EQ(OpenFile(dir_.Path("new") + std::string(1, '\0'), "ab"), nullptr);
  EXPECT_FALSE(Exists(dir_.Path("new")));
}

TEST_F(FsTest, OpenFileModes) {
  const std::string path = dir_.Path("log");
  FILE* f = OpenFile(path, "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  f = OpenFile(path, "rb");
  ASSERT_NE(f, nullptr);
  char buf[4] = {};
  // Four bytes are asked for and three exist. buf starts zeroed, so its fourth byte ends the
  // string for STREQ.
  EXPECT_EQ(std::fread(buf, 1, 4, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(buf, "abc");
}

}  // namespace
}  // namespace fs
}  // namespace brindlecove
