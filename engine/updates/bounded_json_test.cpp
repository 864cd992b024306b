/*
 * Tests the bounded reader at the edges of its limits: nesting at and one past the depth limit,
 * sizes one byte either side, syntax errors kept as parse errors, the quiet form's discarded
 * answer, and file checks against links, pipes, folders and other owners. Refusals are compared by
 * their message text through failureOf.
 */
#include "engine/updates/bounded_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "engine/updates/file_primitives.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using oravel::testing::failureOf;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

// Gives depth opening brackets followed by as many closing ones, so nested(2) is "[[]]", two
// levels.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(BoundedJson, DepthIsCountedBeforeTheTreeGrows) {
  // In the sibling case, the first inner array reaches level 16 and passes, and the second reaches
  // 17 inside the same outer array, so each container is checked as it opens.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(jsonDepthLimit), true},
      {nested(jsonDepthLimit + 1), false},
      {R"({"a":{"b":[1,{"c":[]}]}})", true},
      {"{\"a\":" + nested(jsonDepthLimit - 1) + "}", true},
      {"{\"a\":" + nested(jsonDepthLimit) + "}", false},
      {"[" + nested(jsonDepthLimit - 1) + "," + nested(jsonDepthLimit) + "]", false},  // depth after a sibling
      {nested(1000000), false},  // would overflow the stack of any recursive walk
      {"42", true},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_EQ(parseBounded(c.text), nlohmann::json::parse(c.text)) << c.text.substr(0, 40);
    } else {
      EXPECT_EQ(failureOf([&] { parseBounded(c.text); }), "Document JSON trop imbriqué.") << c.text.substr(0, 40);
      // The same family as a document that does not parse, so callers that repair one repair both.
      EXPECT_THROW(parseBounded(c.text), nlohmann::json::exception);
    }
  }
  // With a custom limit of 3, three levels are accepted and four are refused.
  EXPECT_THROW(parseBounded(nested(4), 3), JsonRefused);
  EXPECT_NO_THROW(parseBounded(nested(3), 3));
}

TEST(BoundedJson, SizeLimitAndSyntaxErrors) {
  // "[1, 2]" is six bytes against a limit of 5, while "[1,2]" is exactly five and passes, so the
  // limit is inclusive.
  EXPECT_EQ(failureOf([] { parseBounded("[1, 2]", jsonDepthLimit, 5); }), "Document JSON trop volumineux.");
  EXPECT_NO_THROW(parseBounded("[1,2]", jsonDepthLimit, 5));
  // The empty text, an unclosed object, two documents and a trailing comma stay parse errors, not
  // JsonRefused.
  for (const char* text : {"", "{", "{} {}", "[1,]"}) {
    EXPECT_THROW(parseBounded(text), nlohmann::json::parse_error) << text;
  }
}

TEST(BoundedJson, TheQuietFormAnswersDiscardedForEveryRefusal) {
  for (const std::string& text : {std::string("{"), std::string("{} {}"), nested(jsonDepthLimit + 1), nested(1000000)}) {
    EXPECT_TRUE(parseBoundedOrDiscarded(text).is_discarded()) << text.substr(0, 40);
  }
  EXPECT_TRUE(parseBoundedOrDiscarded("[1, 2]", jsonDepthLimit, 5).is_discarded());
  EXPECT_EQ(parseBoundedOrDiscarded(R"({"a":[1]})"), nlohmann::json::parse(R"({"a":[1]})"));
}

TEST(BoundedJson, StoredSizeIsTheIndentedText) {
  const nlohmann::json documents[] = {
      nlohmann::json::object(),
      nlohmann::json::parse(R"({"z":[1,2,{"é":"ü"}],"a":null,"m":{"k":[]}})"),
      nlohmann::json::array({1, 2, 3}),
  };
  // Compared with dump(2) plus the line feed; the non-ASCII keys and values check that the count
  // is taken in bytes.
  for (const auto& document : documents) EXPECT_EQ(storedSize(document), document.dump(2).size() + 1);
}

class BoundedRead : public ::testing::Test {
 protected:
  TempFolder folder_;
  const fs::path file_ = folder_.path() / "state.json";
};

TEST_F(BoundedRead, RefusesWhatIsNotTheRegularFileOfThePlayer) {
  EXPECT_EQ(failureOf([&] { readBounded(file_); }), "Fichier absent : " + file_.string());

  // The link's target is a valid document, so the refusal comes from the link itself.
  fs::create_symlink(folder_.path() / "elsewhere.json", file_);
  writeFile(folder_.path() / "elsewhere.json", "{}");
  EXPECT_EQ(failureOf([&] { readBounded(file_); }), "Lien symbolique refusé.");
  fs::remove(file_);

  // A pipe with no writer: refused at once, never waited on.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { readBounded(file_); }), "Fichier spécial refusé : " + file_.string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  fs::remove(file_);

  // A folder gets the same special-file refusal as the pipe.
  fs::create_directory(file_);
  EXPECT_EQ(failureOf([&] { readBounded(file_); }), "Fichier spécial refusé : " + file_.string());
  fs::remove(file_);

  writeFile(file_, R"({"a":1})");
  EXPECT_EQ(readBounded(file_), nlohmann::json::parse(R"({"a":1})"));
  EXPECT_EQ(read(file_), nlohmann::json::parse(R"({"a":1})"));  // the engine's state reads are these
  if (::geteuid() == 0) {  // only root can give a file away
    ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(failureOf([&] { readBounded(file_); }), "Fichier d’un autre utilisateur refusé : " + file_.string());
  }
}

TEST_F(BoundedRead, RefusesLargeOrDeepDocumentsNamingThem) {
  // The file is 102 bytes: refused with a limit of 50 and read with a limit of 102.
  writeFile(file_, "[" + std::string(100, ' ') + "]");
  EXPECT_EQ(failureOf([&] { readBounded(file_, jsonDepthLimit, 50); }),
            "Document JSON trop volumineux : " + file_.string());
  // The size refusal is still a library exception, like a broken document.
  EXPECT_THROW(readBounded(file_, jsonDepthLimit, 50), nlohmann::json::exception);
  EXPECT_EQ(readBounded(file_, jsonDepthLimit, 102), nlohmann::json::array());

  // 30000 levels fit under the default size limit, so the refusal comes from depth, and the
  // message names the file.
  writeFile(file_, nested(30000));
  EXPECT_EQ(failureOf([&] { read(file_); }), "Document JSON trop imbriqué : " + file_.string());
}

}  // namespace
}  // namespace qrn::updates
