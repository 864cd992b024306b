/*
 * Tests the social store against both backends, with bounds small enough to reach in a few calls.
 * A fresh store in a temporary folder is built for each case, so no state carries between cases.
 * Each case drives the public calls with explicit clock values and reads the results back through
 * overviews, conversation pages and outcomes. The friendOf helper is how most presence and unread
 * checks look at one friend.
 */
#include "service/server/social/social_store.h"

#include <gtest/gtest.h>

#include "tests/support/postgres_cluster.h"
#include "tests/support/temp_folder.h"

namespace oravel::service {
namespace {

// Three account ids of 24 characters each; the store knows accounts only by id.
const std::string aline(24, 'a');
const std::string bruno(24, 'b');
const std::string chloe(24, 'c');

// Every case runs on both stores: SQLite files and a PostgreSQL database.
class SocialStoreTest : public ::testing::TestWithParam<testing::StoreBackend> {
 protected:
  testing::TempFolder folder;
  // Bounds, in field order: 3 friends, 2 pending outgoing, 2 pending incoming and 2 launchers per
  // account; the image bounds keep their defaults.
  SocialStore store{testing::storeLocation(GetParam(), folder.path()), SocialLimits{3, 2, 2, 2}};

  // Finds `id` among the user's friends in the overview taken at `now`. ADD_FAILURE is not fatal,
  // so a missing friend yields a default state (offline, zero unread) and the case goes on.
  FriendState friendOf(const std::string& user, const std::string& id, std::int64_t now = 1000) {
    for (const auto& state : store.overview(user, now).friends) {
      if (state.id == id) return state;
    }
    ADD_FAILURE() << id << " is not a friend of " << user;
    return {};
  }
};

// The first launcher is heard at 1000 and the second at 1010, with a lifetime of 45. At 1044 the
// first still counts and is in game. At 1045 the first has lapsed, so only the second counts, and
// it is not in game. At 1055 both have lapsed, so a launcher lapses when exactly presenceLifetime
// seconds have passed.
TEST_P(SocialStoreTest, PresenceExpiresAfterItsLifetimeAndEachLauncherCounts) {
  ASSERT_EQ(store.befriend(aline, bruno, 1000), SocialOutcome::done);
  store.updatePresence(bruno, {"first", "online", true, false}, 1000);
  store.updatePresence(bruno, {"second", "online", false, false}, 1010);
  EXPECT_TRUE(friendOf(aline, bruno, 1000 + presenceLifetime - 1).inGame);
  // The first launcher fell silent: the second one still counts, not in game.
  const FriendState later = friendOf(aline, bruno, 1000 + presenceLifetime);
  EXPECT_TRUE(later.online);
  EXPECT_FALSE(later.inGame);
  EXPECT_FALSE(friendOf(aline, bruno, 1010 + presenceLifetime).online);
  EXPECT_EQ(friendOf(aline, bruno, 1010 + presenceLifetime).status, "offline");
  // A launcher that says goodbye is offline at once, the other one stays.
  store.updatePresence(bruno, {"first", "online", false, false}, 1020);
  store.updatePresence(bruno, {"second", "online", false, false}, 1020);
  // An "offline" update removes that launcher at once, without waiting for its lifetime to run
  // out.
  store.updatePresence(bruno, {"first", "offline", false, false}, 1021);
  EXPECT_TRUE(friendOf(aline, bruno, 1021).online);
  store.updatePresence(bruno, {"second", "offline", false, false}, 1022);
  EXPECT_FALSE(friendOf(aline, bruno, 1022).online);
}

// The rows run in order on one launcher "l", and each row starts from the account status the rows
// before it left. Friends see the account's chosen status, not the launcher's: the second row
// sends "online" unchosen and "busy" is still shown.
TEST_P(SocialStoreTest, OnlyAChosenStatusIsKeptAndInvisibleReadsAsOffline) {
  store.befriend(aline, bruno, 1000);
  struct Case {
    PresenceUpdate update;
    bool online;
    std::string shown;  // as aline sees it
    std::string own;    // as bruno's overview gives it back
  };
  const Case cases[] = {
      {{"l", "busy", false, true}, true, "busy", "busy"},
      {{"l", "online", false, false}, true, "busy", "busy"},  // not chosen: the account keeps "busy"
      {{"l", "away", true, true}, true, "away", "away"},
      {{"l", "invisible", true, true}, false, "offline", "invisible"},
      {{"l", "online", false, true}, true, "online", "online"},
      {{"l", "offline", false, true}, false, "offline", "online"},  // leaving is never a chosen status
  };
  for (const auto& c : cases) {
    store.updatePresence(bruno, c.update, 1000);
    const FriendState seen = friendOf(aline, bruno);
    EXPECT_EQ(seen.online, c.online) << c.update.status;
    EXPECT_EQ(seen.status, c.shown) << c.update.status;
    // inGame is only checked when the friend reads as offline. In the invisible row the launcher
    // says it is in game, and that must not show.
    if (!c.online) {
      EXPECT_FALSE(seen.inGame) << c.update.status;
    }
    EXPECT_EQ(store.overview(bruno, 1000).status, c.own) << c.update.status;
  }
}

// With a bound of 2 launchers, the third makes room by dropping "old", the longest silent one and
// the only one in game. At 1003 its lifetime has not run out, so inGame can only be false because
// it was dropped.
TEST_P(SocialStoreTest, LaunchersPastTheBoundForgetTheLongestSilent) {
  store.befriend(aline, bruno, 1000);
  store.updatePresence(bruno, {"old", "online", true, false}, 1000);
  store.updatePresence(bruno, {"mid", "online", false, false}, 1001);
  store.updatePresence(bruno, {"new", "online", false, false}, 1002);  // bound 2: "old" is dropped
  EXPECT_FALSE(friendOf(aline, bruno, 1003).inGame);
}

TEST_P(SocialStoreTest, RequestsAnswersAndTheirBounds) {
  EXPECT_EQ(store.requestFriend(aline, aline, 1000), SocialOutcome::self);
  EXPECT_EQ(store.requestFriend(aline, bruno, 1000), SocialOutcome::done);
  // The repeated request neither adds a second pending request nor uses up a second outgoing slot;
  // the next request to chloe still fits.
  EXPECT_EQ(store.requestFriend(aline, bruno, 1001), SocialOutcome::done);  // asked again: still one
  EXPECT_EQ(store.overview(bruno, 1000).incoming, std::vector<std::string>{aline});
  EXPECT_EQ(store.requestFriend(aline, chloe, 1000), SocialOutcome::done);
  // Bruno and chloe already fill the bound of 2 pending outgoing requests.
  EXPECT_EQ(store.requestFriend(aline, std::string(24, 'd'), 1000), SocialOutcome::tooMany);  // 2 pending at most
  EXPECT_EQ(store.respond(aline, bruno, true, 1000), SocialOutcome::unknownRequest);  // the asker cannot accept
  // After the refusal the request is gone and aline's outgoing list holds only bruno.
  EXPECT_EQ(store.respond(chloe, aline, false, 1000), SocialOutcome::done);  // refused: gone, no friendship
  EXPECT_FALSE(store.areFriends(aline, chloe));
  EXPECT_EQ(store.overview(aline, 1000).outgoing, std::vector<std::string>{bruno});
  // A request crossing one already received makes them friends.
  EXPECT_EQ(store.requestFriend(bruno, aline, 1002), SocialOutcome::done);
  EXPECT_TRUE(store.areFriends(aline, bruno));
  EXPECT_TRUE(store.areFriends(bruno, aline));
  EXPECT_TRUE(store.overview(aline, 1000).outgoing.empty());
  EXPECT_TRUE(store.overview(bruno, 1000).incoming.empty());
  EXPECT_EQ(store.requestFriend(bruno, aline, 1003), SocialOutcome::alreadyFriends);
  EXPECT_EQ(store.removeFriend(bruno, aline), SocialOutcome::done);
  EXPECT_FALSE(store.areFriends(aline, bruno));
  EXPECT_EQ(store.removeFriend(bruno, aline), SocialOutcome::notFriends);
}

// Aline is at the bound of 3 friends. Both accepting a request and sending a new one are refused,
// even though her outgoing requests are below their own bound.
TEST_P(SocialStoreTest, FriendsStopAtTheBoundOnBothSides) {
  for (const char letter : {'1', '2', '3'}) ASSERT_EQ(store.befriend(aline, std::string(24, letter), 1000), SocialOutcome::done);
  store.requestFriend(bruno, aline, 1000);
  EXPECT_EQ(store.respond(aline, bruno, true, 1000), SocialOutcome::tooMany);
  EXPECT_EQ(store.requestFriend(aline, chloe, 1000), SocialOutcome::tooMany);
}

TEST_P(SocialStoreTest, ABlockEndsEverythingBetweenTheTwoAndRefusesWhatFollows) {
  store.befriend(aline, bruno, 1000);
  Message message;
  ASSERT_EQ(store.sendMessage(bruno, aline, "m1", "salut", "", 1000.5, message), SocialOutcome::done);
  store.updatePresence(bruno, {"l", "online", false, false}, 1000);
  store.updatePresence(aline, {"l", "online", false, false}, 1000);
  EXPECT_EQ(store.block(aline, bruno, 1000), SocialOutcome::done);
  EXPECT_TRUE(store.overview(aline, 1000).friends.empty());
  EXPECT_TRUE(store.overview(bruno, 1000).friends.empty());
  // Bruno's unread message no longer counts toward aline's total once they are not friends.
  EXPECT_EQ(store.overview(aline, 1000).unread, 0);
  // Neither side can ask, be befriended or write again.
  EXPECT_EQ(store.requestFriend(bruno, aline, 1001), SocialOutcome::blocked);
  EXPECT_EQ(store.requestFriend(aline, bruno, 1001), SocialOutcome::blocked);
  EXPECT_EQ(store.befriend(bruno, aline, 1001), SocialOutcome::blocked);
  EXPECT_EQ(store.sendMessage(bruno, aline, "m2", "encore", "", 1001, message), SocialOutcome::blocked);
  EXPECT_EQ(store.sendMessage(aline, bruno, "m3", "non", "", 1001, message), SocialOutcome::blocked);
  EXPECT_EQ(store.block(aline, aline, 1001), SocialOutcome::self);
  EXPECT_EQ(store.block(aline, bruno, 1002), SocialOutcome::done);  // blocking again changes nothing
}

// The second send reuses client id "m1" at 1009 and gets back the message first stored, with its
// creation time of 1000.25.
TEST_P(SocialStoreTest, MessagesAreStoredOncePerClientIdAndCountAsUnread) {
  store.befriend(aline, bruno, 1000);
  Message first;
  Message again;
  ASSERT_EQ(store.sendMessage(bruno, aline, "m1", "bonjour", "", 1000.25, first), SocialOutcome::done);
  ASSERT_EQ(store.sendMessage(bruno, aline, "m1", "bonjour", "", 1009, again), SocialOutcome::done);
  EXPECT_EQ(again.id, first.id);
  EXPECT_DOUBLE_EQ(again.created, 1000.25);
  Message other;
  // The friendship check comes before the client id check: the same send gives notFriends here and
  // clientIdReused once they are friends.
  EXPECT_EQ(store.sendMessage(bruno, chloe, "m1", "ailleurs", "", 1010, other), SocialOutcome::notFriends);
  store.befriend(bruno, chloe, 1000);
  EXPECT_EQ(store.sendMessage(bruno, chloe, "m1", "ailleurs", "", 1010, other), SocialOutcome::clientIdReused);
  ASSERT_EQ(store.sendMessage(bruno, aline, "m2", "ça va ?", "", 1011, other), SocialOutcome::done);
  EXPECT_GT(other.id, first.id);
  // Client ids are per sender, so aline may use "m1" too. Aline has 2 unread (m1 and m2 from
  // bruno), and bruno has 1.
  ASSERT_EQ(store.sendMessage(aline, bruno, "m1", "oui", "", 1012, other), SocialOutcome::done);  // aline's own "m1"
  const SocialOverview overview = store.overview(aline, 1000);
  EXPECT_EQ(overview.unread, 2);
  EXPECT_EQ(friendOf(aline, bruno).unread, 2);
  EXPECT_EQ(friendOf(bruno, aline).unread, 1);
}

// There are 120 messages, every third one from aline. Chloe's message, sent after index 60, takes
// an id in the middle of the range, so pages must hold only this pair's messages.
TEST_P(SocialStoreTest, ConversationPagesWalkBackwardsAndForwardsWithoutGapsOrRepeats) {
  store.befriend(aline, bruno, 1000);
  store.befriend(aline, chloe, 1000);
  std::vector<std::int64_t> ids;
  Message message;
  for (int i = 0; i < 120; ++i) {
    const bool fromAline = i % 3 == 0;
    ASSERT_EQ(store.sendMessage(fromAline ? aline : bruno, fromAline ? bruno : aline, "m" + std::to_string(i),
                                std::to_string(i), "", 1000 + i, message),
              SocialOutcome::done);
    ids.push_back(message.id);
    if (i == 60) store.sendMessage(chloe, aline, "elsewhere", "ailleurs", "", 1000, message);  // another conversation
  }
  const auto pageIds = [](const ConversationPage& page) {
    std::vector<std::int64_t> found;
    for (const auto& m : page.messages) found.push_back(m.id);
    return found;
  };
  const auto slice = [&](std::size_t from, std::size_t to) { return std::vector<std::int64_t>(ids.begin() + from, ids.begin() + to); };
  struct Case {
    PageRequest request;
    std::vector<std::int64_t> expected;
    bool more;
  };
  // The newest page is the last 50 messages. "before" pages walk back 50 at a time until index 0,
  // where more turns false. "after" pages return up to 200 newer messages. The empty page after
  // ids[119] still reports more, because older messages exist. After 0 returns all 120.
  const Case cases[] = {
      {{}, slice(70, 120), true},
      {{PageRequest::From::before, ids[70]}, slice(20, 70), true},
      {{PageRequest::From::before, ids[20]}, slice(0, 20), false},
      {{PageRequest::From::before, ids[0]}, {}, false},
      {{PageRequest::From::after, ids[99]}, slice(100, 120), true},
      {{PageRequest::From::after, ids[119]}, {}, true},
      {{PageRequest::From::after, 0}, slice(0, 120), false},
  };
  for (const auto& c : cases) {
    ConversationPage page;
    ASSERT_EQ(store.conversation(aline, bruno, c.request, 1000, page), SocialOutcome::done);
    EXPECT_EQ(pageIds(page), c.expected) << static_cast<int>(c.request.from) << " " << c.request.id;
    EXPECT_EQ(page.more, c.more) << static_cast<int>(c.request.from) << " " << c.request.id;
  }
  ConversationPage page;
  EXPECT_EQ(store.conversation(bruno, chloe, {}, 1000, page), SocialOutcome::notFriends);
}

// brunoSees reads the highest id of bruno's messages that aline has read.
TEST_P(SocialStoreTest, ReadCursorsOnlyMoveForwardAndStopAtTheNewestMessageReceived) {
  store.befriend(aline, bruno, 1000);
  Message first;
  Message second;
  Message reply;
  store.sendMessage(bruno, aline, "b1", "un", "", 1000, first);
  store.sendMessage(bruno, aline, "b2", "deux", "", 1000, second);
  store.sendMessage(aline, bruno, "a1", "trois", "", 1000, reply);
  const auto brunoSees = [&] {
    ConversationPage page;
    store.conversation(bruno, aline, {}, 1000, page);
    return page.readCursor;
  };
  EXPECT_EQ(brunoSees(), 0);
  ASSERT_EQ(store.markRead(aline, bruno, first.id), SocialOutcome::done);
  EXPECT_EQ(brunoSees(), first.id);
  EXPECT_EQ(friendOf(aline, bruno).unread, 1);
  store.markRead(aline, bruno, 0);  // backwards: ignored
  EXPECT_EQ(brunoSees(), first.id);
  // The cursor stops at second.id, the newest message bruno sent aline, not at reply.id: aline's
  // own messages do not count.
  store.markRead(aline, bruno, reply.id + 1000);  // past the newest received: the newest received
  EXPECT_EQ(brunoSees(), second.id);
  EXPECT_EQ(friendOf(aline, bruno).unread, 0);
  EXPECT_EQ(friendOf(bruno, aline).unread, 1);  // aline's reading moved nothing of bruno's
}

// A notice set at 1000 holds through 1005 and is gone at 1006 (lifetime 6).
TEST_P(SocialStoreTest, TypingHoldsForItsLifetimeOrUntilWithdrawn) {
  store.befriend(aline, bruno, 1000);
  const auto alineSeesTyping = [&](std::int64_t now) {
    ConversationPage page;
    store.conversation(aline, bruno, {}, now, page);
    return page.typing;
  };
  ASSERT_EQ(store.setTyping(bruno, aline, true, 1000), SocialOutcome::done);
  EXPECT_TRUE(alineSeesTyping(1000 + typingLifetime - 1));
  EXPECT_FALSE(alineSeesTyping(1000 + typingLifetime));
  ConversationPage own;
  store.conversation(bruno, aline, {}, 1000, own);
  EXPECT_FALSE(own.typing);  // one's own typing is not echoed
  store.setTyping(bruno, aline, false, 1001);
  EXPECT_FALSE(alineSeesTyping(1001));
  EXPECT_EQ(store.setTyping(bruno, chloe, true, 1000), SocialOutcome::notFriends);
}

// Each case runs once per backend, and the backend's name is the test name suffix.
INSTANTIATE_TEST_SUITE_P(Stores, SocialStoreTest,
                         ::testing::Values(testing::StoreBackend::sqlite, testing::StoreBackend::postgres),
                         [](const auto& info) { return testing::backendName(info.param); });

}  // namespace
}  // namespace oravel::service
