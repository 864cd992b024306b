/*
 * Checks TelemetryStore's quotas by giving it small Quotas values and then reading its SQLite file
 * directly. The quotas covered are events per installation, minidumps kept, and the byte budget
 * shared by events and crashes. Each test works in its own TempFolder. The column helper opens the
 * file read-only, separately from the store, so it sees only what the store has already written.
 */
#include "service/server/telemetry/telemetry_store.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace oravel::service {
namespace {

TEST(TelemetryStoreQuotas, RowsStopAtTheQuotaOfEachInstallation) {
  testing::TempFolder folder;
  // Aggregate order is events per installation, then crashes, so this means three events and two
  // minidumps; bytes keeps its default of 1 << 30.
  TelemetryStore store(folder / "telemetry.sqlite", TelemetryStore::Quotas{3, 2});
  const std::string first(64, 'a');
  const std::string second(64, 'b');
  // All three events have an empty id and are still stored separately, so each one counts toward
  // the quota of 3.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(store.storeEvent("", "launch", first, "{}")) << i;
  // The fourth event under the same profile hash is refused once the count reaches 3.
  EXPECT_FALSE(store.storeEvent("", "launch", first, "{}"));
  EXPECT_TRUE(store.storeEvent("", "launch", second, "{}"));  // another installation has its own

}

// What a crash body must be to be kept as a dump.
std::string minidump(std::size_t size, char fill = 'm') {
  // resize pads with fill after the four signature bytes, so minidump(32) is "MDMP" followed by 28
  // fill bytes. A size below 4 would cut the signature itself.
  std::string dump = "MDMP";
  dump.resize(size, fill);
  return dump;
}

// The rows of one table, oldest first.
std::vector<std::string> column(const std::filesystem::path& file, const char* sql) {
  sqlite3* database = nullptr;
  sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
  std::vector<std::string> values;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // sqlite3_column_text gives a null pointer for a NULL value, which is recorded here as an
    // empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    values.emplace_back(text != nullptr ? text : "");
  }
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return values;
}

TEST(TelemetryStoreQuotas, OnlyMinidumpsCountAndTheOldestCrashesMakeRoom) {
  testing::TempFolder folder;
  TelemetryStore store(folder / "telemetry.sqlite", TelemetryStore::Quotas{3, 2});
  struct Case {
    const char* what;
    std::string dump;
    bool kept;
  };
  // The cases sit on both sides of the 2 MiB limit: 2097152 bytes is kept and 2097153 is not. The
  // signature must start at offset 0, and four bytes are enough.
  for (const Case& c : {Case{"a minidump", minidump(32), true}, Case{"a minidump of 2 MiB", minidump(2097152), true},
                        Case{"the signature alone", "MDMP", true}, Case{"2 MiB and a byte", minidump(2097153), false},
                        Case{"no signature", std::string(64, 'x'), false}, Case{"signature further in", "xMDMP", false},
                        Case{"one byte", "M", false}, Case{"empty", "", false}}) {
    EXPECT_EQ(TelemetryStore::isMinidump(c.dump), c.kept) << c.what;
  }
  // Junk from anyone takes no place among the crashes kept: real ones still come in.
  for (char id = 'a'; id < 'k'; ++id) store.storeCrash(std::string(64, id), "{\"junk\":1}", "x");
  store.storeCrash(std::string(64, '1'), "{}", minidump(64, '1'));
  store.storeCrash(std::string(64, '2'), "{}", minidump(64, '2'));
  // The third minidump passes the quota of 2, so crash '1' is deleted; the ten dumpless reports
  // remain.
  store.storeCrash(std::string(64, '3'), "{}", minidump(64, '3'));  // past the quota: the oldest minidump goes
  const auto file = folder / "telemetry.sqlite";
  // rowid follows insertion order, and the first character of crash_id tells which minidump
  // survived.
  EXPECT_EQ(column(file, "SELECT substr(crash_id, 1, 1) FROM crashes WHERE length(dump) > 0 ORDER BY rowid"),
            (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(column(file, "SELECT count(*) FROM crashes WHERE length(dump) = 0"), std::vector<std::string>{"10"});
}

TEST(TelemetryStoreQuotas, TheByteBudgetPushesOutTheOldestEventsAndCrashes) {
  testing::TempFolder folder;
  const auto file = folder / "telemetry.sqlite";
  {
    // The budget is 10000 bytes, and the event and crash quotas are high enough that only the
    // budget can evict.
    TelemetryStore store(file, TelemetryStore::Quotas{1000, 1000, 10000});
    const std::string body(1000, 'e');
    // Nine bodies of 1000 bytes fill 9000 of the 10000-byte budget.
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(store.storeEvent("e" + std::to_string(i), "launch", std::string(64, 'a'), body));
    store.storeCrash(std::string(64, 'c'), "{}", minidump(2998));  // 3000 bytes: the two oldest events go
    // 9000 bytes of events plus a 3000-byte crash makes 12000. Removing e0 and e1 frees 2000 bytes
    // and leaves exactly 10000.
    EXPECT_EQ(column(file, "SELECT event_id FROM events ORDER BY row"),
              (std::vector<std::string>{"e2", "e3", "e4", "e5", "e6", "e7", "e8"}));
  }
  // Reopened, the store knows what it holds: one more event pushes out the oldest left.
  TelemetryStore store(file, TelemetryStore::Quotas{1000, 1000, 10000});
  // A different profile hash rules out the per-installation quota. Eviction can only come from the
  // stored bytes the reopened store reads back: 10000 + 1000 exceeds the budget, so e2 goes.
  EXPECT_TRUE(store.storeEvent("e9", "launch", std::string(64, 'b'), std::string(1000, 'e')));
  EXPECT_EQ(column(file, "SELECT event_id FROM events ORDER BY row").front(), "e3");
  // The crash was stored after every remaining event, so an older event is always chosen ahead of
  // it.
  EXPECT_EQ(column(file, "SELECT count(*) FROM crashes"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace oravel::service
