#include "service/server/telemetry/telemetry_store.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace oravel::service {
namespace {

TEST(TelemetryStoreQuotas, RowsStopAtTheQuotaOfEachInstallation) {
  testing::TempFolder folder;
  TelemetryStore store(folder / "telemetry.sqlite", TelemetryStore::Quotas{3, 2});
  const std::string first(64, 'a');
  const std::string second(64, 'b');
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(store.storeEvent("", "launch", first, "{}")) << i;
  EXPECT_FALSE(store.storeEvent("", "launch", first, "{}"));
  EXPECT_TRUE(store.storeEvent("", "launch", second, "{}"));  // another installation has its own

  EXPECT_TRUE(store.storeCrash(std::string(64, '1'), "{}", "dump"));
  EXPECT_TRUE(store.storeCrash(std::string(64, '2'), "{}", "dump"));
  EXPECT_FALSE(store.storeCrash(std::string(64, '3'), "{}", "dump"));
}

}  // namespace
}  // namespace oravel::service
