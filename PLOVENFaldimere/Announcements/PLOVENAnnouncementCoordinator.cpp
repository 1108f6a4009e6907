/*
 * Fetches the signed announcement feed, remembers what the user has done with each item, and
 * decides what may be presented. A check awaits the blocking fetch, verifies the answer, merges it
 * into the history, caches the feed and records an outcome; the lists and texts for the interface
 * are worked out from that state when asked for. The startup and manual checks both require
 * recorded consent before they reach the network. The object may be destroyed or reset while a
 * check awaits, so alive_ and resetGeneration_ are tested before an answer is used.
 */
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementCoordinator.hpp"

#include "PLOVENAnnouncementsUI/AnnouncementDates.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/BackgroundSerialQueue.hpp"
#include "PLOVENFaldimere/Foundation/ExceptionText.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace ploven {

namespace {

// Owner only, for the feed cache's folder and file.
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// The whole file when it is a regular file of at most `limit` bytes; none otherwise. The size is
// taken from the open file before anything is read.
std::optional<std::vector<std::uint8_t>> readBoundedFile(const std::filesystem::path& path, std::size_t limit) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    // fstat looks at the open descriptor, so the file that is checked is the file that is read,
    // even if the path is replaced in between. With a limit of 1000, a file of 1000 bytes passes
    // and one of 1001 does not.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    // An empty file gives an empty vector, not none, as the loop below then does not run.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t count = ::read(fd, data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR) continue;
        // A count of 0 before the buffer is full means the file has shrunk since fstat; a partial
        // body is never returned. Bytes added after fstat are not read.
        if (count <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        done += static_cast<std::size_t>(count);
    }
    ::close(fd);
    return data;
}

}  // namespace

// Members are initialised in the order of their declaration, so storageDirectory_ has to be
// declared before the store, the cache path and the media loader that are built from it. The
// transport and media fetcher in the arguments take the place of the network ones when given.
PLOVENAnnouncementCoordinator::PLOVENAnnouncementCoordinator(Environment environment, std::shared_ptr<UserDefaults> defaults,
                                                             std::optional<std::filesystem::path> storageDirectory,
                                                             AnnouncementFeedEndpoint endpoint, AnnouncementVerifier verifier,
                                                             AnnouncementAudience audience,
                                                             std::shared_ptr<AnnouncementFeedFetching> transport, Options options,
                                                             QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      defaults_(std::move(defaults)),
      storageDirectory_(storageDirectory.value_or(defaultStorageDirectory())),
      store_(storageDirectory_ / "AnnouncementHistory.json"),
      feedCacheURL_(storageDirectory_ / "LastVerifiedFeed.json"),
      transport_(transport ? std::move(transport)
                           : std::make_shared<AnnouncementTransport>(endpoint, transportTimeout, maximumFeedBytes)),
      verifier_(std::move(verifier)),
      audience_(std::move(audience)),
      startupDelay_(options.startupDelay),
      mediaLoader_(endpoint, storageDirectory_ / "MediaCache",
                   options.mediaFetcher ? std::move(options.mediaFetcher) : std::make_shared<URLSessionMediaFetcher>(mediaTimeout)) {
    // Filled in here so that the other methods can call now without testing it. The other
    // callbacks may stay empty and are tested where they are used.
    if (!environment_.now) environment_.now = [] { return Date::now(); };
    automaticChecksEnabled_ = defaults_->boolean(automaticChecksKey).value_or(true);
    try {
        history_ = store_.load();
    } catch (...) {
        // An unreadable history does not stop the launch: work goes on with an empty one, and the
        // flag makes persistHistory leave the file alone.
        history_ = AnnouncementHistory();
        historyLoadFailed_ = true;
    }
    // Has to follow the loading of the history, whose lastFeedRevision is what the cached feed is
    // measured against.
    manifest_ = restoreManifest();
    // Without the manifest the tag would answer "not modified" to a feed we do not hold.
    if (!manifest_) history_.lastETag.reset();
}

PLOVENAnnouncementCoordinator::~PLOVENAnnouncementCoordinator() {
    startupTask_.cancel();
}

std::filesystem::path PLOVENAnnouncementCoordinator::defaultStorageDirectory() {
    return Locations::dataRoot() / "PLOVEN" / "Announcements";
}

std::optional<AnnouncementManifest> PLOVENAnnouncementCoordinator::restoreManifest() const {
    // Never more than the transport would have accepted.
    const auto body = readBoundedFile(feedCacheURL_, maximumFeedBytes);
    if (!body) return std::nullopt;
    try {
        // The cached file is verified like a fresh answer, so a damaged or altered cache ends as
        // no manifest and not as content.
        AnnouncementManifest manifest = verifier_.decodeAndVerify(*body);
        AnnouncementVerifier::refuseReplay(manifest, history_.lastFeedRevision, nullptr);
        return manifest;
    } catch (...) {
        return std::nullopt;
    }
}

void PLOVENAnnouncementCoordinator::setAutomaticChecksEnabled(bool enabled) {
    // Written even when the value is unchanged, so the stored setting exists after any call; the
    // signal is sent only on a change.
    defaults_->setBoolean(automaticChecksKey, enabled);
    if (automaticChecksEnabled_ == enabled) return;
    automaticChecksEnabled_ = enabled;
    emit automaticChecksEnabledChanged();
}

// ---- Derived state ----------------------------------------------------------------------------------

std::vector<AnnouncementItem> PLOVENAnnouncementCoordinator::eligibleItems() const {
    if (!manifest_) return {};
    return AnnouncementEligibility::eligible(manifest_->items, audience_, environment_.now());
}

std::vector<AnnouncementHistoryRow> PLOVENAnnouncementCoordinator::historyRows() const {
    if (!manifest_) return {};
    // Taken once, so that every row is judged at the same instant.
    const Date now = environment_.now();
    std::vector<AnnouncementHistoryRow> rows;
    rows.reserve(manifest_->items.size());
    for (const auto& item : manifest_->items) {
        const AnnouncementRecord* record = history_.record(item.identity);
        rows.push_back({item, record ? std::optional(*record) : std::nullopt, AnnouncementEligibility::reason(item, audience_, now)});
    }
    // Newest first. Items published at the same time are ordered by id, so their order does not
    // depend on the feed's.
    std::stable_sort(rows.begin(), rows.end(), [](const AnnouncementHistoryRow& a, const AnnouncementHistoryRow& b) {
        if (a.item.publishedAt != b.item.publishedAt) return b.item.publishedAt < a.item.publishedAt;
        return a.id() < b.id();
    });
    return rows;
}

int PLOVENAnnouncementCoordinator::unreadCount() const {
    int count = 0;
    for (const auto& item : eligibleItems()) {
        const AnnouncementRecord* record = history_.record(item.identity);
        // An eligible item without a record is not counted. Of four eligible items, one read, one
        // suppressed, one without a record and one with an unmarked record, the result is 1.
        if (record && !record->readAt && !record->suppressedAt) ++count;
    }
    return count;
}

std::vector<AnnouncementItem> PLOVENAnnouncementCoordinator::pendingItems() const {
    std::vector<AnnouncementItem> pending = history_.pendingPresentation(eligibleItems());
    // Leaves out what markShown has noted during this launch. It stores identity.storageKey(), so
    // item.id() must give the same text for the filter to work.
    std::erase_if(pending, [this](const AnnouncementItem& item) { return presentedThisLaunch_.contains(item.id()); });
    return pending;
}

std::string PLOVENAnnouncementCoordinator::lastCheckDescription() const {
    if (isChecking_) return "in progress";
    const auto& attempted = history_.lastCheckAt;
    const auto& succeeded = history_.lastSuccessfulCheckAt;
    // A check that did not reach the service was made all the same: its time, and that it failed.
    if (attempted && (!succeeded || *succeeded < *attempted)) {
        return announcementDateAndTime(*attempted).toStdString() + " (the service was not reached)";
    }
    if (!succeeded) return "Never";
    return announcementDateAndTime(*succeeded).toStdString();
}

std::string PLOVENAnnouncementCoordinator::statusMessage() const {
    const std::string status = checkStatusMessage();
    // The check just made stands; only its result is worth repeating, and only while it is recent.
    const bool recent = lastManualCheckAt_ &&
                        environment_.now().secondsSinceReferenceDate() - lastManualCheckAt_->secondsSinceReferenceDate() < manualCheckSpacing;
    // refusedAsTooSoon_ stays set after the spacing has passed; it is the time test that drops the
    // prefix, once checkNow's timer asks for a new reading.
    return refusedAsTooSoon_ && recent ? std::string(checkedMomentAgoMessage) + " " + status : status;
}

std::string PLOVENAnnouncementCoordinator::checkStatusMessage() const {
    if (isChecking_) return "Checking for announcements\u2026";
    if (lastOutcome_ && lastOutcome_->kind == CheckOutcome::Kind::failed) {
        return "The announcement service could not be reached. PLOVEN works normally without it and will try again later.";
    }
    if (lastOutcome_ && lastOutcome_->kind == CheckOutcome::Kind::skipped) {
        // Matched by the first word of the reasons given in performStartupCheck and checkNow, so
        // those texts and these prefixes must change together. Other skips, such as a check
        // already running, fall through to the messages below.
        if (lastOutcome_->text.starts_with("legal")) return "Announcements become available after the first-run agreement.";
        if (lastOutcome_->text.starts_with("automatic")) return "Automatic checks are off. Use Check Now or turn them on in Settings.";
    }
    if (!manifest_ && !history_.lastSuccessfulCheckAt) return "No announcements have been received yet.";
    if (!manifest_) return "No announcements are available.";
    return "Last check: " + lastCheckDescription();
}

// ---- Checks -----------------------------------------------------------------------------------------

void PLOVENAnnouncementCoordinator::presentPendingIfAllowed() {
    const auto pending = pendingItems();
    if (pending.empty() || !presentPending_) return;
    // A missing callback means that nothing has priority. Items held back here stay pending, as
    // only markShown takes them off the list.
    if (environment_.higherPriorityFlowActive && environment_.higherPriorityFlowActive()) return;
    presentPending_(pending);
}

void PLOVENAnnouncementCoordinator::scheduleStartupCheck() {
    // Presents what the restored feed already offers, without waiting for the delay or the
    // network.
    presentPendingIfAllowed();
    // A second call replaces the earlier timer, so no two startup tasks wait side by side.
    startupTask_.cancel();
    std::weak_ptr<bool> alive = alive_;
    startupTask_ = AsyncTask::start([this, alive, delay = startupDelay_]() -> QCoro::Task<void> {
        try {
            co_await sleepFor(delay);
        } catch (const TaskCancelled&) {
            co_return;
        }
        // The sleep may end after a cancel or after the coordinator is gone, so both are tested
        // before a member is used. `alive` is the task's own copy and can be read either way.
        if (isCurrentTaskCancelled() || alive.expired()) co_return;
        co_await performStartupCheck();
        // performStartupCheck suspends too, so the object may have gone since the last test.
        if (alive.expired()) co_return;
        presentPendingIfAllowed();
    });
}

void PLOVENAnnouncementCoordinator::cancelStartupCheck() {
    startupTask_.cancel();
    startupTask_ = AsyncTask();
}

QCoro::Task<PLOVENAnnouncementCoordinator::CheckOutcome> PLOVENAnnouncementCoordinator::performStartupCheck() {
    // A missing consent callback counts as no consent.
    if (!environment_.consentRecorded || !environment_.consentRecorded()) co_return finish(CheckOutcome::skipped("legal consent not recorded"));
    if (!automaticChecksEnabled_) co_return finish(CheckOutcome::skipped("automatic checks disabled"));
    // Set by check, so a manual check made during the startup delay also makes the startup check
    // unnecessary.
    if (networkCheckPerformedThisLaunch_) co_return finish(CheckOutcome::skipped("checked earlier this launch"));
    co_return co_await check();
}

QCoro::Task<PLOVENAnnouncementCoordinator::CheckOutcome> PLOVENAnnouncementCoordinator::checkNow() {
    if (!environment_.consentRecorded || !environment_.consentRecorded()) co_return finish(CheckOutcome::skipped("legal consent not recorded"));
    const Date now = environment_.now();
    if (lastManualCheckAt_ && now.secondsSinceReferenceDate() - lastManualCheckAt_->secondsSinceReferenceDate() < manualCheckSpacing) {
        // The caller learns it was not checked again; the status keeps the result of the check just made,
        // said to be a moment old until the spacing has passed.
        refusedAsTooSoon_ = true;
        emit stateChanged();
        // The clamp matters when the clock has been set back: the elapsed time is then negative
        // and the remainder would exceed the spacing.
        const double remaining = std::clamp(manualCheckSpacing - (now.secondsSinceReferenceDate() -
                                                                  lastManualCheckAt_->secondsSinceReferenceDate()),
                                            0.0, manualCheckSpacing);
        // Rounded up, so 1.2341 s left becomes 1235 ms and the requested delay is not shorter than
        // the remainder. With `this` as context the call is dropped if the coordinator is
        // destroyed first.
        QTimer::singleShot(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(remaining * 1000))), this,
                           [this] { emit stateChanged(); });
        // Returned without finish, which would replace lastOutcome_ and clear the flag just set.
        co_return CheckOutcome::skipped(std::string(tooSoonReason));
    }
    // Set before the check, so a check that fails starts the spacing as well.
    lastManualCheckAt_ = now;
    co_return co_await check();
}

// Nobody keeps this task, and the destructor does not cancel it; the alive test in check covers a
// coordinator that goes away during the fetch.
void PLOVENAnnouncementCoordinator::startCheckNow() {
    std::weak_ptr<bool> alive = alive_;
    AsyncTask::start([this, alive]() -> QCoro::Task<void> {
        if (alive.expired()) co_return;
        co_await checkNow();
    });
}

QCoro::Task<PLOVENAnnouncementCoordinator::CheckOutcome> PLOVENAnnouncementCoordinator::check() {
    if (isChecking_) co_return finish(CheckOutcome::skipped("a check is already running"));
    networkCheckPerformedThisLaunch_ = true;
    setChecking(true);
    // Read once before the fetch and used for both the attempt and the success, which
    // lastCheckDescription relies on when it compares the two.
    const Date now = environment_.now();
    history_.lastCheckAt = now;
    const std::optional<std::string> tag = manifest_ ? history_.lastETag : std::nullopt;
    // A reset during the await raises the member while this copy stays: begun at 0 and reset to 1,
    // the two differ and the answer is dropped.
    const std::uint64_t generation = resetGeneration_;
    const std::weak_ptr<bool> alive = alive_;

    std::optional<AnnouncementFetchResult> answer;
    std::exception_ptr failure;
    // Named before the await: g++ 12 mishandles a capturing lambda made inside a co_await expression.
    const std::function<AnnouncementFetchResult()> fetch = [transport = transport_, tag] { return transport->fetchFeed(tag); };
    try {
        answer = co_await runBlockingWork(fetch);
    } catch (...) {
        // Kept for later, because the object may be gone or reset by now, and that must be tested
        // before the failure is written into any member.
        failure = std::current_exception();
    }
    // Nothing may touch a member before this test, not even to end the checking state.
    if (alive.expired()) co_return CheckOutcome::failed("the application is closing");
    // Neither the history nor lastOutcome_ is written on this path, so the data from before the
    // reset does not return to disk.
    if (generation != resetGeneration_) {
        // A factory reset came in meanwhile: its state stays as the reset left it.
        setChecking(false);
        co_return CheckOutcome::failed("the check was cancelled by a factory reset");
    }
    if (!failure && isCurrentTaskCancelled()) failure = std::make_exception_ptr(AnnouncementTransportError::network("cancelled"));
    if (failure) {
        // Saved on failure too, so that the time of the attempt survives a restart.
        persistHistory();
        co_return endCheck(CheckOutcome::failed(exceptionText(failure, "unknown error")));
    }
    // The manifest in memory is still the current one, so only the tag and the success time
    // change. The old tag is kept when the answer brings none.
    if (answer->kind == AnnouncementFetchResult::Kind::notModified) {
        if (answer->etag) history_.lastETag = answer->etag;
        history_.lastSuccessfulCheckAt = now;
        persistHistory();
        co_return endCheck(CheckOutcome::notModified());
    }
    try {
        AnnouncementManifest manifest = verifier_.decodeAndVerify(answer->data);
        // An older signed feed served again must not bring back what a later one withdrew.
        AnnouncementVerifier::refuseReplay(manifest, history_.lastFeedRevision, manifest_ ? &*manifest_ : nullptr);
        co_return endCheck(accept(std::move(manifest), answer->etag, now));
    } catch (...) {
        persistHistory();
        co_return endCheck(CheckOutcome::failed(exceptionText(std::current_exception(), "unknown error")));
    }
}

// Takes over a verified feed, and expects the caller to have run both decodeAndVerify and
// refuseReplay on it. An exception from the merge is turned into a failed outcome by check.
PLOVENAnnouncementCoordinator::CheckOutcome PLOVENAnnouncementCoordinator::accept(AnnouncementManifest manifest,
                                                                                 const std::optional<std::string>& etag, Date now) {
    // Counted before reconcile, so the outcome carries the net growth of the records: 3 before and
    // 5 after give 2.
    const auto before = static_cast<std::int64_t>(history_.records.size());
    history_.reconcile(manifest, now);
    history_.lastETag = etag;
    history_.lastSuccessfulCheckAt = now;
    // Copied before the manifest is moved into the member.
    const std::int64_t feedRevision = manifest.feedRevision;
    // The raw bytes are stored because restoreManifest verifies them anew at the next launch.
    storeFeed(manifest.rawData);
    manifest_ = std::move(manifest);
    persistHistory();
    return CheckOutcome::updated(feedRevision, static_cast<std::int64_t>(history_.records.size()) - before);
}

void PLOVENAnnouncementCoordinator::storeFeed(const std::vector<std::uint8_t>& body) const {
    // Each step is tried even when the one before failed; none of them is reported.
    std::error_code ignored;
    try {
        createDirectories(feedCacheURL_.parent_path(), folderMode);
    } catch (...) {
        logIgnoredFailure(*applicationLogger(announcementsLogCategory), "Creating the feed cache's folder", spdlog::level::warn);
    }
    try {
        writeFileAtomically(feedCacheURL_, std::span<const std::uint8_t>(body), fileMode, folderMode);
    } catch (...) {
        logIgnoredFailure(*applicationLogger(announcementsLogCategory), "Writing the feed cache", spdlog::level::warn);
    }
    // Sets the mode outright, whatever the file had before.
    std::filesystem::permissions(feedCacheURL_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
}

// For outcomes that did not run a check. It leaves isChecking_ alone, which lets a second call be
// turned away while the first check goes on.
PLOVENAnnouncementCoordinator::CheckOutcome PLOVENAnnouncementCoordinator::finish(CheckOutcome outcome) {
    lastOutcome_ = outcome;
    refusedAsTooSoon_ = false;
    emit stateChanged();
    return outcome;
}

PLOVENAnnouncementCoordinator::CheckOutcome PLOVENAnnouncementCoordinator::endCheck(CheckOutcome outcome) {
    // Set before setChecking, whose signals make listeners read the status; the other way round
    // they would see the previous outcome.
    lastOutcome_ = outcome;
    setChecking(false);
    return outcome;
}

void PLOVENAnnouncementCoordinator::setChecking(bool checking) {
    isChecking_ = checking;
    // The start and end of a check both make the remark about a too early request obsolete.
    refusedAsTooSoon_ = false;
    emit isCheckingChanged();
    emit stateChanged();
}

// ---- Marks ------------------------------------------------------------------------------------------

void PLOVENAnnouncementCoordinator::markShown(const AnnouncementIdentity& identity) {
    history_.markShown(identity, environment_.now());
    // Keeps the item from being presented again in this launch, whatever the history says about
    // it.
    presentedThisLaunch_.insert(identity.storageKey());
    persistHistory();
    emit stateChanged();
}

void PLOVENAnnouncementCoordinator::setRead(const AnnouncementIdentity& identity, bool read) {
    history_.setRead(identity, read, environment_.now());
    persistHistory();
    emit stateChanged();
}

void PLOVENAnnouncementCoordinator::setSuppressed(const AnnouncementIdentity& identity, bool suppressed) {
    history_.setSuppressed(identity, suppressed, environment_.now());
    persistHistory();
    emit stateChanged();
}

void PLOVENAnnouncementCoordinator::persistHistory() {
    // An unreadable history file is never overwritten during the launch that found it.
    if (historyLoadFailed_) return;
    try {
        store_.save(history_);
    } catch (...) {
        // The history in memory stays; the next change saves again.
        logIgnoredFailure(*applicationLogger(announcementsLogCategory), "Saving the announcement history", spdlog::level::warn);
    }
}

// Brings disk and memory back to the first-run state. The removal does not stop the rest when it
// fails; it only decides the result.
bool PLOVENAnnouncementCoordinator::resetForFactoryReset() {
    cancelStartupCheck();
    // Tells a check that is awaiting its fetch to drop the answer, which would otherwise fill the
    // emptied history again.
    ++resetGeneration_;
    std::error_code removal;
    std::filesystem::remove_all(storageDirectory_, removal);
    history_ = AnnouncementHistory();
    manifest_.reset();
    presentedThisLaunch_.clear();
    defaults_->remove(automaticChecksKey);
    setAutomaticChecksEnabled(true);
    emit stateChanged();
    // remove_all reports no error for a folder that does not exist, so a reset with nothing stored
    // succeeds.
    return !removal;
}

}  // namespace ploven
