// The chat view driven through its controls (found in the panel's report) in headless Dear ImGui
// frames, against the small scripted service: the draft rules, pending sends and their retry, day
// separators and the read mark, links, the emoji menu and the way back to the newest messages.
#include "launcher/social/social_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "launcher/online/test_user_config.h"
#include "launcher/social/panel_test_service.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xdg_open_stand_in.h"

namespace qrn::social {
namespace {

using nlohmann::json;
using testing::HeadlessFrames;
using testing::PanelTestService;

// Sender id of the user's own messages; message() makes f1 the recipient of these and the
// counterpart of every other sender.
const std::string alice = "a1a1a1a1a1a1a1a1a1a1a1a1";
// The chat route of friend f1; answering, holding or releasing it scripts that chat's loads and
// sends.
const std::string chatRoute = "/quarrion-api/v1/social/conversations/f1";

// Key indexes of these frames (Dear ImGui reads them through its key map).
enum Key { enter = 1, keyA, backspace };

// Seconds since 1970 of noon, local time, on a day of March 2026.
double marchNoon(int day) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 give March 2026; tm_isdst -1 lets
  // mktime decide daylight saving itself.
  local.tm_year = 126;
  local.tm_mon = 2;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return static_cast<double>(std::mktime(&local));
}

json message(std::int64_t id, const std::string& sender, const std::string& text, double created) {
  return {{"id", id}, {"sender", sender}, {"recipient", sender == alice ? "f1" : alice}, {"text", text},
          {"created", created}};
}

// more is false, so the page tells that no older messages exist; readCursor is the friend's
// highest read id.
json chat(const std::vector<json>& messages, std::int64_t readCursor = 0, bool typing = false) {
  return {{"messages", messages}, {"typing", typing}, {"readCursor", readCursor}, {"more", false}};
}

class ChatView : public ::testing::Test {
 protected:
  ChatView() {
    std::filesystem::create_directories(state / "opener");
    opener = std::make_unique<oravel::testing::XdgOpenStandIn>(state / "opener");
    if (const char* path = std::getenv("PATH")) savedPath = path;
    ::setenv("PATH", opener->searchPath().c_str(), 1);
    ImGuiIO& io = ImGui::GetIO();
    // Dear ImGui looks the keys up through KeyMap, so press() and KeysDown only work with these
    // three indexes.
    io.KeyMap[ImGuiKey_Enter] = enter;
    io.KeyMap[ImGuiKey_A] = keyA;
    io.KeyMap[ImGuiKey_Backspace] = backspace;
    // Every test starts with a social list that holds one friend, f1.
    service.answer("GET /quarrion-api/v1/social",
                   {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob")}).dump()});
  }
  ~ChatView() override { ::setenv("PATH", savedPath.c_str(), 1); }

  // A signed-in panel with Bob's chat open.
  std::unique_ptr<SocialPanel> openChat() {
    PanelTestService::storeSession(state.path());
    auto panel = std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true,
                                               SocialTextures{}, false);
    // Each step runs frames until the report shows the friend, then the chat with its input and
    // conversation section.
    EXPECT_TRUE(settle(*panel, [](const json& r) { return shown(r, "friend:f1"); }));
    EXPECT_TRUE(frames.click(*panel, open, "friend:f1"));
    EXPECT_TRUE(settle(*panel, [](const json& r) { return shown(r, "message-input") && r.contains("conversation"); }));
    return panel;
  }

  bool settle(SocialPanel& panel, const std::function<bool(const json&)>& done) {
    return frames.settle(panel, open, done);
  }

  // True only when the target is listed and its enabled flag equals enabled, so passing false
  // checks for a present but disabled control.
  static bool shown(const json& report, const std::string& target, bool enabled = true) {
    return report["targets"].contains(target) && report["targets"][target]["enabled"] == enabled;
  }

  // Presses a key for one frame, with Ctrl or Shift held when asked.
  void press(SocialPanel& panel, int key, bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    // The key is down for one frame and up for the next, so the input sees one press and one
    // release; the modifiers are cleared with the release.
    io.KeysDown[key] = true;
    frames.frame(panel, open);
    io.KeysDown[key] = false;
    io.KeyCtrl = io.KeyShift = false;
    frames.frame(panel, open);
  }
  // Replaces the draft in the focused input by text (typed, not pressed: a line feed stays).
  void type(SocialPanel& panel, const std::string& text) {
    // Ctrl+A then Backspace select and erase the whole draft, so each call starts from an empty
    // input.
    press(panel, keyA, true);
    press(panel, backspace);
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    // Two frames let the input take the characters before the report is read.
    frames.frames(panel, open, 2);
  }

  std::vector<json> sends() const {
    std::vector<json> found;
    // The bodies of the POSTs the service saw on the chat route, oldest first.
    for (const json& request : service.seen("POST", "/social/conversations/f1")) found.push_back(request["body"]);
    return found;
  }

  online::testing::TestUserConfig config;
  oravel::testing::TempFolder state{"chat-view"};
  std::unique_ptr<oravel::testing::XdgOpenStandIn> opener;
  std::string savedPath;
  PanelTestService service;
  HeadlessFrames frames;
  bool open = true;
};

std::string repeatedText(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t index = 0; index < times; ++index) text += piece;
  return text;
}

TEST_F(ChatView, TheDraftIsSentOnlyWithinItsRules) {
  auto panel = openChat();
  // The limit is 4000 characters counted per code point, not per byte. 3600 two-byte é pass and
  // 4001 fail. 1333 times "éa€" plus "€" is 3999 + 1 = 4000 characters, right at the limit. A
  // blank draft of spaces and line feeds is refused.
  const struct {
    std::string draft;
    std::size_t characters;
    bool sendable;
  } cases[] = {
      {"  \n\n ", 5, false},
      {repeatedText("é", 3600), 3600, true},
      {repeatedText("é", 4001), 4001, false},
      {repeatedText("éa€", 1333) + "€", 4000, true},
      {"salut\nBob", 9, true},  // a line break that comes with typed or pasted text stays in the draft
  };
  // The number of sends accepted so far, which the settle below waits for.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    type(*panel, c.draft);
    const json report = panel->report();
    EXPECT_EQ(report["conversation"]["draftCharacters"], c.characters) << c.characters;
    EXPECT_TRUE(shown(report, "message-send", c.sendable)) << c.characters;
    press(*panel, enter);
    if (c.sendable) {
      ++sent;
      ASSERT_TRUE(settle(*panel, [&](const json&) { return sends().size() == sent; })) << c.characters;
      EXPECT_EQ(sends().back()["text"], c.draft);
      EXPECT_FALSE(sends().back().contains("imageId"));
      EXPECT_EQ(panel->report()["conversation"]["draftCharacters"], 0) << "the input is emptied";
    } else {
      // Three frames give a refused Enter time to show up as a send before checking that none did.
      frames.frames(*panel, open, 3);
      EXPECT_EQ(sends().size(), sent) << c.characters;
      EXPECT_EQ(panel->report()["conversation"]["draftCharacters"], c.characters) << "the draft is kept";
    }
  }
  // Shift+Enter is a new line; Enter alone sends without one.
  type(*panel, "deux");
  press(*panel, enter, false, true);
  ImGui::GetIO().AddInputCharactersUTF8("lignes");
  frames.frames(*panel, open, 2);
  press(*panel, enter);
  ASSERT_TRUE(settle(*panel, [&](const json&) { return sends().size() == sent + 1; }));
  EXPECT_EQ(sends().back()["text"], "deux\nlignes");
  // Enter held past the key-repeat delay sends once and leaves no line break behind.
  type(*panel, "tenu");
  // Holding Enter for 40 frames lets key repeat fire; only the first press may send, and the
  // repeats must not leave line feeds in the emptied input.
  ImGui::GetIO().KeysDown[enter] = true;
  frames.frames(*panel, open, 40);  // two thirds of a second
  ImGui::GetIO().KeysDown[enter] = false;
  frames.frames(*panel, open, 2);
  ASSERT_TRUE(settle(*panel, [&](const json&) { return sends().size() == sent + 2; }));
  EXPECT_EQ(sends().back()["text"], "tenu");
  EXPECT_EQ(panel->report()["conversation"]["draftCharacters"], 0) << "no line break from the repeats";
  // Every send ends the typing notice.
  const std::vector<json> typing = service.seen("POST", "/social/conversations/f1/typing");
  ASSERT_FALSE(typing.empty());
  // The last typing notice sent is typing false.
  EXPECT_EQ(typing.back()["body"], (json{{"typing", false}}));
}

TEST_F(ChatView, FivePendingSendsStopTheInputAndAFailedOneIsRetried) {
  // The held route keeps the five sends unanswered, so they stay pending; once released, each gets
  // the scripted 503 and fails.
  service.hold("POST " + chatRoute);
  service.answer("POST " + chatRoute, {503, json{{"error", "unavailable"}, {"message", "Service indisponible."}}.dump()});
  auto panel = openChat();
  for (int index = 0; index < 5; ++index) {
    type(*panel, "message " + std::to_string(index));
    press(*panel, enter);
  }
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["conversation"]["pending"] == 5; }));
  type(*panel, "le sixième");
  // With five pending, the send control is disabled even for a valid draft.
  EXPECT_TRUE(shown(panel->report(), "message-send", false));
  press(*panel, enter);
  EXPECT_EQ(panel->report()["conversation"]["pending"], 5) << "Enter does nothing with five pending";

  service.release("POST " + chatRoute);
  ASSERT_TRUE(settle(*panel, [&](const json&) { return sends().size() == 5; }));
  // The retry control must also be visible, which the newest failed message is, since the view
  // sits at the bottom.
  const std::string clientId = sends().back()["clientId"];  // the newest, in sight at the bottom
  ASSERT_TRUE(settle(*panel, [&](const json& r) {
    return shown(r, "retry:" + clientId) && r["targets"]["retry:" + clientId]["visible"] == true;
  }));

  // The service takes the retry: the same body, and its answer confirms the message.
  json confirmed = message(7, alice, "message 4", marchNoon(10));
  // The confirmation carries the client id as client_id, which merge matches against the body's
  // clientId.
  confirmed["client_id"] = clientId;
  service.answer("POST " + chatRoute, {200, json{{"message", confirmed}}.dump()});
  ASSERT_TRUE(frames.click(*panel, open, "retry:" + clientId));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["conversation"]["pending"] == 4; }));
  // sends()[4] is the fifth, failed send; the retry repeats that body exactly.
  EXPECT_EQ(sends().back(), sends()[4]) << "a retry sends the same body";
  EXPECT_TRUE(shown(panel->report(), "message-send")) << "sending works again below five pending";
}

TEST_F(ChatView, DaySeparatorsAndTheReadMarkOfTheLastOwnMessage) {
  // Two messages on the 10th and two on the 12th, one of each pair from the user; readCursor 3
  // leaves the user's message 4 unread.
  service.answer("GET " + chatRoute, {200, chat({message(1, "f1", "salut", marchNoon(10)),
                                                 message(2, alice, "coucou", marchNoon(10) + 60),
                                                 message(3, "f1", "ça va ?", marchNoon(12)),
                                                 message(4, alice, "oui", marchNoon(12) + 60)},
                                                3)
                                               .dump()});
  auto panel = openChat();
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["conversation"]["messages"] == 4; }));
  frames.frames(*panel, open, 2);
  json targets = panel->report()["targets"];
  EXPECT_TRUE(targets.contains("day:10/03"));
  EXPECT_TRUE(targets.contains("day:12/03"));
  // Only the user's last message gets a status: message 2 is also the user's but has none.
  EXPECT_EQ(targets["status:4"]["text"], "Envoyé");
  for (const char* other : {"status:1", "status:2", "status:3"}) EXPECT_FALSE(targets.contains(other)) << other;

  // Once the friend's read cursor reaches it, the last message is read.
  service.answer("GET " + chatRoute, {200, chat({}, 4).dump()});
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["targets"]["status:4"]["text"] == "Lu"; }));
}

TEST_F(ChatView, LinksOpenWithoutTrailingPunctuationAndUnsafeOnesAreNotOffered) {
  service.answer("GET " + chatRoute,
                 {200, chat({message(1, "f1", "voir https://oravel.example/notes/1.", marchNoon(10)),
                             message(2, "f1", "et https://evil.example/$(id)", marchNoon(10) + 1)})
                           .dump()});
  auto panel = openChat();
  // link:1:0 is the first link of message 1; its trailing full stop is not part of the opened
  // address.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "link:1:0"); }));
  // The second address holds shell substitution characters and gets no link target at all.
  EXPECT_FALSE(panel->report()["targets"].contains("link:2:0"));
  ASSERT_TRUE(frames.click(*panel, open, "link:1:0"));
  ASSERT_TRUE(settle(*panel, [&](const json&) { return opener->ran(); }));
  EXPECT_EQ(opener->arguments(), std::vector<std::string>{"https://oravel.example/notes/1"});
}

TEST_F(ChatView, TheEmojiMenuOffersOnlyWhatTheFontDraws) {
  auto panel = openChat();
  ASSERT_TRUE(frames.click(*panel, open, "emoji-menu"));
  frames.frames(*panel, open, 2);
  // The test font holds Latin-1 only: none of the faces or symbols.
  const json targets = panel->report()["targets"];
  for (const auto& [identifier, entry] : targets.items())
    EXPECT_NE(identifier.rfind("emoji:", 0), 0u) << identifier;
}

TEST_F(ChatView, BrowsingCountsNewMessagesUntilTheWayBackToTheNewest) {
  std::vector<json> history;
  // Odd ids come from f1 and even ids from the user, one second apart; forty messages make the
  // list scroll.
  for (int index = 1; index <= 40; ++index)
    history.push_back(message(index, index % 2 ? "f1" : alice, "message " + std::to_string(index), marchNoon(10) + index));
  service.answer("GET " + chatRoute, {200, chat(history).dump()});
  auto panel = openChat();
  ASSERT_TRUE(settle(*panel, [](const json& r) {
    return r["conversation"]["messages"] == 40 && r["conversation"]["scrollMax"] > 0 &&
           r["conversation"]["scrollY"] == r["conversation"]["scrollMax"];
  }));
  const json area = panel->report()["targets"]["messages"];
  // The area's own x and y, its top left corner, put the mouse over the message list so the wheel
  // reaches it.
  const ImVec2 inside(area["x"].get<float>(), area["y"].get<float>());
  // A positive wheel moves up, away from the newest messages, which must end following.
  ImGui::GetIO().MouseWheel = 5;
  frames.frame(*panel, open, inside);
  ImGui::GetIO().MouseWheel = 0;
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["conversation"]["following"] == false; }));

  // Three new messages from f1 arrive while browsing; they are counted as unseen and bring up the
  // chat-bottom control.
  for (int index = 41; index <= 43; ++index) history.push_back(message(index, "f1", "nouveau", marchNoon(10) + index));
  service.answer("GET " + chatRoute, {200, chat(history).dump()});
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["conversation"]["unseen"] == 3 && shown(r, "chat-bottom"); }));
  ASSERT_TRUE(frames.click(*panel, open, "chat-bottom"));
  // Clicking chat-bottom clears the count, follows again and hides the control.
  ASSERT_TRUE(settle(*panel, [](const json& r) {
    return r["conversation"]["unseen"] == 0 && r["conversation"]["following"] == true && !shown(r, "chat-bottom");
  }));
}

}  // namespace
}  // namespace qrn::social
