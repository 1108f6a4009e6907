#pragma once

// The application's one owner of what the announcements feed delivers: the history, the verified
// manifest and the media loader. It checks the feed once per launch, 5 s after the start-up schedules
// it (never before the first-run consent, never with automatic checks off), and on demand at most
// every 30 s; turns its state into what the announcement views show; hands waiting announcements to
// the shell; and records presentations and the user's read and hidden marks. Main thread only: the
// feed request and the media downloads run on threads of their own while a check or load awaits them.
//
// Files, in "<data root>/PLOVEN/Announcements" unless a folder is given: "AnnouncementHistory.json",
// "LastVerifiedFeed.json" (the body of the last feed that decoded and verified, byte for byte) and
// "MediaCache/". A factory reset removes the folder; a check under way then drops its result, so it
// cannot write the removed folder back.

#ifndef Q_MOC_RUN
#include "PLOVENAnnouncements/AnnouncementEligibility.hpp"
#include "PLOVENAnnouncements/AnnouncementHistoryStore.hpp"
#include "PLOVENAnnouncements/AnnouncementMediaLoader.hpp"
#include "PLOVENAnnouncements/AnnouncementTransport.hpp"
#include "PLOVENAnnouncements/AnnouncementVerifier.hpp"
#include "PLOVENAnnouncementsUI/AnnouncementHistoryRow.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#endif

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class UserDefaults;

// What tests replace: the media downloads (none: HTTPS with a 60 s timeout) and the start-up delay.
struct PLOVENAnnouncementCoordinatorOptions {
    std::shared_ptr<AnnouncementMediaFetching> mediaFetcher;
    std::chrono::milliseconds startupDelay{5000};
};

class PLOVENAnnouncementCoordinator final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's announcement coordinator is handed to the views.")
    Q_PROPERTY(bool automaticChecksEnabled READ automaticChecksEnabled WRITE setAutomaticChecksEnabled NOTIFY automaticChecksEnabledChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(QString lastCheckDescription READ lastCheckDescriptionText NOTIFY stateChanged)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY stateChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY stateChanged)

public:
    static constexpr std::string_view automaticChecksKey = "PLOVENAnnouncementsAutomaticChecks";
    static constexpr double transportTimeout = 15;
    static constexpr std::size_t maximumFeedBytes = 524288;
    static constexpr double mediaTimeout = 60;
    static constexpr double manualCheckSpacing = 30;

    // Questions the coordinator asks the application, on the main thread.
    struct Environment {
        std::function<bool()> consentRecorded;
        std::function<bool()> higherPriorityFlowActive;
        std::function<Date()> now = [] { return Date::now(); };
    };

    struct CheckOutcome {
        enum class Kind { skipped, updated, failed, notModified };
        Kind kind = Kind::skipped;
        // The skip reason or the failure's description.
        std::string text;
        std::int64_t feedRevision = 0;
        std::int64_t newItems = 0;

        static CheckOutcome skipped(std::string reason) { return {Kind::skipped, std::move(reason), 0, 0}; }
        static CheckOutcome updated(std::int64_t feedRevision, std::int64_t newItems) { return {Kind::updated, {}, feedRevision, newItems}; }
        static CheckOutcome failed(std::string description) { return {Kind::failed, std::move(description), 0, 0}; }
        static CheckOutcome notModified() { return {Kind::notModified, {}, 0, 0}; }

        friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
    };

    using Options = PLOVENAnnouncementCoordinatorOptions;

    // None for the folder: `defaultStorageDirectory()`; none for the transport: HTTPS on the endpoint
    // (15 s, at most 512 KiB). Reads the history and the last verified feed; makes no request.
    PLOVENAnnouncementCoordinator(Environment environment, std::shared_ptr<UserDefaults> defaults,
                                  std::optional<std::filesystem::path> storageDirectory, AnnouncementFeedEndpoint endpoint,
                                  AnnouncementVerifier verifier, AnnouncementAudience audience,
                                  std::shared_ptr<AnnouncementFeedFetching> transport = nullptr, Options options = {},
                                  QObject* parent = nullptr);
    ~PLOVENAnnouncementCoordinator() override;

    // "<data root>/PLOVEN/Announcements".
    static std::filesystem::path defaultStorageDirectory();

    const std::filesystem::path& storageDirectory() const { return storageDirectory_; }
    const std::filesystem::path& feedCacheURL() const { return feedCacheURL_; }
    const AnnouncementMediaLoader& mediaLoader() const { return mediaLoader_; }
    const AnnouncementHistory& history() const { return history_; }
    bool historyLoadFailed() const { return historyLoadFailed_; }
    const std::optional<AnnouncementManifest>& manifest() const { return manifest_; }
    bool isChecking() const { return isChecking_; }
    const std::optional<CheckOutcome>& lastOutcome() const { return lastOutcome_; }
    const std::set<std::string>& presentedThisLaunch() const { return presentedThisLaunch_; }
    bool networkCheckPerformedThisLaunch() const { return networkCheckPerformedThisLaunch_; }
    const AnnouncementAudience& audience() const { return audience_; }
    Date now() const { return environment_.now(); }

    bool automaticChecksEnabled() const { return automaticChecksEnabled_; }
    // Every assignment, also of an equal value, writes the setting.
    void setAutomaticChecksEnabled(bool enabled);
    // Shows waiting announcements; set by the shell.
    void setPresentPending(std::function<void(std::vector<AnnouncementItem>)> present) { presentPending_ = std::move(present); }

    // Recomputed on every read.
    std::vector<AnnouncementItem> eligibleItems() const;
    std::vector<AnnouncementHistoryRow> historyRows() const;
    int unreadCount() const;
    std::vector<AnnouncementItem> pendingItems() const;
    // The time of the last successful check; of the last attempt when that one did not reach the service.
    std::string lastCheckDescription() const;
    std::string statusMessage() const;
    // A manual check within the spacing after the last one is refused with this reason.
    static constexpr std::string_view tooSoonReason = "please wait a moment before checking again";
    static constexpr std::string_view checkedMomentAgoMessage = "PLOVEN checked a moment ago.";

    // Offers waiting items at once and (re)starts the check that runs after the start-up delay.
    void scheduleStartupCheck();
    void cancelStartupCheck();
    // The gated automatic check.
    QCoro::Task<CheckOutcome> performStartupCheck();
    // A manual check: consent and the 30 s spacing only.
    QCoro::Task<CheckOutcome> checkNow();
    // Starts `checkNow()` and drops its outcome (the views' buttons).
    Q_INVOKABLE void startCheckNow();
    // Hands the waiting items to the presenter when no more important flow is on screen.
    void presentPendingIfAllowed();

    void markShown(const AnnouncementIdentity& identity);
    void setRead(const AnnouncementIdentity& identity, bool read);
    void setSuppressed(const AnnouncementIdentity& identity, bool suppressed);

    // Back to a fresh installation: no start-up check, the folder removed, an empty history, no
    // manifest, nothing presented, automatic checks on. A check under way keeps its request but
    // records nothing when it returns. False when the folder could not be removed.
    bool resetForFactoryReset();

signals:
    void automaticChecksEnabledChanged();
    void isCheckingChanged();
    // The history, the manifest, the outcome, the check state or what was presented changed: every
    // derived value may have.
    void stateChanged();

private:
    QCoro::Task<CheckOutcome> check();
    // Takes a feed body that decoded, verified and is no replay; records the check's results.
    CheckOutcome accept(AnnouncementManifest manifest, const std::optional<std::string>& etag, Date now);
    void storeFeed(const std::vector<std::uint8_t>& body) const;
    std::optional<AnnouncementManifest> restoreManifest() const;
    // Records the outcome of an attempt; `endCheck` also ends the check that got past its guard.
    CheckOutcome finish(CheckOutcome outcome);
    // The status the last outcome gives, without the too-soon note.
    std::string checkStatusMessage() const;
    CheckOutcome endCheck(CheckOutcome outcome);
    void setChecking(bool checking);
    void persistHistory();

    Environment environment_;
    std::shared_ptr<UserDefaults> defaults_;
    std::filesystem::path storageDirectory_;
    AnnouncementHistoryStore store_;
    std::filesystem::path feedCacheURL_;
    std::shared_ptr<AnnouncementFeedFetching> transport_;
    AnnouncementVerifier verifier_;
    AnnouncementAudience audience_;
    std::chrono::milliseconds startupDelay_;
    AsyncTask startupTask_;
    bool networkCheckPerformedThisLaunch_ = false;
    std::optional<Date> lastManualCheckAt_;
    AnnouncementMediaLoader mediaLoader_;
    AnnouncementHistory history_;
    bool historyLoadFailed_ = false;
    std::optional<AnnouncementManifest> manifest_;
    bool isChecking_ = false;
    std::optional<CheckOutcome> lastOutcome_;
    // From a manual check refused as too soon until the next check or outcome.
    bool refusedAsTooSoon_ = false;
    std::set<std::string> presentedThisLaunch_;
    std::function<void(std::vector<AnnouncementItem>)> presentPending_;
    bool automaticChecksEnabled_ = true;
    // Raised by a factory reset: a check that began before it records nothing.
    std::uint64_t resetGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QString lastCheckDescriptionText() const { return QString::fromStdString(lastCheckDescription()); }
    QString statusMessageText() const { return QString::fromStdString(statusMessage()); }
};

}  // namespace ploven
