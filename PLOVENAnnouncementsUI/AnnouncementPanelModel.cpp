/*
 * Stores what the owner hands over, derives the presentation from it and forwards user gestures to
 * the stored actions. A gesture leaves the model as it is until the owner calls show() again.
 */
#include "PLOVENAnnouncementsUI/AnnouncementPanelModel.hpp"

#include <QVariantMap>

namespace ploven {

void AnnouncementPanelModel::show(AnnouncementItem item, AnnouncementPresentationState state, AnnouncementMediaPresentation media,
                                  AnnouncementPanelActions actions) {
    item_ = std::move(item);
    state_ = state;
    media_ = std::move(media);
    actions_ = std::move(actions);
    // Must follow the four assignments: the arguments have been moved from, so the presentation is
    // built from the members.
    presentation_ = AnnouncementPanelPresentation::make(item_, state_, media_, actions_);
    emit changed();
}

QVariantList AnnouncementPanelModel::badges() const {
    QVariantList list;
    for (const auto& badge : presentation_.badges) {
        list.append(QVariantMap{{QStringLiteral("text"), badge.text}, {QStringLiteral("accented"), badge.accented}});
    }
    return list;
}

// The callbacks may replace this model's values (the owner shows the next item): each runs on a copy.
void AnnouncementPanelModel::toggleSuppressed(bool suppressed) {
    if (auto action = actions_.toggleSuppressed) action(suppressed);
}

void AnnouncementPanelModel::openLink() {
    // Needs a link label as well as a callback, so a call while no link is presented does nothing.
    if (auto action = actions_.openLink; action && presentation_.linkLabel) action(presentation_.linkURL);
}

void AnnouncementPanelModel::previous() {
    if (auto action = actions_.previous) action();
}

void AnnouncementPanelModel::next() {
    if (auto action = actions_.next) action();
}

void AnnouncementPanelModel::done() {
    if (auto action = actions_.done) action();
}

void AnnouncementPanelModel::loadVideo() {
    // Checked here too, so a call from QML cannot start loading while play is disabled.
    if (auto action = actions_.loadVideo; action && presentation_.playEnabled) action();
}

}  // namespace ploven
