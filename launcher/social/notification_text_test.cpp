/*
 * Table tests of the notification texts in plain strings and JSON, with no panel or service
 * involved. They check that oneLine cuts at the limit on a character boundary and collapses spaces
 * and control characters. They also check that previews fall back from text to "Image" to a count,
 * that newestFrom picks the last matching sender, and how friend requests are worded.
 */
#include "launcher/social/notification_text.h"

#include <gtest/gtest.h>

namespace qrn::social {
namespace {

using nlohmann::json;

// Each row is checked as oneLine(text, limit) == line, and the failing text is printed when a row
// differs.
TEST(NotificationText, OneLineCutsAtTheLimitOnACharacterBoundary) {
  const std::string eighty(80, 'a');
  // 81 copies of "é", two bytes each: 162 bytes, so the first 160 bytes are exactly 80 whole
  // characters.
  const std::string accents = [] {
    std::string text;
    for (int i = 0; i < 81; ++i) text += "é";
    return text;
  }();
  // The map row is two characters, U+1F5FA and the variation selector U+FE0F. With limit 3 they
  // count 2, and the pending space makes 3 at "c", so the cut falls there. The ESC byte is a
  // control character dropped at the start, leaving "[31mrouge".
  const struct {
    std::string text;
    std::size_t limit;
    std::string line;
  } rows[] = {
      {"Tu as vu ma carte ?", 80, "Tu as vu ma carte ?"},
      {eighty, 80, eighty},
      {eighty + "b", 80, eighty + "…"},
      {eighty + "   ", 80, eighty},
      // 81 two-byte characters: 80 kept whole, never half of one.
      {accents, 80, accents.substr(0, 160) + "…"},
      {"🗺️ carte", 3, "🗺️…"},
      {"  un\n\ndeux\ttrois\r\n ", 80, "un deux trois"},
      {"\x1b[31mrouge", 80, "[31mrouge"},
      {"", 80, ""},
      {"abc def", 4, "abc…"},
  };
  for (const auto& row : rows) EXPECT_EQ(oneLine(row.text, row.limit), row.line) << row.text;
}

// The sender name always comes from the first argument; the "sender" field inside the first
// message plays no part in the preview.
TEST(NotificationText, MessagePreviewNamesTheSenderAndNeverShowsAPicture) {
  const std::string long_text = std::string(100, 'x');
  const struct {
    const char* what;
    json message;
    std::int64_t count;
    std::string preview;
  } rows[] = {
      {"text", {{"sender", "f1"}, {"text", "Tu as vu ma carte ?"}}, 1, "élodie : Tu as vu ma carte ?"},
      {"text on lines", {{"text", "Regarde\nça"}}, 1, "élodie : Regarde ça"},
      {"long text", {{"text", long_text}}, 1, "élodie : " + std::string(80, 'x') + "…"},
      {"picture alone", {{"text", ""}, {"image_id", "img1"}}, 1, "élodie : Image"},
      {"picture with text", {{"text", "La voilà"}, {"image_id", "img1"}}, 1, "élodie : La voilà"},
      {"no message known", nullptr, 3, "élodie : 3 nouveaux messages"},
      {"text of another type", {{"text", 42}}, 1, "élodie : 1 nouveau message"},
      {"blank text", {{"text", " \n "}}, 2, "élodie : 2 nouveaux messages"},
  };
  for (const auto& row : rows) EXPECT_EQ(messagePreview("élodie", row.message, row.count), row.preview) << row.what;
  // The sender's name goes through oneLine as well, so its line break becomes a space.
  EXPECT_EQ(messagePreview("un\nnom", json{{"text", "x"}}, 1), "un nom : x") << "a name on one line too";
}

// The trailing string element is skipped as not an object, and an object in place of the array
// gives null.
TEST(NotificationText, NewestMessageOfTheSender) {
  const json messages = json::parse(R"([
    {"id": 1, "sender": "f1", "text": "premier"},
    {"id": 2, "sender": "me", "text": "réponse"},
    {"id": 3, "sender": "f1", "text": "dernier"},
    {"id": 4, "sender": "me", "text": "encore moi"},
    "pas un message"
  ])");
  EXPECT_EQ(newestFrom(messages, "f1")["text"], "dernier");
  EXPECT_EQ(newestFrom(messages, "me")["text"], "encore moi");
  EXPECT_TRUE(newestFrom(messages, "f2").is_null());
  EXPECT_TRUE(newestFrom(json::object(), "f1").is_null());
}

// The last name of the list is the one written out, and the empty list gives an empty text.
TEST(NotificationText, FriendRequests) {
  EXPECT_EQ(friendRequestText({"élodie"}), "élodie vous demande en ami.");
  EXPECT_EQ(friendRequestText({"bob", "élodie"}), "élodie et 1 autre joueur vous demandent en ami.");
  EXPECT_EQ(friendRequestText({"bob", "chloé", "élodie"}), "élodie et 2 autres joueurs vous demandent en ami.");
  EXPECT_EQ(friendRequestText({}), "");
}

}  // namespace
}  // namespace qrn::social
