/*
 * Checks TrailingFileHash against a plain SHA-256 of the same bytes. A file is written in steps,
 * each flushed and then announced with grewTo, and hex() must equal sha256Text of the whole text.
 * The second test makes announced sizes the file cannot supply, and a missing path, fail with
 * their messages.
 */
#include "engine/updates/trailing_file_hash.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {
using oravel::testing::failureOf;
using oravel::testing::TempFolder;

std::string bytes(std::size_t size) {
  std::string text(size, '\0');
  // Deterministic bytes that change with position, so a piece hashed out of place or twice would
  // give another digest.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return text;
}

TEST(TrailingFileHash, SameDigestAsHashingTheWholeFile) {
  // A prefix already in the file (a resumed download), then pieces around and far past the 1 MiB
  // the hashing thread waits for.
  struct Case {
    std::size_t prefix;
    std::size_t total;
    std::size_t piece;
  };
  // For {0, 200000, 7} the loop writes 28571 pieces of 7 bytes (199997) and a last piece of 3; {5,
  // 5, 1} has its whole content as prefix, so the loop never runs and only grewTo(5) is announced.
  const Case cases[] = {{0, 0, 1},        {0, 1, 1},           {5, 5, 1},          {0, 200000, 7},
                        {0, 1 << 20, 65536}, {0, (1 << 20) + 1, 65536}, {123457, 9 << 20, 100003},
                        {3 << 20, 9 << 20, 1 << 21}};
  TempFolder folder;
  for (const Case& item : cases) {
    const std::string text = bytes(item.total);
    const auto path = folder.path() / "part";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(item.prefix));
    // Flushed before grewTo: the hash reads the file by its path, so every announced byte must
    // already be on disk.
    file.flush();
    TrailingFileHash hash(path);
    hash.grewTo(item.prefix);
    for (std::size_t at = item.prefix; at < text.size(); at += item.piece) {
      const std::size_t piece = std::min(item.piece, text.size() - at);
      file.write(text.data() + at, static_cast<std::streamsize>(piece));
      file.flush();
      hash.grewTo(at + piece);
    }
    EXPECT_EQ(hash.hex(), sha256Text(text)) << item.total << " after " << item.prefix << " in pieces of " << item.piece;
  }
}

TEST(TrailingFileHash, FilesThatCannotBeReadAsAnnounced) {
  TempFolder folder;
  const auto path = folder.path() / "part";
  oravel::testing::writeFile(path, bytes(3000));

  EXPECT_EQ(failureOf([&] {
              TrailingFileHash hash(path);
              hash.grewTo(5000);  // more than the file holds
              hash.hex();
            }),
            "Lecture incomplète : " + path.string());
  EXPECT_EQ(failureOf([&] {
              TrailingFileHash hash(path);
              // Only 3000 bytes exist, so reading the announced 3 MiB fails; the later grewTo and
              // hex() must still end in that same failure.
              hash.grewTo(3 << 20);  // a failure met while the writer is still going
              hash.grewTo(4 << 20);
              hash.hex();
            }),
            "Lecture incomplète : " + path.string());
  EXPECT_EQ(failureOf([&] { TrailingFileHash hash(folder.path() / "absent"); }),
            "Lecture impossible : " + (folder.path() / "absent").string());
  // Stopped before its end: nothing is waited for.
  TrailingFileHash abandoned(path);
  abandoned.grewTo(2 << 20);
}

}  // namespace
}  // namespace qrn::updates
