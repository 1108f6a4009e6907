/*
 * Keeps a copy of the presentation computed from the workspace, the reader and the companion
 * state, and recomputes it on every signal connected in the constructor. All of those signals lead
 * to refresh, which swaps in the new values and notifies only on a difference, so the caption and
 * sprite getters read stored values in between. The menu's actions work on the copy taken by
 * captureForMenu instead, and hand it to CompanionReadingActions together with the live objects.
 */
#include "PLOVENFaldimere/CompanionDesktop/CompanionPresentationModel.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Companion/CompanionReadingActions.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

namespace ploven {

CompanionPresentationModel::CompanionPresentationModel(WorkspaceModel& model, ReaderService& reader,
                                                       CompanionDesktopState& state, QObject* parent)
    : QObject(parent),
      model_(model),
      reader_(reader),
      state_(state),
      presentation_(CompanionPresentation::ofPanel(model, reader, state)),
      isConversationPaused_(state.voice().isConversationPaused()),
      assistantTurnIDBeforePresentation_(state.assistantTurnIDBeforePresentation()) {
    // The lambda takes no arguments, so it fits signals whatever they carry. Passing this as the
    // context ends the connections when the model is destroyed.
    const auto refresh = [this] { this->refresh(); };
    connect(&model, &WorkspaceModel::sessionsChanged, this, refresh);
    connect(&model, &WorkspaceModel::requestStateChanged, this, refresh);
    connect(&model, &WorkspaceModel::featureCatalogueChanged, this, refresh);
    connect(&model, &WorkspaceModel::buildProfileChanged, this, refresh);
    connect(&model, &WorkspaceModel::featureResolverChanged, this, refresh);
    connect(&reader, &ReaderService::activityChanged, this, refresh);
    connect(&state, &CompanionDesktopState::presentationChanged, this, refresh);
    connect(&state, &CompanionDesktopState::callChanged, this, refresh);
    connect(&state.windowState(), &WorkspaceWindowState::selectedSessionIDChanged, this, refresh);
    connect(&state.voice(), &CompanionVoiceConversation::conversationChanged, this, refresh);
}

void CompanionPresentationModel::refresh() {
    CompanionPresentation presentation = CompanionPresentation::ofPanel(model_, reader_, state_);
    const bool paused = state_.voice().isConversationPaused();
    const std::optional<UUID>& before = state_.assistantTurnIDBeforePresentation();
    // spriteAnimation takes the pause flag besides the presentation, so a pause that leaves the
    // presentation equal must still notify.
    if (presentation == presentation_ && paused == isConversationPaused_ && before == assistantTurnIDBeforePresentation_) {
        return;
    }
    // The members are replaced before the signal, so a slot that reads the properties during
    // changed gets the new values.
    presentation_ = std::move(presentation);
    isConversationPaused_ = paused;
    assistantTurnIDBeforePresentation_ = before;
    emit changed();
}

QString CompanionPresentationModel::status() const { return toQString(presentation_.status); }

bool CompanionPresentationModel::showsStatus() const {
    return presentation_.canStop || presentation_.readingSourceID.has_value();
}

QString CompanionPresentationModel::spriteAnimation() const {
    const auto sprite =
        CompanionSpritePresentation::panel(presentation_, {.isConversationPaused = isConversationPaused_});
    return QString::fromUtf8(rawValue(sprite.animation).data());
}

QString CompanionPresentationModel::readingSourceID() const { return toQString(presentation_.readingSourceID); }

bool CompanionPresentationModel::canReadLatest() const {
    return CompanionReadingActions::canReadLatest(presentation_, state_);
}

// A copy, so a later refresh changes the panel but not what the menu's entries act on. It stays in
// force until the next capture replaces it.
void CompanionPresentationModel::captureForMenu() { menuPresentation_ = presentation_; }

bool CompanionPresentationModel::stopReading() {
    return CompanionReadingActions::stopReading(displayed(), model_, reader_, state_);
}

bool CompanionPresentationModel::readLatest() {
    return CompanionReadingActions::readLatest(displayed(), model_, reader_, state_);
}

}  // namespace ploven
