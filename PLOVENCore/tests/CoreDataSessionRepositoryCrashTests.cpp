#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"

#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"
#include "tools/SessionStoreSoak/SessionStoreKillRound.hpp"

#include <gtest/gtest.h>

namespace ploven::coreDataSessionRepositoryCrashTests {
namespace {

using namespace ploven::testing;

// A saving process killed at several moments, the first while it creates the store: every
// round leaves a whole session, never older than the last save that returned.
TEST(CoreDataSessionRepositoryCrashTest, AProcessKilledWhileSavingLeavesTheOldOrTheNewSession) {
    TemporaryStoreFolder folder;
    const UUID sessionID = UUID::random();
    std::int64_t lastStored = 0;
    // The first rounds may kill before any save; the others start counting after one returned.
    const std::vector<std::pair<int, bool>> rounds{{0, false}, {15, false}, {0, true}, {5, true}, {20, true}, {40, true}};
    for (const auto& [milliseconds, afterFirstSave] : rounds) {
        SCOPED_TRACE(::testing::Message() << milliseconds << " ms" << (afterFirstSave ? " after a save" : ""));
        const auto result = runSessionStoreKillRound(folder.storeURL(), sessionID, lastStored,
                                                     std::chrono::milliseconds(milliseconds), afterFirstSave);
        EXPECT_EQ(result.failure, "");
        EXPECT_GE(result.storedVersion, lastStored);
        lastStored = result.storedVersion;
    }
    EXPECT_GT(lastStored, 0) << "no save completed in any round";
}

}  // namespace
}  // namespace ploven::coreDataSessionRepositoryCrashTests
