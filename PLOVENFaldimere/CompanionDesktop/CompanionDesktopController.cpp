/*
 * Keeps the companion's desktop panel in line with the preferences, the workspace and the
 * companion's state. Nearly all of this goes through synchronize(), which reads everything afresh
 * and then hides the panel or creates, places and shows it; change signals merely queue such a
 * pass. start() runs the first pass and then begins to observe, and shutdown() undoes both, so the
 * pair can be repeated. A revision number, raised by each of the two, tells passes queued in an
 * earlier run from current ones. The panel's frame is remembered separately for the compact and
 * the expanded form.
 */
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopController.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopGeometry.hpp"
#include "PLOVENFaldimere/Companion/CompanionModelSelection.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionPrivacyBoundaryMonitor.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <set>

namespace ploven {

namespace {

const FeatureID companionFeature{"session.companion"};

// The rectangle of `size` whose bottom-right corner is that of `anchor`.
QRectF anchoredAtBottomRight(const QRectF& anchor, QSizeF size) {
    // An anchor at (100, 100) of 300 by 400 has its corner at (400, 500), so a size of 300 by 200
    // gives a rectangle at (100, 300).
    const double right = anchor.x() + anchor.width();
    const double bottom = anchor.y() + anchor.height();
    return {right - size.width(), bottom - size.height(), size.width(), size.height()};
}

// Lists the available area of each screen, the primary one first and not repeated. Without an
// application object the list is empty.
std::vector<QRectF> applicationScreenFrames() {
    std::vector<QRectF> frames;
    if (!qGuiApp) return frames;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) frames.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) frames.push_back(screen->availableGeometry());
    }
    return frames;
}

}  // namespace

CompanionDesktopController::CompanionDesktopController(WorkspaceModel& model, ReaderService& reader,
                                                       CompanionDesktopState& state, Dependencies dependencies,
                                                       QObject* parent)
    : QObject(parent),
      model_(model),
      reader_(reader),
      state_(state),
      dependencies_(std::move(dependencies)),
      appliedFrameResetRevision_(state.resetRevision()) {
    // The monitor is connected here and not in start(), so a privacy boundary stops the voice
    // whether or not the controller is started.
    if (!dependencies_.privacyBoundaries) dependencies_.privacyBoundaries = std::make_unique<CompanionPrivacyBoundaryMonitor>();
    connect(dependencies_.privacyBoundaries.get(), &CompanionPrivacyBoundaryMonitor::boundaryCrossed, this,
            &CompanionDesktopController::stopVoiceForPrivacyBoundary);
}

CompanionDesktopController::~CompanionDesktopController() { shutdown(); }

std::vector<QRectF> CompanionDesktopController::screenFrames() const {
    return dependencies_.screenFrames ? dependencies_.screenFrames() : applicationScreenFrames();
}

void CompanionDesktopController::start() {
    if (isStarted_) return;
    isStarted_ = true;
    // Makes a pass still queued from an earlier run stale.
    ++observationRevision_;
    validatedRestoredSelection_ = false;
    state_.openWorkspaceHandler = dependencies_.openWorkspace;
    state_.toggleWorkspaceHandler = dependencies_.toggleWorkspace;
    state_.toggleSettingsWindowHandler = dependencies_.toggleSettings;
    state_.hiddenFromPanelHandler = dependencies_.hiddenFromPanel;
    // With screen frames supplied from outside, the real screens have no bearing on the layout and
    // are not watched.
    if (!dependencies_.screenFrames && qGuiApp) {
        const auto watchScreen = [this](QScreen* screen) {
            observations_.push_back(connect(screen, &QScreen::availableGeometryChanged, this,
                                            &CompanionDesktopController::screensChanged));
        };
        for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
        observations_.push_back(connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* screen) {
            // A screen added later needs its own geometry connection, since the loop above covered
            // only those present at the start.
            watchScreen(screen);
            screensChanged();
        }));
        observations_.push_back(connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
            // The screen leaves the list only after this signal.
            QMetaObject::invokeMethod(this, &CompanionDesktopController::screensChanged, Qt::QueuedConnection);
        }));
        observations_.push_back(connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
                                        &CompanionDesktopController::screensChanged));
    }
    // The first pass runs before observe(), so the changes it makes itself do not queue another.
    // It can also call out to handlers, so the started flag is checked again before connecting.
    synchronize();
    if (isStarted_) observe();
}

void CompanionDesktopController::shutdown() {
    if (!isStarted_) return;
    // Cleared first, so that signals raised by the steps below can no longer queue a pass or lay
    // out the panel.
    isStarted_ = false;
    ++observationRevision_;
    for (const auto& connection : observations_) disconnect(connection);
    observations_.clear();
    state_.voice().endPresentation();
    lastVoiceContext_.reset();
    state_.openWorkspaceHandler = nullptr;
    state_.toggleWorkspaceHandler = nullptr;
    state_.toggleSettingsWindowHandler = nullptr;
    state_.hiddenFromPanelHandler = nullptr;
    if (panel_) {
        // Must come before the form is reset below, because a frame is remembered only while the
        // applied form is known.
        rememberCurrentFrame();
        // The callbacks go before the window closes: panelShouldClose() would refuse the close and
        // turn the companion off, whereas a shutdown leaves the preference as it is.
        panel_->didMove = nullptr;
        panel_->shouldClose = nullptr;
        panel_->orderOut();
        panel_->close();
    }
    updateGreetingReadingSource(std::nullopt);
    panel_.reset();
    appliedExpanded_.reset();
    lastFocusRequest_.reset();
    wasPresented_ = false;
}

// Every value a synchronisation reads: each change asks for one synchronisation after the current
// event, so a burst of changes is one pass.
void CompanionDesktopController::observe() {
    // The connections are stored so that shutdown() can drop them; otherwise a second start()
    // would connect everything twice.
    const auto changed = [this] { scheduleSynchronize(); };
    CompanionPreferences& preferences = state_.preferences();
    observations_.push_back(connect(&preferences, &CompanionPreferences::enabledChanged, this, changed));
    observations_.push_back(connect(&preferences, &CompanionPreferences::configurationsChanged, this, changed));
    observations_.push_back(connect(&state_, &CompanionDesktopState::presentationChanged, this, changed));
    observations_.push_back(connect(&state_, &CompanionDesktopState::resetRevisionChanged, this, changed));
    observations_.push_back(connect(&state_, &CompanionDesktopState::conversationChanged, this, changed));
    observations_.push_back(connect(&state_, &CompanionDesktopState::attachmentPreparationsChanged, this, changed));
    observations_.push_back(connect(&state_, &CompanionDesktopState::callChanged, this, changed));
    observations_.push_back(connect(&model_, &WorkspaceModel::featureResolverChanged, this, changed));
    observations_.push_back(connect(&model_, &WorkspaceModel::featureCatalogueChanged, this, changed));
    observations_.push_back(connect(&model_, &WorkspaceModel::didLoadSessionStoreSuccessfullyChanged, this, changed));
    observations_.push_back(connect(&model_, &WorkspaceModel::isSessionStoreLoadedChanged, this, changed));
    observations_.push_back(connect(&model_, &WorkspaceModel::requestStateChanged, this, changed));
    observations_.push_back(connect(&model_.localModels(), &LocalModelLibrary::changed, this, changed));
}

void CompanionDesktopController::scheduleSynchronize() {
    // A pass is already queued when the two revisions match. At revision 3, the first of three
    // signals in one event stores 3 and queues a pass, and the other two return here. After a
    // shutdown and a restart the revision is 5, so a new pass can be queued even if the old one
    // has not run yet.
    if (!isStarted_ || scheduledRevision_ == observationRevision_) return;
    scheduledRevision_ = observationRevision_;
    QMetaObject::invokeMethod(
        this,
        [this, revision = observationRevision_] {
            // Cleared before the pass runs, so that a change made during it can queue the next
            // one. A stale pass leaves a newer run's mark alone.
            if (scheduledRevision_ == revision) scheduledRevision_.reset();
            // A pass asked for before a shutdown or a restart does nothing.
            if (isStarted_ && revision == observationRevision_) synchronize();
        },
        Qt::QueuedConnection);
}

void CompanionDesktopController::synchronize() {
    if (!isStarted_) return;
    // Done once per start, and only when the sessions have loaded successfully, because the
    // restored selection is checked against the full list of their identifiers.
    if (!validatedRestoredSelection_ && model_.isSessionStoreLoaded() && model_.didLoadSessionStoreSuccessfully()) {
        std::set<UUID> available;
        for (const PLOVENSession& session : model_.sessions()) available.insert(session.id);
        state_.validateRestoredSelection(available, true);
        validatedRestoredSelection_ = true;
    }
    CompanionPreferences& preferences = state_.preferences();
    if (!model_.featureEnabled(companionFeature, {}) || !model_.didLoadSessionStoreSuccessfully()) {
        if (preferences.enabled()) state_.hide();
        hidePanel();
        return;
    }
    initializeCompanionModelIfNeeded(model_, state_);
    if (!preferences.enabled()) {
        hidePanel();
        return;
    }

    const bool isMessages = state_.mode() == CompanionDesktopState::InteractionMode::messages;
    const std::optional<CompanionVoiceConversation::Context> context = state_.voiceContext(model_);
    // In messages mode, a changed context ends the voice presentation that belonged to the
    // previous one. The first pass after a start or a hide has nothing to compare with and ends
    // nothing.
    if (isMessages && lastVoiceContext_ && context != lastVoiceContext_) state_.voice().endPresentation();
    lastVoiceContext_ = context;
    // Outside messages mode the form follows the character's transcript preference. This has to be
    // settled before the frame is chosen below, which depends on it.
    if (!isMessages) {
        const bool wanted = preferences.showsVoiceChatTranscript(preferences.character());
        if (state_.isExpanded() != wanted) state_.setExpanded(wanted);
    }

    // A presentation prepared for this reveal is not begun twice; a visible panel keeps its own.
    const bool prepared = state_.hasPreparedPresentationForReveal();
    // The mark is read and then cleared, so it counts for one reveal only; it is cleared again
    // after beginPresentation() for the same reason.
    state_.setHasPreparedPresentationForReveal(false);
    if ((!panel_ || !panel_->isVisible()) && !prepared) {
        state_.beginPresentation(model_);
        state_.setHasPreparedPresentationForReveal(false);
    }
    // Read after beginPresentation(), so that the source belongs to the presentation now being
    // shown.
    updateGreetingReadingSource(state_.greetingSourceID());
    if (isMessages) applyCompanionModel(model_, state_);

    CompanionDesktopPanelWindow& panel = panel_ ? *panel_ : makePanel();
    panel.setTitle(QString::fromUtf8(panelTitle.data(), static_cast<int>(panelTitle.size())));
    panel.keepAbove();
    // The panel is placed only when its form or the reset revision differs from what was last
    // applied, so an ordinary pass does not move a panel the user has dragged. A newly made panel
    // has no applied form and is therefore placed. The old form's position is saved before the new
    // one is laid out.
    if (appliedExpanded_ != state_.isExpanded() || appliedFrameResetRevision_ != state_.resetRevision()) {
        rememberCurrentFrame();
        applyModeFrame(panel);
    }
    if (!panel.isVisible()) panel.orderFront();
    wasPresented_ = true;

    const std::optional<UUID> focusRequest = state_.focusRequestID();
    // Each request acts once. It is consumed even when no session is selected or the selected one
    // is archived; then the panel becomes key, but no composer focus is asked for.
    if (focusRequest && focusRequest != lastFocusRequest_) {
        lastFocusRequest_ = focusRequest;
        panel.makeKey();
        WorkspaceWindowState& window = state_.windowState();
        if (const auto selected = window.selectedSessionID()) {
            const std::optional<PLOVENSession> session = model_.session(selected);
            if (session && !session->isArchived) {
                window.setComposerFocusRequest(WorkspaceWindowState::ComposerFocusRequest{*selected, UUID::random()});
            }
        }
        state_.consumeFocusRequest(*focusRequest);
    }
}

// Ends the voice and any reading of the greeting, saves the frame while the form is still known,
// and takes the panel off screen without destroying it, so the next reveal reuses it. It may be
// called when no panel exists or it is already hidden.
void CompanionDesktopController::hidePanel() {
    state_.voice().endPresentation();
    lastVoiceContext_.reset();
    updateGreetingReadingSource(std::nullopt);
    rememberCurrentFrame();
    if (panel_) panel_->orderOut();
    // A conversation the panel showed and nobody wrote in (this run's, or one a quit left) is not kept.
    state_.discardUnusedConversation(model_);
    if (wasPresented_) {
        // Cleared before the callback, so didHide runs once per showing even if the callback leads
        // back here.
        wasPresented_ = false;
        if (dependencies_.didHide) dependencies_.didHide();
    }
}

CompanionDesktopPanelWindow& CompanionDesktopController::makePanel() {
    // This dependency has no fallback and must be supplied, unlike the screen frames and the
    // privacy monitor.
    panel_ = dependencies_.makePanel();
    panel_->didMove = [this] { rememberCurrentFrame(); };
    panel_->shouldClose = [this] { return panelShouldClose(); };
    return *panel_;
}

void CompanionDesktopController::applyModeFrame(CompanionDesktopPanelWindow& panel) {
    // Setting the frame can report a move. The guard keeps that from being remembered under the
    // old form, which stays in appliedExpanded_ until the end of this method.
    settingFrame_ = true;
    const bool expanded = state_.isExpanded();
    const double contentHeight = expanded ? expandedContentHeight : compactContentHeight;
    // The panel has no decorations: its frame is its content.
    const QSizeF size(contentWidth, contentHeight);
    std::optional<QRectF> candidate;
    if (const auto remembered = state_.rememberedFrame(expanded); remembered && CompanionDesktopGeometry::isValid(*remembered)) {
        candidate = anchoredAtBottomRight(*remembered, size);
    }
    // A switch of form keeps the panel's bottom-right corner: it grows or shrinks upward and leftward.
    if (appliedExpanded_ && *appliedExpanded_ != expanded && appliedFrameResetRevision_ == state_.resetRevision()) {
        // Takes precedence over the remembered frame, so the panel does not jump to where the
        // other form was last seen. After a reset the current corner is not used.
        candidate = anchoredAtBottomRight(panel.frame(), size);
    }
    if (const auto fitted = CompanionDesktopGeometry::fitting(candidate, screenFrames(), size, size)) {
        // The first size is capped by the fitted one, so it cannot exceed the second: if a content
        // height of 600 had to be fitted into 500, both would be 500.
        panel.setContentSizeLimits(QSizeF(std::min(fitted->width(), contentWidth), std::min(fitted->height(), contentHeight)),
                                   fitted->size());
        panel.setFrame(*fitted);
        state_.rememberFrame(*fitted, expanded, std::nullopt);
    }
    appliedExpanded_ = expanded;
    appliedFrameResetRevision_ = state_.resetRevision();
    settingFrame_ = false;
}

void CompanionDesktopController::rememberCurrentFrame() {
    if (settingFrame_ || !panel_ || !appliedExpanded_) return;
    // Passes the revision under which the frame was applied, not the current one, so a position
    // from before a reset is handed over as such.
    state_.rememberFrame(panel_->frame(), *appliedExpanded_, appliedFrameResetRevision_);
}

void CompanionDesktopController::updateGreetingReadingSource(const std::optional<std::string>& source) {
    // Stops the reader only if it is reading the greeting being replaced; any other reading
    // continues. The comparison needs the old source, so the new one is stored last.
    if (lastGreetingSourceID_ && source != lastGreetingSourceID_ && reader_.activity().isReading(*lastGreetingSourceID_)) {
        reader_.stop(ReaderPlaybackCompletion::Outcome::interrupted);
    }
    lastGreetingSourceID_ = source;
}

void CompanionDesktopController::screensChanged() {
    if (!isStarted_ || !panel_) return;
    // Saving first makes the current position the candidate, which is then fitted to the new set
    // of screens instead of being placed from scratch.
    rememberCurrentFrame();
    applyModeFrame(*panel_);
}

void CompanionDesktopController::stopVoiceForPrivacyBoundary() {
    state_.cancelCallPresentation();
    state_.voice().endPresentation();
}

// A close request hides the panel and turns the companion off; the panel itself stays.
bool CompanionDesktopController::panelShouldClose() {
    // Hides at once and does not wait for the pass that the changed preference may queue.
    // Returning false refuses the close, so panel_ stays valid for the next reveal.
    rememberCurrentFrame();
    state_.hide();
    hidePanel();
    return false;
}

void CompanionDesktopController::panelWillClose() {
    state_.hide();
    hidePanel();
}

}  // namespace ploven
