/*
 * Drives the announcement views in one of two modes: waiting items paged one at a time, or the
 * history list with a detail panel. Coordinator signals, paging, filter and selection changes and
 * finished media loads all lead to `refresh`, which rebuilds the panels from current state. An
 * item that newly comes on a panel passes through `entered`, which records a mark in the
 * coordinator and may start an image load. Both report back into `refresh`, so it must tolerate
 * being called from within itself.
 */
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementsViewModel.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/BackgroundSerialQueue.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include <algorithm>

namespace ploven {

namespace {

// Keeps a missing text distinct from an empty one.
std::optional<QString> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

// What a verified media file gives the panel: the video's file, or the decoded picture (a file that
// does not decode is a failure).
struct LoadedMedia {
    QString file;
    // QImage, unlike QPixmap, may be created outside the GUI thread, which is where the file is
    // decoded.
    QImage image;
};

}  // namespace

PLOVENAnnouncementsViewModel::PLOVENAnnouncementsViewModel(PLOVENAnnouncementCoordinator& coordinator,
                                                           PLOVENAppearanceCoordinator* appearance, Mode mode, Callbacks callbacks,
                                                           QObject* parent)
    : QObject(parent),
      coordinator_(&coordinator),
      appearance_(appearance),
      mode_(std::move(mode)),
      callbacks_(std::move(callbacks)),
      pendingPanel_(new AnnouncementPanelModel(this)),
      detailPanel_(new AnnouncementPanelModel(this)),
      historyList_(new AnnouncementHistoryListModel(
          {.chooseFilter =
               [this](AnnouncementHistoryFilter filter) {
                   // The filter goes to the list only. `refreshHistory` looks the selection up
                   // among all rows, so changing the filter does not by itself empty the detail
                   // panel.
                   filter_ = filter;
                   refresh();
               },
           .chooseSelection =
               [this](std::optional<std::string> selection) {
                   selection_ = std::move(selection);
                   refresh();
               }},
          this)) {
    connect(&coordinator, &PLOVENAnnouncementCoordinator::stateChanged, this, &PLOVENAnnouncementsViewModel::refresh);
    // The empty history says how often the application checks, which the setting decides.
    connect(&coordinator, &PLOVENAnnouncementCoordinator::automaticChecksEnabledChanged, this, &PLOVENAnnouncementsViewModel::changed);
    if (!showsPending()) {
        // The history comes on screen with its first row selected, unless one is.
        rows_ = coordinator.historyRows();
        // With the keys stored here, the `refresh` below sees unchanged rows and leaves the
        // selection alone.
        for (const auto& row : rows_) rowKeys_.push_back(row.id());
        if (!rowKeys_.empty()) selection_ = rowKeys_.front();
    }
    // This already enters the first item, so constructing the model marks it shown or read.
    refresh();
}

PLOVENAnnouncementsViewModel::~PLOVENAnnouncementsViewModel() = default;

AnnouncementPalette PLOVENAnnouncementsViewModel::palette(const PLOVENTheme& theme) const {
    return theme.announcementPalette(appearance_ ? appearance_->fontSize() : PLOVENFontSize::standard);
}

// ---- Presentation -----------------------------------------------------------------------------------

AnnouncementPresentationState PLOVENAnnouncementsViewModel::presentationState(const AnnouncementItem& item, int position,
                                                                            int total) const {
    // An item without a record counts as unread and not hidden.
    const AnnouncementRecord* record = coordinator_->history().record(item.identity);
    return {.isRead = record && record->isRead(),
            .isSuppressed = record && record->isSuppressed(),
            .isExpired = item.expiresAt && *item.expiresAt <= coordinator_->now(),
            .position = position,
            .total = total};
}

// A cached file is not shown as it is: only `load`, which checks its length and digest against the
// signed item, turns it into a picture or a video.
AnnouncementMediaPresentation PLOVENAnnouncementsViewModel::mediaFor(const AnnouncementItem& item) const {
    // A stored entry wins over the placeholder, also when it says that loading failed. The
    // placeholders below carry no progress because no load has begun; `loadMedia` stores one with
    // 0.0.
    if (const auto entry = media_.find(item.id()); entry != media_.end()) return entry->second;
    if (item.image) return AnnouncementMediaPresentation::placeholder(QStringLiteral("image"), text(item.image->altText), std::nullopt);
    if (item.video) return AnnouncementMediaPresentation::placeholder(QStringLiteral("video"), text(item.video->altText), std::nullopt);
    return AnnouncementMediaPresentation::none();
}

void PLOVENAnnouncementsViewModel::loadMedia(const AnnouncementMedia& media, const AnnouncementItem& item) {
    const std::string key = item.id();
    // Only a ready entry ends the request here. After a failure a new call puts the placeholder
    // back and tries again.
    if (const auto entry = media_.find(key); entry != media_.end() && entry->second.isReady()) return;
    const bool isVideo = item.video.has_value();
    media_[key] = AnnouncementMediaPresentation::placeholder(isVideo ? QStringLiteral("video") : QStringLiteral("image"),
                                                             text(media.altText), 0.0);
    // The loader is a value: the download and the check run on a thread of their own with a copy.
    const std::function<LoadedMedia()> work = [loader = coordinator_->mediaLoader(), media, isVideo] {
        const std::filesystem::path file = loader.load(media);
        LoadedMedia loaded{QString::fromStdString(file.string()), {}};
        // A file that cannot be decoded leaves a null image, which the coroutine below turns into
        // a failure.
        if (!isVideo) loaded.image = QImage(loaded.file);
        return loaded;
    };
    std::weak_ptr<bool> alive = alive_;
    AsyncTask::start([this, alive, key, isVideo, work]() -> QCoro::Task<void> {
        // Failure is the starting value, so an exception and an undecodable picture both end there
        // without a branch of their own.
        AnnouncementMediaPresentation outcome = AnnouncementMediaPresentation::failed();
        try {
            const LoadedMedia loaded = co_await runBlockingWork(work);
            if (isVideo) {
                outcome = AnnouncementMediaPresentation::ofVideo(QUrl::fromLocalFile(loaded.file));
            } else if (!loaded.image.isNull()) {
                outcome = AnnouncementMediaPresentation::ofImage(loaded.image);
            }
        } catch (...) {
            // Shown as media that failed to load.
            logIgnoredFailure(*applicationLogger(announcementsLogCategory), "Loading an announcement's media");
        }
        // The model may have gone while the work ran. This test has to come before `media_` and
        // `refresh`, which both use `this`.
        if (alive.expired()) co_return;
        media_[key] = outcome;
        refresh();
    });
    // Shows the placeholder at once. When the call comes from `entered`, this is a nested refresh;
    // it does not enter the item again because the caller has already stored its key.
    refresh();
}

void PLOVENAnnouncementsViewModel::entered(const AnnouncementItem& item, bool pending) {
    if (pending) {
        coordinator_->markShown(item.identity);
    } else {
        coordinator_->setRead(item.identity, true);
    }
    // Images load as soon as the item is entered; a video waits for the panel's `loadVideo`.
    if (item.image) loadMedia(*item.image, item);
}

AnnouncementPanelActions PLOVENAnnouncementsViewModel::actions(const AnnouncementItem& item, bool pending, int position, int total) {
    AnnouncementPanelActions actions;
    actions.toggleSuppressed = [this, identity = item.identity](bool suppressed) { coordinator_->setSuppressed(identity, suppressed); };
    actions.openLink = [this](const QUrl& url) {
        if (callbacks_.openURL) callbacks_.openURL(url);
    };
    if (pending) {
        // `position` counts from 1 but `page` takes an index from 0. On item 2 of 3, previous
        // calls `page(0)` and next calls `page(2)`. At either end the action stays unset.
        if (position > 1) actions.previous = [this, position] { page(position - 2); };
        if (position < total) actions.next = [this, position] { page(position); };
        actions.done = [this] {
            // Done marks the whole batch read, including items never paged to: with three waiting,
            // pressing it on the first marks all three. The loop runs over its own copy because
            // `setRead` can report back into `refresh`.
            const std::vector<AnnouncementItem> items = *mode_.pending;
            for (const auto& shown : items) coordinator_->setRead(shown.identity, true);
            if (callbacks_.close) callbacks_.close();
        };
    } else {
        // Nothing is left to mark here, since selecting a history item already marked it read.
        actions.done = [this] {
            if (callbacks_.close) callbacks_.close();
        };
    }
    if (item.video) {
        actions.loadVideo = [this, item] { loadMedia(*item.video, item); };
    }
    return actions;
}

// Takes an index from 0. The refresh finds a different item id and so enters the new item.
void PLOVENAnnouncementsViewModel::page(int position) {
    index_ = position;
    refresh();
}

void PLOVENAnnouncementsViewModel::refresh() {
    if (!coordinator_) return;
    if (showsPending()) {
        refreshPending();
    } else {
        refreshHistory();
    }
    // Emitted after the panels are updated, so whoever reads values in response gets the new
    // state.
    emit changed();
}

void PLOVENAnnouncementsViewModel::refreshPending() {
    const auto& items = *mode_.pending;
    const int total = static_cast<int>(items.size());
    // Needs at least one waiting item. An index past the end is held to the last one: index 4 with
    // three items shows index 2.
    const int shown = std::min(index_, total - 1);
    const AnnouncementItem& item = items[static_cast<std::size_t>(shown)];
    if (pendingKey_ != item.id()) {
        // Set first: marking it shown reports back here.
        pendingKey_ = item.id();
        entered(item, true);
    }
    // The state is read after `entered`, so the panel includes the mark just recorded.
    pendingPanel_->show(item, presentationState(item, shown + 1, total), mediaFor(item), actions(item, true, shown + 1, total));
}

void PLOVENAnnouncementsViewModel::refreshHistory() {
    rows_ = coordinator_->historyRows();
    std::vector<std::string> keys;
    for (const auto& row : rows_) keys.push_back(row.id());
    // The comparison covers order as well as content. When the keys are equal the selection is
    // untouched, so one that was deliberately cleared stays cleared.
    if (keys != rowKeys_) {
        // A check changed the rows: a selection still among them stays, else the first row.
        const bool kept = selection_ && std::find(keys.begin(), keys.end(), *selection_) != keys.end();
        // With b selected, rows a, b becoming c, a, b keep b; if b disappears, the first row is
        // taken. The front key must be copied before `keys` is moved away below.
        if (!kept) selection_ = keys.empty() ? std::nullopt : std::optional(keys.front());
        rowKeys_ = std::move(keys);
    }
    historyList_->show(rows_, filter_, selection_);
    const AnnouncementHistoryRow* row = selectedRow();
    if (!row) {
        // Forgetting the key makes a later selection of the same item count as entering it again.
        detailKey_.reset();
        return;
    }
    // A copy, because `entered` can run a nested refresh that replaces `rows_` and leaves `row`
    // dangling.
    const AnnouncementItem item = row->item;
    if (detailKey_ != item.id()) {
        // Stored before `entered`, so that the nested refresh does not enter the item a second
        // time.
        detailKey_ = item.id();
        entered(item, false);
    }
    detailPanel_->show(item, presentationState(item, 1, 1), mediaFor(item), actions(item, false, 1, 1));
}

// The pointer leads into `rows_` and is valid only until the next `refreshHistory` replaces them.
const AnnouncementHistoryRow* PLOVENAnnouncementsViewModel::selectedRow() const {
    if (!selection_) return nullptr;
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const AnnouncementHistoryRow& row) { return row.id() == *selection_; });
    return found == rows_.end() ? nullptr : &*found;
}

bool PLOVENAnnouncementsViewModel::showsShowAgain() const {
    const AnnouncementHistoryRow* row = selectedRow();
    return row && row->isHidden();
}

QString PLOVENAnnouncementsViewModel::emptyIcon() const {
    // `rows_` holds the unfiltered history, so an active filter with no matches does not count as
    // an empty history.
    return rows_.empty() ? QStringLiteral("newspaper") : QStringLiteral("hand-point-left");
}

QString PLOVENAnnouncementsViewModel::emptyTitle() const {
    return rows_.empty() ? QStringLiteral("No announcements yet") : QStringLiteral("Select an announcement");
}

QString PLOVENAnnouncementsViewModel::emptyMessage() const {
    if (!rows_.empty()) return QStringLiteral("Choose an item on the left to read it here.");
    // What the application really does: one check at each start when automatic checks are on, and
    // each Check Now.
    if (coordinator_->automaticChecksEnabled()) {
        return QStringLiteral("PLOVEN checks for product news each time it starts and when you choose Check Now, and never "
                              "delays your work if the service is unavailable.");
    }
    return QStringLiteral("PLOVEN checks for product news only when you choose Check Now, and never delays your work if the "
                          "service is unavailable.");
}

QString PLOVENAnnouncementsViewModel::statusSymbol() const {
    // A running check hides an earlier failure. Having no outcome yet, or a skipped check, gives
    // the checkmark just as success does.
    if (coordinator_->isChecking()) return QStringLiteral("arrow.triangle.2.circlepath");
    const auto& outcome = coordinator_->lastOutcome();
    if (outcome && outcome->kind == PLOVENAnnouncementCoordinator::CheckOutcome::Kind::failed) return QStringLiteral("wifi.exclamationmark");
    return QStringLiteral("checkmark.circle");
}

QString PLOVENAnnouncementsViewModel::statusIcon() const {
    const QString symbol = statusSymbol();
    if (symbol == QStringLiteral("arrow.triangle.2.circlepath")) return QStringLiteral("arrow-circlepath");
    if (symbol == QStringLiteral("wifi.exclamationmark")) return QStringLiteral("wifi-exclamationmark");
    // A symbol added to `statusSymbol` without a case here would get the checkmark icon.
    return QStringLiteral("checkmark-circle-outline");
}

void PLOVENAnnouncementsViewModel::retire() {
    // Cuts both coordinator connections, so its changes no longer refresh this model. The model's
    // own actions and finishing media loads still do.
    if (coordinator_) disconnect(coordinator_, nullptr, this, nullptr);
}

void PLOVENAnnouncementsViewModel::checkNow() {
    // The outcome is not awaited; it arrives through `stateChanged` and the refresh that follows.
    if (coordinator_) coordinator_->startCheckNow();
}

void PLOVENAnnouncementsViewModel::showAgain() {
    if (const AnnouncementHistoryRow* row = selectedRow()) coordinator_->setSuppressed(row->item.identity, false);
}

}  // namespace ploven
