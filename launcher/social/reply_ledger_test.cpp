#include "launcher/social/reply_ledger.h"

#include <gtest/gtest.h>

namespace qrn::social {
namespace {

TEST(ReplyLedger, AnswersToRequestsSentBeforeTheSessionEndedAreStale) {
  ReplyLedger ledger;
  ledger.sent("social");
  ledger.sent("social");
  ledger.sent("me");
  EXPECT_FALSE(ledger.stale("social"));  // answered within its session
  ledger.endSession();
  EXPECT_EQ(ledger.outstanding(), 0);
  ledger.sent("social");                 // the new session asks again
  EXPECT_TRUE(ledger.stale("me"));
  EXPECT_TRUE(ledger.stale("social"));   // the old one comes first
  EXPECT_FALSE(ledger.stale("social"));  // then the new one
  EXPECT_FALSE(ledger.stale("social"));  // more answers than requests: the client's own
  EXPECT_FALSE(ledger.stale("connection"));
  EXPECT_EQ(ledger.outstanding(), 0);
}

}  // namespace
}  // namespace qrn::social
