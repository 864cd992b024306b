/*
 * Unit tests of the chat text rules: character counts across UTF-8 sequence lengths around
 * messageLimit and counterFrom, and which drafts count as blank. They also cover how links are
 * cut, trimmed, labelled and refused, including the length limit and the single pass, plus the
 * shape of time stamps with the inputs refused and the emoji kept for a given glyph test.
 */
#include "launcher/social/chat_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qrn::social {
namespace {

// Joins `times` copies of piece, used to build texts at exact character counts.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t index = 0; index < times; ++index) text += piece;
  return text;
}

// The piece "é😀a€" is 2+4+1+3 = 10 bytes and 4 characters. A thousand copies reach exactly
// messageLimit (4000), one more byte gives 4001, and 3601 emoji hit counterFrom exactly.
TEST(ChatText, CharactersAreCountedAsUtf8Sequences) {
  const struct {
    std::string text;
    std::size_t characters;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"é", 1},                                  // two bytes
      {"€", 1},                                  // three bytes
      {"😀", 1},                                 // four bytes
      {repeated("é😀a€", 1000), 4000},           // the limit in a mix of every length
      {repeated("é😀a€", 1000) + "x", 4001},
      {repeated("😀", 3601), 3601},
  };
  for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.characters) << c.text.size() << " bytes";
}

TEST(ChatText, BlankMeansOnlySpacesTabsAndLineBreaks) {
  for (const char* text : {"", " ", "\t\r\n", "  \n\n "}) EXPECT_TRUE(blank(text)) << '"' << text << '"';
  for (const char* text : {"a", " .", "\u00A0", "\n😀"}) EXPECT_FALSE(blank(text)) << '"' << text << '"';
}

// The rows check trimming of trailing punctuation and brackets, stopping at "<", ">" and line
// breaks, hosts that keep user and port, and bare or malformed prefixes. They also check that any
// quote, backtick, dollar, brace, backslash or non-ASCII byte drops the whole address.
TEST(ChatText, LinksAreFoundStrippedAndLabelledByHost) {
  const struct {
    std::string text;
    std::vector<Link> links;
  } cases[] = {
      {"pas de lien", {}},
      {"voir https://oravel.example/patch.", {{"https://oravel.example/patch", "oravel.example"}}},
      {"(http://a.example/x?y=1)!", {{"http://a.example/x?y=1", "a.example"}}},
      {"fin https://b.example/a,;!?)]}.", {{"https://b.example/a", "b.example"}}},
      {"https://c.example", {{"https://c.example", "c.example"}}},
      {"https://d.example?q=1#top", {{"https://d.example?q=1#top", "d.example"}}},
      {"<https://e.example/a>b", {{"https://e.example/a", "e.example"}}},
      {"deux: http://f.example\nhttps://g.example/z",
       {{"http://f.example", "f.example"}, {"https://g.example/z", "g.example"}}},
      {"https://user@h.example:8080/p", {{"https://user@h.example:8080/p", "user@h.example:8080"}}},
      {"https:// rien", {}},
      {"https://...", {}},
      {"ftp://x.example http:/y.example httpsx://z.example", {}},
      // Characters a shell script could act on never reach the browser.
      {"https://x.example/\"a", {}},
      {"https://x.example/'a", {}},
      {"https://x.example/`id`", {}},
      {"https://x.example/$(id)", {}},
      {"https://x.example/{a}b", {}},
      {"https://x.example/é", {}},
      {"https://x.example/a\\b", {}},
  };
  for (const auto& c : cases) {
    const std::vector<Link> found = findLinks(c.text);
    ASSERT_EQ(found.size(), c.links.size()) << c.text;
    for (std::size_t index = 0; index < found.size(); ++index) {
      EXPECT_EQ(found[index].url, c.links[index].url) << c.text;
      EXPECT_EQ(found[index].host, c.links[index].host) << c.text;
    }
  }
}

TEST(ChatText, LinksOverTheLimitAreLeftOut) {
  const std::string base = "https://x.example/";
  // base is 18 bytes, so longest is exactly linkLimit bytes. A trailing "." is trimmed and the
  // link is kept, while a trailing "b" makes 2049 bytes and the link is dropped.
  const std::string longest = base + std::string(linkLimit - base.size(), 'a');
  EXPECT_EQ(findLinks(longest + ".").size(), 1u);
  EXPECT_TRUE(findLinks(longest + "b").empty());
  // A long message with many addresses is read in one pass.
  const std::string many = repeated("https://k.example/p ", 200);
  // Each copy ends in a space that closes it, so 200 copies give 200 links.
  EXPECT_EQ(findLinks(many).size(), 200u);
}

TEST(ChatText, TimesAreShownAsDayMonthHourMinute) {
  // The local time zone decides the digits, so only the 11-character "dd/mm hh:mm" shape is
  // checked.
  const std::string shown = dayAndTime(1767225600.0);  // 1 January 2026, midnight UTC
  ASSERT_EQ(shown.size(), 11u);
  EXPECT_EQ(shown[2], '/');
  EXPECT_EQ(shown[5], ' ');
  EXPECT_EQ(shown[8], ':');
  // These are a negative value, one far above the accepted range, and NaN, which all give "".
  for (const double bad : {-1.0, 1e300, std::nan("")}) EXPECT_EQ(dayAndTime(bad), "") << bad;
}

TEST(ChatText, OnlyEmojiTheFontDrawsAreOffered) {
  // The count must match the length of the static list in chat_text.cpp.
  ASSERT_EQ(emojiCandidates().size(), 11u);
  // A font with 16-bit characters has none of the faces above U+FFFF.
  const std::vector<Emoji> offered = emojiOffered([](char32_t c) { return c <= 0xFFFF && c != U'\u2605'; });
  std::vector<std::string> texts;
  for (const Emoji& emoji : offered) texts.push_back(emoji.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"☺", "♥", "☀", "♪"}));
  // A font that draws nothing is offered nothing.
  EXPECT_TRUE(emojiOffered([](char32_t) { return false; }).empty());
}

}  // namespace
}  // namespace qrn::social
