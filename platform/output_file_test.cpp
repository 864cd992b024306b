/*
 * Tests OutputFile on POSIX, each in a fresh temporary folder: that both modes write what they
 * should and set the permissions asked for, that a link, a device or a missing folder is refused
 * without touching anything, and that copyFrom appends a regular file and refuses other sources,
 * with the failure reported again by close.
 */
#include "platform/output_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace oravel::platform {
namespace {
namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  static std::string text(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
  }
  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  oravel::testing::TempFolder temp_{"oravel-output"};
  const fs::path folder_ = temp_.path();
};

TEST_F(OutputFileTest, TruncatesOrAppendsWithTheAskedMode) {
  const struct {
    OutputFile::Mode mode;
    bool executable;
    std::string expected;
    fs::perms permissions;
  } cases[] = {
      {OutputFile::Mode::truncate, false, "new", fs::perms(0644)},
      {OutputFile::Mode::append, false, "oldnew", fs::perms(0644)},
      {OutputFile::Mode::truncate, true, "new", fs::perms(0755)},
  };
  const fs::path file = folder_ / "file";
  for (const auto& item : cases) {
    write(file, "old");
    // 0600 matches neither expected mode, so each case shows open setting the permissions on a
    // file that already exists.
    fs::permissions(file, fs::perms(0600));
    OutputFile out;
    ASSERT_EQ(out.open(file, item.mode, item.executable), OutputFile::Opened::done);
    EXPECT_TRUE(out.write("new", 3));
    EXPECT_TRUE(out.flushToDisk());
    EXPECT_TRUE(out.close());
    EXPECT_EQ(text(file), item.expected);
    EXPECT_EQ(fs::status(file).permissions(), item.permissions);
  }
}

TEST_F(OutputFileTest, NeverWritesThroughALinkOrIntoADevice) {
  write(folder_ / "elsewhere", "untouched");
  fs::create_symlink(folder_ / "elsewhere", folder_ / "link");
  fs::create_symlink(folder_ / "missing", folder_ / "dangling");
  OutputFile out;
  for (const auto mode : {OutputFile::Mode::truncate, OutputFile::Mode::append}) {
    // One object goes through every failed open; each open resets it, so it ends closed and write
    // and close both return false.
    EXPECT_EQ(out.open(folder_ / "link", mode), OutputFile::Opened::link);
    EXPECT_EQ(out.open(folder_ / "dangling", mode), OutputFile::Opened::link);
    // /dev/null is no link, so it opens, but fstat shows a character device and the result is
    // failed, not link.
    EXPECT_EQ(out.open("/dev/null", mode), OutputFile::Opened::failed);
    EXPECT_EQ(out.open(folder_ / "no folder" / "file", mode), OutputFile::Opened::failed);
  }
  EXPECT_FALSE(out.isOpen());
  EXPECT_FALSE(out.write("x", 1));
  EXPECT_FALSE(out.close());
  EXPECT_EQ(text(folder_ / "elsewhere"), "untouched");
  // O_NOFOLLOW with O_CREAT does not create the dangling link's target.
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(OutputFileTest, CopiesRegularFilesOnly) {
  // 3 × 65536 + 17 = 196625 bytes: the block loop goes through three full 64 KiB blocks and one of
  // 17 bytes, and the pattern i × 7 shows a misplaced block.
  std::string large(3 * 65536 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  write(folder_ / "source", large);
  fs::create_symlink(folder_ / "source", folder_ / "source link");
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  const struct {
    const char* source;
    bool copied;
  } cases[] = {{"source", true}, {"source link", false}, {"pipe", false}, {"missing", false}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.source);
    // On Linux, copy_file_range refuses an output opened with O_APPEND (EBADF), so append runs the
    // 64 KiB block loop while truncate can take the kernel copy.
    for (const auto mode : {OutputFile::Mode::truncate, OutputFile::Mode::append}) {
      write(folder_ / "copy", "head:");
      OutputFile out;
      ASSERT_EQ(out.open(folder_ / "copy", mode), OutputFile::Opened::done);
      EXPECT_EQ(out.copyFrom(folder_ / item.source), item.copied);
      // close itself succeeds here; false comes from the failed_ flag the copy left set.
      EXPECT_EQ(out.close(), item.copied) << "a failed copy is reported again when closing";
      if (item.copied) {
        EXPECT_EQ(text(folder_ / "copy"), (mode == OutputFile::Mode::append ? "head:" : "") + large);
      }
    }
  }
}

}  // namespace
}  // namespace oravel::platform
