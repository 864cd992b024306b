/*
 * Checks the update engine's file primitives: SHA-256 of text and files, reading JSON documents,
 * atomic JSON writes, directory creation, path resolution and containment. Each test works inside
 * its own TempFolder. Failures are checked as the exact message a call fails with, taken through
 * failureOf. Several primitives refuse symbolic links at set points, and the tests check that
 * nothing was written or created through them.
 */
#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using oravel::testing::failureOf;
using oravel::testing::readFile;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

TEST(Sha256, KnownDigestsOfBytesAndFiles) {
  TempFolder folder;
  struct Case {
    std::string bytes;
    std::string digest;
  };
  // The third case is 2 × 65536 + 7 = 131079 bytes, not a multiple of 65536, so the file digest
  // also covers a short tail after whole blocks; it has no literal digest and is only compared
  // file against text.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(65536 * 2 + 7, 'a'), ""},
  };
  for (const Case& c : cases) {
    // Every case rewrites the same file, so each file digest sees only that case's bytes.
    const fs::path file = folder.path() / "data";
    writeFile(file, c.bytes);
    // An empty digest marks a case whose expected value is the text digest itself.
    if (!c.digest.empty()) {
      EXPECT_EQ(sha256Text(c.bytes), c.digest);
    }
    // The file digest, read in blocks, is the digest of the whole content.
    EXPECT_EQ(sha256(file), sha256Text(c.bytes));
  }
}

TEST(Sha256, UnreadableFilesNameThePath) {
  TempFolder folder;
  const fs::path missing = folder.path() / "absent.bin";
  // A missing file fails when opened, before any read.
  EXPECT_EQ(failureOf([&] { sha256(missing); }), "Lecture impossible : " + missing.string());
  // A folder opens but cannot be read to its end.
  EXPECT_EQ(failureOf([&] { sha256(folder.path()); }), "Lecture incomplète : " + folder.path().string());
  // Both are runtime errors: that is what callers catch to count an unreadable file as no match.
  EXPECT_THROW(sha256(missing), std::runtime_error);
  EXPECT_THROW(sha256(folder.path()), std::runtime_error);
}

TEST(Read, MissingAndMalformedDocuments) {
  TempFolder folder;
  const fs::path file = folder.path() / "state.json";
  EXPECT_EQ(failureOf([&] { read(file); }), "Fichier absent : " + file.string());
  // Empty text, an unclosed object, two top-level values and a trailing comma each raise the
  // parser's own error, unlike the absent-file message above.
  for (const char* text : {"", "{", "{} {}", "[1,]"}) {
    writeFile(file, text);
    EXPECT_THROW(read(file), nlohmann::json::parse_error) << text;
  }
  writeFile(file, "{\"a\": [1, 2]}\n");
  // Spacing and the final line feed do not matter; the parsed values are compared.
  EXPECT_EQ(read(file), nlohmann::json::parse(R"({"a":[1,2]})"));
}

TEST(AtomicJson, WritesIndentedSortedUtf8WithFinalLineFeed) {
  TempFolder folder;
  const fs::path file = folder.path() / "current.json";
  nlohmann::json document;
  document["zeta"] = 1;
  document["alpha"] = {{"b", true}, {"a", "Téléchargé · “ok”"}};
  atomicJson(file, document);
  // Keys come out sorted at every level (alpha before zeta, a before b), with two-space
  // indentation and accented letters written as raw UTF-8. The document ends with a line feed.
  EXPECT_EQ(readFile(file),
            "{\n  \"alpha\": {\n    \"a\": \"Téléchargé · “ok”\",\n    \"b\": true\n  },\n  \"zeta\": 1\n}\n");
  // The ".tmp" sibling used for the write is gone once the write succeeds.
  EXPECT_FALSE(fs::exists(folder.path() / "current.json.tmp"));

  // Even an empty object ends with a line feed.
  atomicJson(file, nlohmann::json::object());
  EXPECT_EQ(readFile(file), "{}\n");
}

TEST(AtomicJson, RefusesLinksForTargetAndTemporaryWithoutWriting) {
  TempFolder folder;
  const fs::path outside = folder.path() / "outside.json";
  writeFile(outside, "keep");
  const fs::path file = folder.path() / "download.json";
  // The target and then its temporary are each made a link to "outside". Its unchanged "keep"
  // shows nothing was written through either link.
  for (const fs::path& link : {file, fs::path(file.string() + ".tmp")}) {
    fs::create_symlink(outside, link);
    EXPECT_EQ(failureOf([&] { atomicJson(file, {{"a", 1}}); }), "Lien symbolique refusé.");
    EXPECT_EQ(readFile(outside), "keep");
    // Removing the link leaves only the other name linked in the next round.
    fs::remove(link);
  }
}

TEST(AtomicJson, FailureLeavesTheOldDocumentWhole) {
  TempFolder folder;
  const fs::path file = folder.path() / "current.json";
  atomicJson(file, {{"revision", "old"}});
  const std::string before = readFile(file);

  // A document that cannot be serialised (invalid UTF-8) writes nothing at all.
  EXPECT_THROW(atomicJson(file, {{"revision", std::string("\xff\xfe")}}), nlohmann::json::type_error);
  EXPECT_EQ(readFile(file), before);

  // A temporary that cannot be created.
  fs::create_directory(folder.path() / "current.json.tmp");
  EXPECT_EQ(failureOf([&] { atomicJson(file, {{"revision", "new"}}); }),
            "Écriture impossible : " + (folder.path() / "current.json.tmp").string());
  EXPECT_EQ(readFile(file), before);

  // A replace that cannot succeed (the target became a folder) keeps the target as it was.
  const fs::path blocked = folder.path() / "blocked.json";
  // A non-empty folder at the target cannot be replaced by the temporary; "inside" surviving shows
  // it was left whole.
  fs::create_directories(blocked / "inside");
  EXPECT_EQ(failureOf([&] { atomicJson(blocked, {{"a", 1}}); }), "Activation impossible (fichier ouvert ?).");
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
}

TEST(EnsureDirectory, CreatesParentsAndRefusesLinkedParts) {
  TempFolder folder;
  const fs::path deep = folder.path() / "a" / "b" / "c";
  ensureDirectory(deep);
  EXPECT_TRUE(fs::is_directory(deep));
  ensureDirectory(deep);  // an existing plain folder is fine

  // The link leads to the real "a", so a creation that followed it would make a/b/d; the check
  // below shows nothing was created.
  fs::create_symlink(folder.path() / "a", folder.path() / "link");
  const fs::path linked = folder.path() / "link";
  EXPECT_EQ(failureOf([&] { ensureDirectory(linked / "b" / "d"); }), "Lien symbolique refusé : " + linked.string());
  EXPECT_FALSE(fs::exists(folder.path() / "a" / "b" / "d"));
}

TEST(ResolvedLocation, NormalisesSeparatorsAndDotsAndRefusesAFinalLink) {
  TempFolder folder;
  const fs::path plain = folder.path() / "state";
  fs::create_directory(plain);
  // A trailing slash, a trailing "/.", an inner "." and "state/.." all name the same place.
  for (const std::string& written : {plain.string(), plain.string() + "/", plain.string() + "/.",
                                     (folder.path() / "." / "state").string(),
                                     (folder.path() / "state" / ".." / "state").string()}) {
    EXPECT_EQ(resolvedLocation(written), resolvedLocation(plain)) << written;
  }
  EXPECT_EQ(resolvedLocation(plain).filename(), "state");

  // Links above the last component are resolved; the last one is refused.
  fs::create_symlink(plain, folder.path() / "alias");
  // "x" need not exist: only the components above it are resolved through the link.
  EXPECT_EQ(resolvedLocation(folder.path() / "alias" / "x"), resolvedLocation(plain) / "x");
  EXPECT_EQ(failureOf([&] { resolvedLocation(folder.path() / "alias"); }),
            "Lien symbolique refusé : " + (folder.path() / "alias").string());
}

TEST(Within, ComparesWholeComponentsRegardlessOfCase) {
  struct Case {
    const char* inner;
    const char* outer;
    bool expected;
  };
  // Components are compared whole, so "quarrion2" is not inside "quarrion". A trailing slash and
  // ".." are normalised away before comparing.
  const Case cases[] = {
      {"/games/quarrion", "/games", true},
      {"/games/quarrion", "/games/quarrion", true},
      {"/games/quarrion/", "/games/quarrion", true},
      {"/Games/Quarrion/releases", "/games/quarrion", true},
      {"/games", "/games/quarrion", false},
      {"/games/quarrion2", "/games/quarrion", false},
      {"/games/a/../quarrion", "/games/quarrion", true},
      {"/other", "/games", false},
  };
  for (const Case& c : cases) EXPECT_EQ(within(c.inner, c.outer), c.expected) << c.inner << " in " << c.outer;
}

}  // namespace
}  // namespace qrn::updates
