/*
 * Tests Conversation::merge alone: ordering and replacement by id, the choice of scroll and unseen
 * flags, the removal of pending sends by their confirmations, and the refusal of a whole batch
 * when one message is mistyped.
 */
#include "launcher/social/conversation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qrn::social {
namespace {

const std::string self = "me";

nlohmann::json message(std::int64_t id, const std::string& sender, const std::string& text = "",
                       const char* clientId = nullptr) {
  // Builds a message that passes merge's checks; client_id is set only when one is given.
  nlohmann::json m = {{"id", id}, {"sender", sender}, {"text", text}, {"created", 1.5}};
  if (clientId) m["client_id"] = clientId;
  return m;
}

std::vector<std::int64_t> ids(const Conversation& conversation) {
  std::vector<std::int64_t> result;
  for (const nlohmann::json& m : conversation.messages) result.push_back(m["id"]);
  return result;
}

// A pending send still in flight whose body carries clientId.
Outgoing sent(const char* clientId) { return {{{"clientId", clientId}, {"text", "salut"}}, 10.0, true, ""}; }

std::vector<std::string> pendingIds(const Conversation& conversation) {
  std::vector<std::string> result;
  // A body without clientId would give an empty string.
  for (const Outgoing& o : conversation.pending) result.push_back(o.body.value("clientId", ""));
  return result;
}

TEST(ConversationMerge, OrdersByIdAndReplacesKnownMessages) {
  Conversation c;
  c.merge(nlohmann::json::array({message(1, "friend"), message(4, "friend", "old")}), self, false);
  // The batch comes out of order and holds id 4 again with new text; the result is ascending, with
  // 4 replaced.
  c.merge(nlohmann::json::array({message(5, "friend"), message(3, "friend"), message(4, "friend", "new")}), self,
          false);
  EXPECT_EQ(ids(c), (std::vector<std::int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(c.messages[2]["text"], "new");

  // The same batch again changes nothing and counts nothing.
  c.following = false;
  const nlohmann::json before = c.messages;
  c.merge(nlohmann::json::array({message(5, "friend"), message(3, "friend"), message(4, "friend", "new")}), self,
          false);
  EXPECT_EQ(c.messages, before);
  EXPECT_EQ(c.unseen, 0);
}

TEST(ConversationMerge, ViewFlags) {
  struct Case {
    const char* name;
    bool startEmpty;
    bool following;
    bool history;
    std::vector<nlohmann::json> batch;
    bool scrollToEnd, followingAfter;
    std::int32_t unseen, restoreFrames;
  };
  const Case cases[] = {
      {"first batch scrolls to the end whoever wrote", true, false, false,
       {message(1, "friend"), message(2, "friend")}, true, false, 0, 0},
      {"following view scrolls", false, true, false, {message(10, "friend")}, true, true, 0, 0},
      {"two new from the friend while reading older ones", false, false, false,
       {message(10, "friend"), message(11, "friend")}, false, false, 2, 0},
      {"own message does not count", false, false, false, {message(10, "friend"), message(11, self)}, false, false, 1,
       0},
      {"known message does not count", false, false, false, {message(1, "friend")}, false, false, 0, 0},
      {"history page keeps the place", false, true, true, {message(0, "friend")}, false, false, 0, 2},
      {"empty history page too", false, true, true, {}, false, false, 0, 2},
  };
  for (const Case& test : cases) {
    Conversation c;
    // Every case except the first starts from one known message with id 1, so that id counts as
    // known.
    if (!test.startEmpty) c.messages = nlohmann::json::array({message(1, "friend")});
    c.following = test.following;
    c.scrollToEnd = false;
    // A distinct last scroll lets the history cases check that savedScroll copies it.
    c.lastScroll = {120, 400};
    c.merge(test.batch, self, test.history);
    EXPECT_EQ(c.scrollToEnd, test.scrollToEnd) << test.name;
    EXPECT_EQ(c.following, test.followingAfter) << test.name;
    EXPECT_EQ(c.unseen, test.unseen) << test.name;
    EXPECT_EQ(c.restoreFrames, test.restoreFrames) << test.name;
    if (test.restoreFrames) {
      EXPECT_EQ(c.savedScroll.offset, 120) << test.name;
    }
  }
}

TEST(ConversationMerge, EchoesOfOwnMessagesReplaceTheirPendingSends) {
  const struct {
    const char* name;
    nlohmann::json batch;
    std::vector<std::string> left;
  } cases[] = {
      // Explicit arrays: a one-element brace list is an array for GCC but a copy of the element for clang.
      {"matching client id removes every send with it",
       nlohmann::json::array({message(7, self, "salut", "b")}), {"a", "c"}},
      {"already known echo removes too", nlohmann::json::array({message(1, self, "x", "a")}), {"b", "c", "b"}},
      {"no client id removes nothing", nlohmann::json::array({message(7, self)}), {"a", "b", "c", "b"}},
      {"a friend's message with the id removes nothing",
       nlohmann::json::array({message(7, "friend", "", "a")}), {"a", "b", "c", "b"}},
  };
  for (const auto& [name, batch, left] : cases) {
    Conversation c;
    c.messages = nlohmann::json::array({message(1, self, "x", "a")});
    // The pending sends hold b twice, to check that one echo removes every send with its client
    // id.
    c.pending = {sent("a"), sent("b"), sent("c"), sent("b")};
    c.merge(batch, self, false);
    EXPECT_EQ(pendingIds(c), left) << name;
  }
}

TEST(ConversationMerge, MistypedMessagesAreRefusedWholeAtMergeTime) {
  const nlohmann::json bad[] = {
      {{"sender", "friend"}},                                   // no id
      {{"id", "3"}, {"sender", "friend"}},                      // id as text
      {{"id", 3.5}, {"sender", "friend"}},                      // fractional id
      {{"id", 18446744073709551615ull}, {"sender", "friend"}},  // beyond 64-bit signed
      {{"id", 3}},                                              // no sender
      {{"id", 3}, {"sender", 12}},
      {{"id", 3}, {"sender", "friend"}, {"text", nullptr}},
      {{"id", 3}, {"sender", "friend"}, {"image_id", 5}},
      {{"id", 3}, {"sender", "friend"}, {"client_id", false}},
      {{"id", 3}, {"sender", "friend"}, {"created", "hier"}},
      "message",
  };
  for (const nlohmann::json& message3 : bad) {
    Conversation c;
    // The state is set so that any applied part of the batch would show: a new id, a removed
    // pending send or an unseen count.
    c.messages = nlohmann::json::array({message(1, "friend")});
    c.pending = {sent("a")};
    c.following = false;
    // The echo comes first in the batch: nothing of the batch is applied.
    const nlohmann::json batch = nlohmann::json::array({message(2, self, "", "a"), message3});
    // The echo of pending send a comes first, yet the throw leaves a pending and the list
    // unchanged.
    EXPECT_THROW(c.merge(batch, self, false), std::runtime_error) << message3.dump();
    EXPECT_EQ(ids(c), std::vector<std::int64_t>{1}) << message3.dump();
    EXPECT_EQ(c.pending.size(), 1u) << message3.dump();
  }
  Conversation c;
  // A batch that is an object and not an array is refused too.
  EXPECT_THROW(c.merge(nlohmann::json::object(), self, false), std::runtime_error);
}

}  // namespace
}  // namespace qrn::social
