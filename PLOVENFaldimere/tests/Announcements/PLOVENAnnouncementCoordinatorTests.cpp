/*
 * Drives an announcement coordinator through checks, restarts and resets, and compares its
 * outcomes, status texts and files on disk with exact expected values. The fixture supplies the
 * scripted transport, clock, defaults, consent flag and storage folder, so a test queues an
 * answer, runs a check and then reads the state. Making a second coordinator from the same fixture
 * stands for a restart: what it knows must come from the stored files and defaults. Time moves
 * when a test assigns the fixture's clock, except in the startup-delay test, which spins the event
 * loop for real milliseconds. Checks on one coordinator need at least 30 clock seconds between
 * them, which is why the clock is so often moved before the next check.
 */
#include "PLOVENAnnouncementsUI/AnnouncementDates.hpp"
#include "PLOVENFaldimere/tests/Announcements/AnnouncementCoordinatorTestSupport.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <gtest/gtest.h>

#include "PLOVENCore/Foundation/AtomicFile.hpp"

#include <fstream>
#include <iterator>

namespace ploven::plovenAnnouncementCoordinatorTests {

using namespace announcementCoordinatorTesting;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using Outcome = PLOVENAnnouncementCoordinator::CheckOutcome;

// Reads the raw bytes without newline translation, so comparisons are byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string contents(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The mask keeps just the mode bits, so a test can demand exact equality with an owner-only mode
// and fail on one extra group or other bit.
std::filesystem::perms permissions(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

// Runs the coroutine on the event loop until it ends and returns its value, so a test body reads
// as a plain sequence. A test that needs to act while a check is suspended starts the coroutine
// itself instead.
Outcome checkNow(PLOVENAnnouncementCoordinator& coordinator) {
    return runToCompletion([&] { return coordinator.checkNow(); });
}

// gtest constructs a new object of this class for each test, so queued answers and the clock
// setting do not carry over from one test to the next.
class PLOVENAnnouncementCoordinatorTest : public ::testing::Test {
protected:
    // Coordinators that are locals of a test body are destroyed before this member, so the fixture
    // outlives them.
    CoordinatorFixture fixture;
    const std::vector<FeedItem> threeItems{{.id = "a"}, {.id = "b"}, {.id = "c", .publishedAt = "2026-03-01T11:00:00Z"}};

    // A coordinator that has taken the three-item feed of revision 4.
    std::unique_ptr<PLOVENAnnouncementCoordinator> withFeed(std::optional<std::string> etag = std::nullopt) {
        auto coordinator = fixture.make();
        // The answer must be queued before the check asks for it.
        fixture.transport->enqueue(CoordinatorFixture::answer(fixture.feed(4, threeItems), std::move(etag)));
        // The two numbers are the feed's revision and how many items were new: 4 and 3 here, while
        // the same feed fetched again gives 4 and 0. EXPECT is needed because the ASSERT macros
        // return void and do not compile in a function with a result.
        EXPECT_EQ(checkNow(*coordinator), Outcome::updated(4, 3));
        // Moves past the 30-second spacing, so the caller's next check goes through without
        // touching the clock.
        fixture.clock = fixture.clock.addingSeconds(60);
        return coordinator;
    }
};

TEST_F(PLOVENAnnouncementCoordinatorTest, AFirstLaunchHasNothingAndSaysSo) {
    const auto coordinator = fixture.make();
    EXPECT_FALSE(coordinator->manifest());
    EXPECT_TRUE(coordinator->history().records.empty());
    EXPECT_FALSE(coordinator->historyLoadFailed());
    EXPECT_EQ(coordinator->statusMessage(), "No announcements have been received yet.");
    EXPECT_EQ(coordinator->lastCheckDescription(), "Never");
    EXPECT_EQ(coordinator->unreadCount(), 0);
    EXPECT_TRUE(coordinator->pendingItems().empty());
    EXPECT_TRUE(coordinator->historyRows().empty());
    // Constructing and querying a coordinator must not create the storage folder.
    EXPECT_FALSE(std::filesystem::exists(fixture.storage()));
}

TEST_F(PLOVENAnnouncementCoordinatorTest, TheAutomaticChecksSettingIsOnUnlessStoredAsFalse) {
    EXPECT_TRUE(fixture.make()->automaticChecksEnabled());
    // A stored value of the wrong type counts as no setting, so checks stay on; just a boolean
    // false turns them off.
    fixture.defaults()->setString(PLOVENAnnouncementCoordinator::automaticChecksKey, "no");
    EXPECT_TRUE(fixture.make()->automaticChecksEnabled());
    fixture.defaults()->setBoolean(PLOVENAnnouncementCoordinator::automaticChecksKey, false);
    const auto coordinator = fixture.make();
    EXPECT_FALSE(coordinator->automaticChecksEnabled());
    // Every assignment writes, also an equal one.
    fixture.defaults()->remove(PLOVENAnnouncementCoordinator::automaticChecksKey);
    // The key was removed first, so the false read back below can come from this call alone and
    // not from the earlier setBoolean.
    coordinator->setAutomaticChecksEnabled(false);
    EXPECT_EQ(fixture.defaults()->boolean(PLOVENAnnouncementCoordinator::automaticChecksKey), false);
}

TEST_F(PLOVENAnnouncementCoordinatorTest, TheStartupCheckIsGatedByConsentTheSettingAndTheLaunch) {
    const auto coordinator = fixture.make();
    fixture.consent = false;
    EXPECT_EQ(runToCompletion([&] { return coordinator->performStartupCheck(); }), Outcome::skipped("legal consent not recorded"));
    EXPECT_EQ(coordinator->statusMessage(), "Announcements become available after the first-run agreement.");
    // Consent blocks the manual check too. This refusal does not start the 30-second spacing: the
    // clock stands still in this test, yet the manual check further down goes through.
    EXPECT_EQ(checkNow(*coordinator), Outcome::skipped("legal consent not recorded"));

    fixture.consent = true;
    coordinator->setAutomaticChecksEnabled(false);
    EXPECT_EQ(runToCompletion([&] { return coordinator->performStartupCheck(); }), Outcome::skipped("automatic checks disabled"));
    EXPECT_EQ(coordinator->statusMessage(), "Automatic checks are off. Use Check Now or turn them on in Settings.");
    // Covers the three skips so far: each was decided before the transport was asked.
    EXPECT_TRUE(fixture.transport->requests().empty());

    // A manual check ignores the setting and uses up the launch's automatic check.
    fixture.transport->enqueue(AnnouncementFetchResult::notModified(std::nullopt));
    EXPECT_EQ(checkNow(*coordinator), Outcome::notModified());
    coordinator->setAutomaticChecksEnabled(true);
    EXPECT_EQ(runToCompletion([&] { return coordinator->performStartupCheck(); }), Outcome::skipped("checked earlier this launch"));
    EXPECT_EQ(fixture.transport->requests().size(), 1u);
    // That skip matches no status row: the status still describes the manual check's state.
    EXPECT_EQ(coordinator->statusMessage(), "No announcements are available.");
}

// Traces a restarted delay of 150 ms: the first call comes at 0 ms and the second at about 100 ms,
// so the request is due near 250 ms.
TEST_F(PLOVENAnnouncementCoordinatorTest, ScheduledTwiceTheStartupCheckRequestsOnceAfterTheSecondCall) {
    const auto coordinator = fixture.make(std::chrono::milliseconds(150));
    fixture.transport->enqueue(CoordinatorFixture::answer(fixture.feed(1, {{.id = "a"}})));
    coordinator->scheduleStartupCheck();
    spinFor(std::chrono::milliseconds(100));
    coordinator->scheduleStartupCheck();
    spinFor(std::chrono::milliseconds(100));
    // About 200 ms have passed since the first call, more than its 150 ms wait. A request here
    // would mean that the second call had not replaced the first.
    EXPECT_TRUE(fixture.transport->requests().empty());
    ASSERT_TRUE(spinUntil([&] { return coordinator->lastOutcome().has_value(); }));
    EXPECT_EQ(*coordinator->lastOutcome(), Outcome::updated(1, 1));
    // Longer than the whole delay, so a leftover second timer would show itself as a second
    // request.
    spinFor(std::chrono::milliseconds(250));
    EXPECT_EQ(fixture.transport->requests().size(), 1u);

    // Cancelled during its wait, the check makes no request.
    const auto cancelled = fixture.make(std::chrono::milliseconds(50));
    // The transport is shared with the first coordinator, so its count stays at 1 if this one asks
    // nothing. A cancelled check also leaves no outcome behind.
    cancelled->scheduleStartupCheck();
    cancelled->cancelStartupCheck();
    spinFor(std::chrono::milliseconds(120));
    EXPECT_EQ(fixture.transport->requests().size(), 1u);
    EXPECT_FALSE(cancelled->lastOutcome());
}

// Follows the spacing on a moving clock. With the first check at T, T+29 and T-5 are refused, T+30
// passes and becomes the new base, and T+75 passes as 45 seconds after it.
TEST_F(PLOVENAnnouncementCoordinatorTest, ManualChecksAreSpacedThirtySeconds) {
    const auto coordinator = fixture.make();
    const Date start = fixture.clock;
    struct Case {
        double offset;
        bool reachesPipeline;
    };
    // Each offset is from the last check let through.
    for (int answer = 0; answer < 3; ++answer) fixture.transport->enqueue(AnnouncementFetchResult::notModified(std::nullopt));
    EXPECT_EQ(checkNow(*coordinator), Outcome::notModified());
    Date last = start;
    // The limit is inclusive: 30 passes and 29 does not. An offset of -5 is a clock set back
    // behind the last check, and it is refused as well.
    for (const Case& next : {Case{29, false}, Case{-5, false}, Case{30, true}, Case{45, true}}) {
        fixture.clock = last.addingSeconds(next.offset);
        const Outcome outcome = checkNow(*coordinator);
        if (next.reachesPipeline) {
            EXPECT_EQ(outcome, Outcome::notModified()) << next.offset;
            // The base moves for a check let through, not for a refused one. Repeated early
            // attempts therefore do not push the next allowed time further away.
            last = fixture.clock;
        } else {
            EXPECT_EQ(outcome, Outcome::skipped("please wait a moment before checking again")) << next.offset;
            // The check just made is the answer: its result stands, said to be a moment old.
            EXPECT_EQ(coordinator->lastOutcome(), Outcome::notModified()) << next.offset;
            EXPECT_EQ(coordinator->statusMessage(), "PLOVEN checked a moment ago. No announcements are available.");
        }
    }
    // The first check and the two accepted cases; refused checks never reached the transport and
    // consumed no queued answer.
    EXPECT_EQ(fixture.transport->requests().size(), 3u);
    // No time has passed since the last accepted check, yet the "a moment ago" wording is absent:
    // it takes a refused check to bring it up.
    EXPECT_EQ(coordinator->statusMessage(), "No announcements are available.");
    // Refused again; once the spacing has passed, the check is no longer a moment old.
    fixture.clock = last.addingSeconds(10);
    EXPECT_EQ(checkNow(*coordinator).kind, Outcome::Kind::skipped);
    EXPECT_EQ(coordinator->statusMessage(), "PLOVEN checked a moment ago. No announcements are available.");
    fixture.clock = last.addingSeconds(31);
    // No check ran between the two readings. The text is worked out from the clock when asked for,
    // so it changes by time alone.
    EXPECT_EQ(coordinator->statusMessage(), "No announcements are available.");
}

// The inner block destroys the first coordinator before the second is made, so the failed check's
// time can reach the second through storage alone.
TEST_F(PLOVENAnnouncementCoordinatorTest, ACheckThatDidNotReachTheServiceIsStillTheLastCheckAfterARestart) {
    const auto unreached = [](const Date& at) { return announcementDateAndTime(at).toStdString() + " (the service was not reached)"; };
    {
        const auto coordinator = fixture.make();
        fixture.transport->enqueue(AnnouncementTransportError::network("offline"));
        EXPECT_EQ(checkNow(*coordinator).kind, Outcome::Kind::failed);
        EXPECT_EQ(coordinator->lastCheckDescription(), unreached(fixture.clock));
    }
    const Date failedAt = fixture.clock;
    // An hour's gap makes the time of the failure differ from the present, so a restart that
    // reported its own time would be noticed.
    fixture.clock = fixture.clock.addingSeconds(3600);
    const auto restarted = fixture.make();
    EXPECT_EQ(restarted->lastCheckDescription(), unreached(failedAt)) << "the history file holds the time";
    fixture.transport->enqueue(AnnouncementFetchResult::notModified(std::nullopt));
    EXPECT_EQ(checkNow(*restarted), Outcome::notModified());
    // A not-modified answer counts as reaching the service, so the suffix goes away.
    EXPECT_EQ(restarted->lastCheckDescription(), announcementDateAndTime(fixture.clock).toStdString());
}

TEST_F(PLOVENAnnouncementCoordinatorTest, ACheckWhileOneIsSuspendedIsSkippedAndTheFirstCompletes) {
    const auto coordinator = fixture.make();
    fixture.transport->hold();
    fixture.transport->enqueue(CoordinatorFixture::answer(fixture.feed(2, {{.id = "a"}})));
    std::optional<Outcome> first;
    // The task writes into first and uses the coordinator. Both are declared before it, so they
    // are destroyed after it.
    const AsyncTask running = AsyncTask::start([&]() -> QCoro::Task<void> { first = co_await coordinator->checkNow(); });
    // The recorded request shows that the check has got as far as the held transport; before that,
    // the assertions on a running check would depend on timing.
    ASSERT_TRUE(spinUntil([&] { return fixture.transport->requests().size() == 1; }));
    EXPECT_TRUE(coordinator->isChecking());
    EXPECT_EQ(coordinator->statusMessage(), "Checking for announcements\u2026");
    // Past the spacing, so the refusal that follows can be due just to the check still running.
    fixture.clock = fixture.clock.addingSeconds(31);
    EXPECT_EQ(checkNow(*coordinator), Outcome::skipped("a check is already running"));
    // The skipped call must not clear the running flag that belongs to the first check.
    EXPECT_TRUE(coordinator->isChecking());
    fixture.transport->release();
    ASSERT_TRUE(spinUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, Outcome::updated(2, 1));
    EXPECT_FALSE(coordinator->isChecking());
}

TEST_F(PLOVENAnnouncementCoordinatorTest, AVerifiedFeedIsReconciledAndKeptByteForByte) {
    // The feed is built a second time and must equal the stored file, which holds the body as
    // received, not a version written out again from parsed data.
    const std::string body = fixture.feed(4, threeItems);
    const auto coordinator = withFeed(std::string("\"v1\""));
    EXPECT_EQ(coordinator->manifest()->feedRevision, 4);
    EXPECT_EQ(contents(coordinator->feedCacheURL()), body);
    EXPECT_EQ(permissions(coordinator->feedCacheURL()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(permissions(fixture.storage()), std::filesystem::perms::owner_all);
    EXPECT_EQ(coordinator->history().lastETag, "\"v1\"");
    EXPECT_TRUE(coordinator->history().lastSuccessfulCheckAt);
    EXPECT_EQ(coordinator->statusMessage(), "Last check: " + coordinator->lastCheckDescription());
    EXPECT_NE(coordinator->lastCheckDescription(), "Never");

    // The same feed again from a host without entity tags: nothing new, and no tag kept.
    fixture.transport->enqueue(CoordinatorFixture::answer(body));
    EXPECT_EQ(checkNow(*coordinator), Outcome::updated(4, 0));
    // The transport records the entity tag sent with each request, so this shows the tag of the
    // first answer being offered back.
    EXPECT_EQ(fixture.transport->requests().back(), "\"v1\"");
    // A full answer without a tag clears the stored one, whereas a not-modified answer without a
    // tag keeps it.
    EXPECT_EQ(coordinator->history().lastETag, std::nullopt);

    // A restart restores the manifest from the file.
    const auto restarted = fixture.make();
    ASSERT_TRUE(restarted->manifest());
    EXPECT_EQ(restarted->manifest()->rawData, announcementSigningTesting::bytes(body));
}

TEST_F(PLOVENAnnouncementCoordinatorTest, NotModifiedKeepsOrReplacesTheEntityTag) {
    const auto coordinator = withFeed(std::string("\"v1\""));
    fixture.transport->enqueue(AnnouncementFetchResult::notModified(std::nullopt));
    EXPECT_EQ(checkNow(*coordinator), Outcome::notModified());
    EXPECT_EQ(coordinator->history().lastETag, "\"v1\"");
    // Exactly the spacing of 30 seconds, which is just enough for the second check to go through.
    fixture.clock = fixture.clock.addingSeconds(30);
    fixture.transport->enqueue(AnnouncementFetchResult::notModified(std::string("\"v2\"")));
    EXPECT_EQ(checkNow(*coordinator), Outcome::notModified());
    EXPECT_EQ(coordinator->history().lastETag, "\"v2\"");
    // A not-modified answer is a successful check and moves this time, although no feed was
    // received.
    EXPECT_EQ(coordinator->history().lastSuccessfulCheckAt, fixture.clock);
    EXPECT_EQ(coordinator->manifest()->feedRevision, 4);
}

// Sends five kinds of bad answer to one coordinator that holds revision 4. After each, the
// manifest, tag, success time and cache file must be as before, so a refusal cannot spoil the next
// case either.
TEST_F(PLOVENAnnouncementCoordinatorTest, ARefusedFeedChangesNothingButTheCheckTime) {
    const auto coordinator = withFeed(std::string("\"v1\""));
    const std::string stored = contents(coordinator->feedCacheURL());
    const auto successful = coordinator->history().lastSuccessfulCheckAt;
    // Properly signed, so its revision of 3, below the stored 4, is the reason left to refuse it.
    const std::string older = fixture.feed(3, {{.id = "old"}});
    std::string tampered = fixture.feed(5, {{.id = "new"}});
    // The replacement has the same nine characters' length and leaves the document well formed,
    // but the signed bytes no longer match. Revision 5 is newer than the stored one, so age cannot
    // be the cause of the refusal.
    tampered.replace(tampered.find("Title new"), 9, "Title NEW");
    // Signs under the known key identifier with a different key, so accepting a feed by the
    // identifier alone would fail the test.
    const SigningKey stranger;

    struct Case {
        std::string name;
        ScriptedFeedTransport::Answer answer;
    };
    const std::vector<Case> cases{
        {"bad signature", CoordinatorFixture::answer(tampered, "\"v9\"")},
        {"untrusted key", CoordinatorFixture::answer(stranger.signedDocument(CoordinatorFixture::unsignedFeed(6, {}), keyID))},
        {"not a manifest", CoordinatorFixture::answer("{\"schemaVersion\":1}")},
        {"an older feed replayed", CoordinatorFixture::answer(older)},
        {"transport error", AnnouncementTransportError::unexpectedStatus(503)},
    };
    for (const Case& refused : cases) {
        fixture.clock = fixture.clock.addingSeconds(30);
        fixture.transport->enqueue(refused.answer);
        const Outcome outcome = checkNow(*coordinator);
        EXPECT_EQ(outcome.kind, Outcome::Kind::failed) << refused.name;
        EXPECT_FALSE(outcome.text.empty()) << refused.name;
        EXPECT_EQ(coordinator->manifest()->feedRevision, 4) << refused.name;
        // The first case brings its own tag "v9". Keeping the tag of a refused feed would let the
        // server answer not modified for content that was never stored.
        EXPECT_EQ(coordinator->history().lastETag, "\"v1\"") << refused.name;
        EXPECT_EQ(coordinator->history().lastSuccessfulCheckAt, successful) << refused.name;
        EXPECT_EQ(contents(coordinator->feedCacheURL()), stored) << refused.name;
        EXPECT_EQ(coordinator->statusMessage(),
                  "The announcement service could not be reached. PLOVEN works normally without it and will try again later.");
        // The attempt's time is saved.
        EXPECT_NE(contents(fixture.storage() / "AnnouncementHistory.json").find(fixture.clock.iso8601()), std::string::npos)
            << refused.name;
    }
    // Neither "old" nor "new" has gained a record; the three are those of the original feed.
    EXPECT_EQ(coordinator->history().records.size(), 3u);
}

TEST_F(PLOVENAnnouncementCoordinatorTest, ALastVerifiedFeedThatNoLongerPassesIsDroppedWithItsTag) {
    // The returned coordinator is destroyed at once; what matters here is the feed and history
    // files it leaves.
    withFeed(std::string("\"v1\""));
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const std::vector<Case> cases{
        {"another key", [&](const std::filesystem::path& file) {
             // Same revision, items and key identifier as the real feed, signed by a throwaway
             // key, so the signature is what differs.
             writeFileAtomically(file, SigningKey().signedDocument(CoordinatorFixture::unsignedFeed(4, threeItems), keyID), 0600);
         }},
        {"larger than a feed may be", [&](const std::filesystem::path& file) {
             // Padding of the full limit is added to a non-empty feed, so the file exceeds the
             // limit whatever the feed's own length.
             writeFileAtomically(file, fixture.feed(4, threeItems) + std::string(PLOVENAnnouncementCoordinator::maximumFeedBytes, ' '), 0600);
         }},
        {"missing", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
    };
    for (const Case& spoiled : cases) {
        spoiled.spoil(fixture.storage() / "LastVerifiedFeed.json");
        const auto coordinator = fixture.make();
        EXPECT_FALSE(coordinator->manifest()) << spoiled.name;
        EXPECT_EQ(coordinator->history().lastETag, std::nullopt) << spoiled.name;
        fixture.transport->enqueue(AnnouncementFetchResult::notModified(std::nullopt));
        checkNow(*coordinator);
        // Without a manifest the request must carry no tag: a matching tag would bring a
        // not-modified answer and leave the coordinator with no feed to show.
        EXPECT_EQ(fixture.transport->requests().back(), std::nullopt) << spoiled.name;
    }
}

// Uses one feed with two eligible items and one for another channel, then follows the items
// through showing, hiding, reading and a restart.
TEST_F(PLOVENAnnouncementCoordinatorTest, RowsUnreadAndPendingFollowTheHistoryAndEligibility) {
    auto coordinator = fixture.make();
    fixture.transport->enqueue(CoordinatorFixture::answer(fixture.feed(
        1, {{.id = "b"}, {.id = "a"}, {.id = "beta", .publishedAt = "2026-03-01T12:00:00Z", .extra = "\"channels\":[\"beta\"],"}})));
    checkNow(*coordinator);
    const auto rows = coordinator->historyRows();
    ASSERT_EQ(rows.size(), 3u);
    // Rows do not keep the feed's order of b, a, beta. The item with its own publication time
    // leads, and a and b, which share the default time, are ordered by identifier.
    EXPECT_EQ(rows[0].id(), "beta#1");
    EXPECT_EQ(rows[0].ineligibility, AnnouncementIneligibility::channelMismatch());
    EXPECT_EQ(rows[1].id(), "a#1");
    EXPECT_EQ(rows[2].id(), "b#1");
    // The ineligible item has a history row but counts neither as unread nor as pending.
    EXPECT_EQ(coordinator->unreadCount(), 2);
    EXPECT_EQ(coordinator->pendingItems().size(), 2u);

    std::vector<std::vector<AnnouncementItem>> presented;
    coordinator->setPresentPending([&](std::vector<AnnouncementItem> items) { presented.push_back(std::move(items)); });
    // While something of higher priority is up, the call does nothing and loses nothing: the same
    // items are handed over, both in one call, once the flag is cleared.
    fixture.higherPriority = true;
    coordinator->presentPendingIfAllowed();
    EXPECT_TRUE(presented.empty());
    fixture.higherPriority = false;
    coordinator->presentPendingIfAllowed();
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].size(), 2u);

    const AnnouncementIdentity a{"a", 1}, b{"b", 1};
    // Showing takes a out of the pending items but leaves it unread. Hiding b takes it out of
    // both, so the unread count goes from 2 to 1, and reading a brings it to 0.
    coordinator->markShown(a);
    EXPECT_EQ(coordinator->pendingItems().size(), 1u);
    coordinator->setSuppressed(b, true);
    EXPECT_TRUE(coordinator->pendingItems().empty());
    EXPECT_EQ(coordinator->unreadCount(), 1);
    coordinator->setRead(a, true);
    EXPECT_EQ(coordinator->unreadCount(), 0);

    // A new launch offers again what was shown but not hidden.
    coordinator = fixture.make();
    // The item a returns although it was shown and read, so having been shown lasts for one launch
    // and reading does not stop an offer. Hiding b was stored and still holds.
    const auto pending = coordinator->pendingItems();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].identity, a);
    presented.clear();
    // The callback belongs to one coordinator, so the new one has to be given its own.
    coordinator->setPresentPending([&](std::vector<AnnouncementItem> items) { presented.push_back(std::move(items)); });
    coordinator->scheduleStartupCheck();
    EXPECT_EQ(presented.size(), 1u);  // at once, before the feed check
    // Stops the delayed feed check, for which no answer is queued.
    coordinator->cancelStartupCheck();
}

TEST_F(PLOVENAnnouncementCoordinatorTest, AnEligibleItemWithoutARecordIsNeitherUnreadNorPending) {
    withFeed();
    // The history forgets the records; the feed stays.
    std::filesystem::remove(fixture.storage() / "AnnouncementHistory.json");
    const auto coordinator = fixture.make();
    // Eligibility comes from the restored manifest, while unread and pending also need a history
    // record. Restoring the feed at launch does not create those records; a check does.
    EXPECT_EQ(coordinator->eligibleItems().size(), 3u);
    EXPECT_EQ(coordinator->unreadCount(), 0);
    EXPECT_TRUE(coordinator->pendingItems().empty());
}

TEST_F(PLOVENAnnouncementCoordinatorTest, AnUnreadableHistoryIsNeverOverwritten) {
    withFeed();
    const auto file = fixture.storage() / "AnnouncementHistory.json";
    writeFileAtomically(file, std::string_view("{not json"), 0600);
    const auto coordinator = fixture.make();
    EXPECT_TRUE(coordinator->historyLoadFailed());
    // The check fills the history in memory, so the item can be marked as read below even though
    // the file could not be loaded.
    fixture.transport->enqueue(CoordinatorFixture::answer(fixture.feed(4, threeItems)));
    checkNow(*coordinator);
    coordinator->setRead({"a", 1}, true);
    EXPECT_TRUE(coordinator->history().record({"a", 1})->isRead());
    // Both the check and the read mark would normally save the history; the damaged file must
    // survive them unchanged.
    EXPECT_EQ(contents(file), "{not json");
}

TEST_F(PLOVENAnnouncementCoordinatorTest, AFactoryResetReturnsToAFreshInstallation) {
    const auto coordinator = withFeed();
    coordinator->markShown({"a", 1});
    coordinator->setAutomaticChecksEnabled(false);
    // A subfolder inside the storage makes sure that the reset removes the whole tree, not just
    // the known files.
    std::filesystem::create_directories(fixture.storage() / "MediaCache");
    const auto outcome = coordinator->lastOutcome();
    coordinator->resetForFactoryReset();
    EXPECT_FALSE(std::filesystem::exists(fixture.storage()));
    EXPECT_FALSE(coordinator->manifest());
    EXPECT_EQ(coordinator->history(), AnnouncementHistory());
    EXPECT_TRUE(coordinator->presentedThisLaunch().empty());
    EXPECT_TRUE(coordinator->automaticChecksEnabled());
    // The reset stores true under the key instead of removing it.
    EXPECT_EQ(fixture.defaults()->boolean(PLOVENAnnouncementCoordinator::automaticChecksKey), true);
    // The reset does not begin a new launch: the network check stays used up and the last outcome
    // is kept, while the status text returns to that of a first launch.
    EXPECT_TRUE(coordinator->networkCheckPerformedThisLaunch());
    EXPECT_EQ(coordinator->lastOutcome(), outcome);
    EXPECT_EQ(coordinator->statusMessage(), "No announcements have been received yet.");
}

TEST_F(PLOVENAnnouncementCoordinatorTest, AFactoryResetDuringACheckDropsTheCheckResult) {
    const auto coordinator = fixture.make();
    fixture.transport->hold();
    fixture.transport->enqueue(CoordinatorFixture::answer(fixture.feed(2, {{.id = "a"}}), "\"v1\""));
    std::optional<Outcome> result;
    const AsyncTask running = AsyncTask::start([&]() -> QCoro::Task<void> { result = co_await coordinator->checkNow(); });
    ASSERT_TRUE(spinUntil([&] { return fixture.transport->requests().size() == 1; }));
    // The reset must come while the request is held and before the release, so that the answer
    // arrives in a coordinator whose state has already been cleared.
    coordinator->resetForFactoryReset();
    fixture.transport->release();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    // Without the reset this valid feed would give updated with revision 2 and one new item. The
    // waiting caller still gets a result, and the running flag is cleared.
    EXPECT_EQ(result->kind, Outcome::Kind::failed);
    EXPECT_FALSE(coordinator->isChecking());
    // Nothing of the fetched feed comes back into the reset folder or state.
    EXPECT_FALSE(std::filesystem::exists(fixture.storage()));
    EXPECT_FALSE(coordinator->manifest());
    EXPECT_EQ(coordinator->history(), AnnouncementHistory());
    EXPECT_EQ(coordinator->statusMessage(), "No announcements have been received yet.");
}

}  // namespace ploven::plovenAnnouncementCoordinatorTests
