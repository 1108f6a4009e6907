/*
 * Turns the settings card's actions into coordinator calls and a line of result text. A manual
 * check runs as a coroutine and has its outcome worded by `describe`, while clearing the cache
 * finishes within the call and is judged by whether it threw. Both end in `setOutcomeText`, so the
 * later result replaces the earlier one.
 */
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementSettingsSectionModel.hpp"

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"

namespace ploven {

PLOVENAnnouncementSettingsSectionModel::PLOVENAnnouncementSettingsSectionModel(PLOVENAnnouncementCoordinator& coordinator, QObject* parent)
    : QObject(parent), coordinator_(&coordinator) {}

QString PLOVENAnnouncementSettingsSectionModel::describe(const PLOVENAnnouncementCoordinator::CheckOutcome& outcome) {
    using Kind = PLOVENAnnouncementCoordinator::CheckOutcome::Kind;
    switch (outcome.kind) {
    case Kind::updated:
        // One new item gives "1 new announcement received.", three give "3 new announcements
        // received."; zero falls through to the revision line.
        if (outcome.newItems > 0) {
            return QStringLiteral("%1 new announcement%2 received.").arg(outcome.newItems).arg(outcome.newItems == 1 ? "" : "s");
        }
        return QStringLiteral("Feed revision %1 received; nothing new.").arg(outcome.feedRevision);
    case Kind::notModified: return QStringLiteral("No new announcements.");
    case Kind::skipped:
        // Refused only because a check has just been made: that check is the answer.
        if (outcome.text == PLOVENAnnouncementCoordinator::tooSoonReason) {
            constexpr std::string_view checked = PLOVENAnnouncementCoordinator::checkedMomentAgoMessage;
            return QString::fromUtf8(checked.data(), qsizetype(checked.size())) +
                   QStringLiteral(" Check again in half a minute.");
        }
        return QStringLiteral("Not checked: ") + QString::fromStdString(outcome.text) + QStringLiteral(".");
    case Kind::failed: return QStringLiteral("The announcement service could not be reached. PLOVEN will try again later.");
    }
    // Reached only by a value outside the enumeration. With no `default` in the switch, a compiler
    // can warn when a new kind is left out.
    return {};
}

void PLOVENAnnouncementSettingsSectionModel::checkNow() {
    if (!coordinator_) return;
    // The check runs to its end even when the card goes; its line then goes with the card.
    std::weak_ptr<bool> alive = alive_;
    QPointer<PLOVENAnnouncementCoordinator> coordinator = coordinator_;
    AsyncTask::start([this, alive, coordinator]() -> QCoro::Task<void> {
        const auto outcome = co_await coordinator->checkNow();
        // The card may have been destroyed during the wait, so `alive` is tested before anything
        // touches `this`.
        if (!alive.expired()) setOutcomeText(describe(outcome));
    });
}

void PLOVENAnnouncementSettingsSectionModel::clearMediaCache() {
    if (!coordinator_) return;
    try {
        coordinator_->mediaLoader().clearCache();
        setOutcomeText(QStringLiteral("Downloaded images and videos were removed. Announcement history is unchanged."));
    } catch (const std::exception&) {
        // An exception can come after some files are already gone, hence "not all".
        setOutcomeText(QStringLiteral("Downloaded images and videos could not all be removed. Announcement history is unchanged."));
    }
}

void PLOVENAnnouncementSettingsSectionModel::setOutcomeText(QString text) {
    outcomeText_ = std::move(text);
    emit outcomeTextChanged();
}

}  // namespace ploven
