#include "tools/WindowRenderer/CompanionDesktopRenders.hpp"

#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopPanel.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/Application/WindowCreation.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

namespace ploven::render {

// The panel the controller would make, over the application's companion state; the render's build
// configuration may keep the companion feature off, so the panel is shown here by hand.
bool renderCompanionDesktopWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    WorkspaceModel& model = delegate.model();
    CompanionDesktopState& state = delegate.companionState();
    state.preferences().setEnabled(true);
    auto* viewModel = new CompanionDesktopViewModel(model, delegate.reader(), state, {});
    QQuickWindow* window = createWindow(delegate.engine(), moduleFile("CompanionDesktop", "CompanionDesktopWindow"),
                                        {{"appearance", QVariant::fromValue(&delegate.appearanceCoordinator())},
                                         {"viewModel", QVariant::fromValue(viewModel)}});
    if (window == nullptr) {
        delete viewModel;
        return false;
    }
    viewModel->setParent(window);
    CompanionDesktopPanel panel{std::unique_ptr<QQuickWindow>(window)};
    panel.setFrame(QRectF(0, 0, 560, 400));
    panel.orderFront();
    bool ok = render(window, context.folder, "companion-desktop-compact");
    state.setComposerVisible(true);
    ok &= render(window, context.folder, "companion-desktop-composer");
    panel.setFrame(QRectF(0, 0, 560, 800));
    state.setExpanded(true);
    ok &= render(window, context.folder, "companion-desktop-expanded");
    // The welcome panel's notice and why the last voice chat did not start.
    model.setErrorMessage("The Local model could not be loaded. Session data was preserved.");
    state.callController().setEndReason("Enable Reader to hear call replies.");
    ok &= render(window, context.folder, "companion-desktop-notice");
    model.setErrorMessage(std::nullopt);
    state.callController().setEndReason(std::nullopt);

    using R = PLOVENTurnRole;
    PLOVENSession conversation = seededSession("PLOVEN", 9990, {{R::user, "What could I name a grey cat?"}});
    conversation.companionCharacter = PLOVENCompanionCharacter::ploven;
    std::vector<PLOVENSession> sessions = model.sessions();
    sessions.push_back(conversation);
    model.setSessions(sessions);
    state.windowState().setSelectedSessionID(conversation.id);
    const PLOVENSession answered = seededSession(
        "PLOVEN", 9991, {{R::assistant, "How about Pebble, Ash or Smokey? Pebble suits a calm cat; Ash a quick one."}});
    conversation.turns.push_back(answered.turns.front());
    sessions.back() = conversation;
    model.setSessions(sessions);
    state.setExpanded(true);
    state.setComposerVisible(true);
    ok &= render(window, context.folder, "companion-desktop-conversation");
    // The input bar's options: the panel's actions and the model picker above the message options.
    CompanionSurfaceViewModel& surface = *viewModel->sessionView()->companion();
    surface.setCompanionDetailsPresented(true);
    ok &= render(window, context.folder, "companion-desktop-options");
    surface.setCompanionDetailsPresented(false);
    // Call mode before a call has opened: the call screen, its character without the voice-chat button.
    if (state.selectInteractionMode(CompanionDesktopState::InteractionMode::call)) {
        ok &= render(window, context.folder, "companion-desktop-call");
        state.selectInteractionMode(CompanionDesktopState::InteractionMode::messages);
    }
    state.windowState().setSelectedSessionID(std::nullopt);
    state.preferences().setEnabled(false);
    return ok;
}

}  // namespace ploven::render
