/*
 * Exercises social::friends and social::status on entries built by friendEntry: search folding,
 * the three filters, rank order with its tie-breaks, lists that are not arrays, members of the
 * wrong type, and every presence label.
 */
#include "launcher/social/friends.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qrn::social {
namespace {

// The id is derived from the name, so two entries with the same name can be told apart only after
// one id is overwritten, as the sort test does.
nlohmann::json friendEntry(const char* name, bool online = false, bool inGame = false, int unread = 0) {
  return {{"id", std::string("id-") + name}, {"username", name}, {"online", online}, {"inGame", inGame},
          {"unread", unread}};
}

std::vector<std::string> names(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> result;
  for (const nlohmann::json& entry : entries) result.push_back(entry["username"]);
  return result;
}

TEST(Friends, FilterBySearchAndKind) {
  const nlohmann::json list = nlohmann::json::array(
      {friendEntry("élodie", true), friendEntry("Eric"), friendEntry("Bob", false, false, 2),
       friendEntry("Zoë", true, true)});
  const struct {
    const char* query;
    Filter filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"ELO", Filter::All, {"élodie"}},
      {"é", Filter::All, {"Zoë", "élodie", "Eric"}},  // "é" folds to "e"
      {"", Filter::All, {"Bob", "Zoë", "élodie", "Eric"}},
      {"", Filter::Online, {"Zoë", "élodie"}},
      {"", Filter::Unread, {"Bob"}},
      {"zoe", Filter::Unread, {}},
      {"xyz", Filter::All, {}},
  };
  // With the "é" query, Zoë (online in game, rank 3) comes before élodie (online, rank 2) and Eric
  // (rank 0); Bob holds no folded "e".
  for (const auto& [query, filter, expected] : cases)
    EXPECT_EQ(names(friends(list, query, filter)), expected) << query << " " << static_cast<int>(filter);
}

TEST(Friends, UnreadThenInGameThenOnlineThenFoldedName) {
  nlohmann::json list = nlohmann::json::array(
      {friendEntry("Marc"), friendEntry("online", true), friendEntry("ingame", true, true), friendEntry("Élise"),
       friendEntry("unread", false, false, 1), friendEntry("alice"), friendEntry("Marc")});
  list[6]["id"] = "second-marc";
  const std::vector<nlohmann::json> sorted = friends(list, "", Filter::All);
  // Names compare folded, so "Élise" sorts as if lowercase and unaccented, between "alice" and
  // "Marc", rather than by its raw bytes.
  EXPECT_EQ(names(sorted), (std::vector<std::string>{"unread", "ingame", "online", "alice", "Élise", "Marc", "Marc"}));
  // Both "Marc" entries share rank 0 and folded key, so the stable sort keeps them in list order
  // and the renamed one stays last.
  EXPECT_EQ(sorted[6]["id"], "second-marc") << "equal entries keep their order";
}

TEST(Friends, OddListsAndMistypedMembers) {
  EXPECT_TRUE(friends(nullptr, "", Filter::All).empty());
  EXPECT_TRUE(friends("friends", "", Filter::All).empty());
  // An object's values are taken in key order.
  const nlohmann::json byKey = {{"b", friendEntry("Bea")}, {"a", friendEntry("Zed")}};
  EXPECT_EQ(names(friends(byKey, "", Filter::All)), (std::vector<std::string>{"Bea", "Zed"}));
  // Members of the wrong type read as absent instead of throwing while the list is drawn.
  const nlohmann::json odd = nlohmann::json::array(
      {{{"username", 42}, {"online", "yes"}, {"unread", "3"}}, {{"username", "Ann"}, {"unread", -4}}, 7});
  // The bare 7 is skipped as not an object; both objects pass an empty query, and the username 42
  // folds as the empty name.
  const std::vector<nlohmann::json> kept = friends(odd, "", Filter::All);
  ASSERT_EQ(kept.size(), 2u);
  // The empty name sorts before "ann" at the shared rank 0.
  EXPECT_EQ(kept[0]["username"], 42);
  // An "unread" of the string "3" is not a number and −4 is not above zero, so neither counts as
  // unread; "online" of "yes" is not a boolean.
  EXPECT_TRUE(friends(odd, "", Filter::Unread).empty());
  EXPECT_TRUE(friends(odd, "", Filter::Online).empty());
  nlohmann::json huge = friendEntry("huge");
  huge["unread"] = 18446744073709551615ull;
  // The largest uint64 value still counts as unread through the unsigned branch.
  EXPECT_EQ(friends(nlohmann::json::array({huge}), "", Filter::Unread).size(), 1u);
}

TEST(Friends, StatusLabel) {
  const struct {
    nlohmann::json entry;
    const char* label;
  } cases[] = {
      {{{"online", true}, {"inGame", true}, {"status", "busy"}}, "En jeu"},
      {{{"online", true}, {"status", "away"}}, "Absent"},
      {{{"online", true}, {"status", "busy"}}, "Ne pas déranger"},
      {{{"online", true}, {"status", "other"}}, "En ligne"},
      {{{"online", true}, {"status", 3}}, "En ligne"},
      {{{"online", false}, {"inGame", true}}, "Hors ligne"},
      {{{"inGame", true}}, "Hors ligne"},
      {{{"online", "true"}}, "Hors ligne"},
      {nullptr, "Hors ligne"},
  };
  // "inGame" outranks a "busy" status, a non-string status reads as empty and gives "En ligne",
  // and anything without a boolean true "online" is offline.
  for (const auto& [entry, label] : cases) EXPECT_STREQ(status(entry), label) << entry.dump();
}

}  // namespace
}  // namespace qrn::social
