/*
 * Checks that the threaded hash gives the same digest as a one-shot SHA-256 for many ways of
 * cutting the input, and that a file prefix can come before streamed blocks.
 */
#include "engine/updates/background_hash.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "engine/updates/test_folder.h"

namespace qrn::updates {
namespace {

// Builds deterministic bytes that vary with position, so the reference digest and the pieces see
// the same text.
std::string bytes(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return text;
}

TEST(BackgroundHash, SameDigestAsHashingAtOnce) {
  // Piece sizes around the 64 KiB split and far past the 4 MiB the writer may run ahead.
  struct Case {
    std::size_t total;
    std::size_t piece;
  };
  // {0,1} hashes nothing; 65537 in 65536 leaves a one-byte tail; 9 MiB in 2 MiB pieces splits each
  // add into 32 blocks and makes the writer wait on the 4 MiB bound.
  const Case cases[] = {{0, 1}, {1, 1}, {65536, 65536}, {65537, 65536}, {200000, 7}, {9 << 20, 100003}, {9 << 20, 1 << 21}};
  for (const Case& item : cases) {
    const std::string text = bytes(item.total);
    BackgroundHash hash;
    for (std::size_t at = 0; at < text.size(); at += item.piece) {
      hash.add(text.data() + at, std::min(item.piece, text.size() - at));
    }
    EXPECT_EQ(hash.hex(), sha256Text(text)) << item.total << " in pieces of " << item.piece;
  }
}

TEST(BackgroundHash, FilePrefixThenBlocks) {
  TestFolder folder;
  const std::string text = bytes(300000);
  const auto path = folder.path() / "part";
  // The file holds more than the prefix, so addFile must stop at the given byte count.
  std::ofstream(path, std::ios::binary) << text.substr(0, 123457) << "ignored tail";

  BackgroundHash hash;
  hash.addFile(path, 123457);
  hash.add(text.data() + 123457, text.size() - 123457);
  EXPECT_EQ(hash.hex(), sha256Text(text));

  BackgroundHash shortFile;
  try {
    shortFile.addFile(path, 1 << 20);
    FAIL() << "a file shorter than asked is refused";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Lecture incomplète : " + path.string());
  }
}

}  // namespace
}  // namespace qrn::updates
