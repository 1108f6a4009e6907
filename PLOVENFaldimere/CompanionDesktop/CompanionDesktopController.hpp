#pragma once

// The owner of the desktop companion's floating panel. It follows the companion state: after every
// change of a value it reads it synchronises once, showing or hiding the panel (the preferences'
// `enabled`, gated by the companion feature and a loaded session store), sizing it for the compact
// or expanded form with that form's remembered frame anchored at its bottom-right corner, keeping it
// on a usable screen when the screens change, carrying out composer focus requests and stopping a
// reading of a greeting no longer on show. At a privacy boundary (sleep, lock, a switch of user
// session) it ends the call and the voice presentation, shown or not. It draws nothing: the panel
// hosts the companion's view over the same state. One per application; main thread.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"
#endif

#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopPanelWindow.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionPrivacyBoundaryMonitor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class ReaderService;
class WorkspaceModel;

class CompanionDesktopController final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view windowIdentifier = "ploven.faldimere.companion.desktop";
    static constexpr std::string_view panelTitle = "PLOVEN — PLOVEN";
    static constexpr double contentWidth = 560;
    static constexpr double compactContentHeight = 400;
    static constexpr double expandedContentHeight = 800;

    using SessionAction = std::function<void(const std::optional<UUID>&)>;
    using Action = std::function<void()>;

    struct Dependencies {
        // Makes the panel on first show; it hosts the companion view over the same state.
        std::function<std::unique_ptr<CompanionDesktopPanelWindow>()> makePanel;
        // The usable frame of every screen, the primary first; none: the available geometries of
        // the application's screens, whose changes the controller then follows itself.
        std::function<std::vector<QRectF>()> screenFrames;
        SessionAction openWorkspace;
        SessionAction toggleWorkspace;
        Action toggleSettings;
        // The companion was hidden by its panel's own Hide command.
        Action hiddenFromPanel;
        // A panel that was brought on screen has been hidden.
        Action didHide;
        // None: logind and the screen savers on the buses of this process.
        std::unique_ptr<CompanionPrivacyBoundaryMonitor> privacyBoundaries;
    };

    CompanionDesktopController(WorkspaceModel& model, ReaderService& reader, CompanionDesktopState& state,
                               Dependencies dependencies, QObject* parent = nullptr);
    ~CompanionDesktopController() override;

    CompanionDesktopState& state() const { return state_; }
    CompanionPrivacyBoundaryMonitor& privacyBoundaries() const { return *dependencies_.privacyBoundaries; }
    CompanionDesktopPanelWindow* panel() const { return panel_.get(); }
    bool isStarted() const { return isStarted_; }
    std::uint64_t observationRevision() const { return observationRevision_; }

    void start();
    // Stops following, keeps the frame and closes the panel.
    void shutdown();

    // The screens were added, removed or rearranged: the panel's frame is fitted anew.
    void screensChanged();
    // Sleep, lock, user switch: the call and the voice presentation end.
    void stopVoiceForPrivacyBoundary();
    // The panel was closed by other means than its close request.
    void panelWillClose();

private:
    void observe();
    void scheduleSynchronize();
    void synchronize();
    void hidePanel();
    CompanionDesktopPanelWindow& makePanel();
    void applyModeFrame(CompanionDesktopPanelWindow& panel);
    void rememberCurrentFrame();
    void updateGreetingReadingSource(const std::optional<std::string>& source);
    bool panelShouldClose();
    std::vector<QRectF> screenFrames() const;

    WorkspaceModel& model_;
    ReaderService& reader_;
    CompanionDesktopState& state_;
    Dependencies dependencies_;
    std::unique_ptr<CompanionDesktopPanelWindow> panel_;
    bool isStarted_ = false;
    std::uint64_t observationRevision_ = 0;
    // The revision a queued synchronisation was asked under; none while none is queued.
    std::optional<std::uint64_t> scheduledRevision_;
    std::optional<bool> appliedExpanded_;
    bool settingFrame_ = false;
    std::optional<UUID> lastFocusRequest_;
    std::optional<std::string> lastGreetingSourceID_;
    bool wasPresented_ = false;
    std::uint64_t appliedFrameResetRevision_;
    bool validatedRestoredSelection_ = false;
    std::optional<CompanionVoiceConversation::Context> lastVoiceContext_;
    std::vector<QMetaObject::Connection> observations_;
};

}  // namespace ploven
