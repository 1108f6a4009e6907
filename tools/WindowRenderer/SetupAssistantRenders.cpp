/*
 * Walks one setup assistant window through its steps and hands each state to render. The assistant
 * works on a workspace model, model library and settings store made here, so the download states
 * set on the library stay out of the delegate's own model. The QML engine and the appearance
 * coordinator are the delegate's, so skin and font size changes reach its other windows and are
 * undone before the function returns. States are set directly on the library or the view model,
 * and the next render shows them, which makes the order of the calls part of each image.
 */
#include "tools/WindowRenderer/SetupAssistantRenders.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/Application/WindowCreation.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include <QQuickWindow>

#include <memory>

namespace ploven::render {

namespace {

// Builds a catalogue entry whose file size, required memory and recommendation all come from one
// figure: gibibytes << 30 turns 2 into 2147483648 bytes. That no longer fits a signed 32-bit
// integer, hence the 64-bit parameter.
CuratedModel starter(std::string id, std::string name, std::string repository, CuratedModel::Role role, std::uint64_t gibibytes) {
    CuratedModel model;
    model.id = std::move(id);
    model.displayName = std::move(name);
    model.repository = std::move(repository);
    model.publisher = "Meta";
    model.licence = "Llama 3.2 Community License";
    model.commercialUse = "Permitted under the licence's terms.";
    model.role = role;
    // Both starters get the same revision and the same 64-character file string, so it is the id
    // that tells them apart.
    model.revision = std::string(40, 'c');
    model.eligibility = CuratedModel::Eligibility::installableCandidate;
    model.files = {{"model.safetensors", static_cast<std::int64_t>(gibibytes << 30), std::string(64, 'a')}};
    model.runtimeProfile = CuratedModelRuntimeProfile{.requiredBytes = gibibytes << 30, .evidenceID = "RENDER"};
    // Reached through the profile assigned just above, so it has to follow that line. It comes out
    // true for the 1B starter and false for the 3B one.
    model.runtimeProfile->protectsFallback = role == CuratedModel::Role::protectedFallback;
    model.memoryRecommendation = CuratedModelMemoryRecommendation{8, 6, gibibytes << 30, "Derived from the runtime profile."};
    model.termsLinks = std::vector<CuratedModelTermsLink>{{"Llama 3.2 Community License", "https://www.llama.com/llama3_2/license/"}};
    return model;
}

// The two starters, pinned, so that they can be installed and reused.
CuratedModelCatalogue starterCatalogue() {
    return {1, "ack-1",
            {starter("CM-L32-3B-4B", "Llama 3.2 3B", "mlx-community/Llama-3.2-3B-Instruct-4bit", CuratedModel::Role::general, 2),
             starter("CM-L32-1B-4B", "Llama 3.2 1B", "mlx-community/Llama-3.2-1B-Instruct-4bit",
                     CuratedModel::Role::protectedFallback, 1)}};
}

}  // namespace

bool renderSetupAssistantWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    const QString& folder = context.folder;
    auto library = std::make_shared<LocalModelLibrary>(starterCatalogue());
    WorkspaceModel::Dependencies dependencies;
    dependencies.localModels = library;
    // 16 << 30 is 17179869184 bytes. A fixed figure keeps the memory step the same on whatever
    // computer runs the tool, and the 64-bit operand keeps the shift from overflowing.
    dependencies.machineMemoryBytesOverride = std::uint64_t{16} << 30;
    WorkspaceModel model(std::move(dependencies));
    auto settings = std::make_shared<UserDefaults>(Locations::configRoot() / "setup-render.conf");
    // Stored before the coordinator and the view model are made from the same settings. The drafts
    // 13 and 10 entered further down both differ from this 8.
    settings->setInteger(LocalMemoryBudget::defaultsKey, 8);
    PLOVENSetupAssistantCoordinator coordinator(settings);
    // The quick test passes at once: the renders show each state without a running service.
    auto passes =
        [](CuratedModel tested,
           std::function<void(PLOVENSetupModelQuickTestPhase)>) -> QCoro::Task<PLOVENSetupModelQuickTestResult> {
        // The model is a by-value parameter, so it is copied into the coroutine's frame and
        // outlives the caller's argument. The lambda captures nothing, so the task does not depend
        // on the closure staying alive. The phase callback is unnamed and not called.
        co_return PLOVENSetupModelQuickTestResult{tested.id, true, 5,
                                                  "The model loaded and answered a short test prompt."};
    };
    // A plain pointer without an owner until setParent hands it to the window. The early return
    // for a missing window therefore has to delete it by hand.
    auto* assistant = new PLOVENSetupAssistantViewModel(coordinator, model, &delegate.appearanceCoordinator(), settings, passes);
    QQuickWindow* window = createWindow(delegate.engine(), moduleFile("SetupAssistant", "PLOVENSetupAssistantWindow"),
                                        {{"coordinator", QVariant::fromValue(&delegate.appearanceCoordinator())},
                                         {"assistant", QVariant::fromValue(assistant)}});
    if (!window) {
        delete assistant;
        // The missing window is passed on as null under the first image's name, so render decides
        // how it is reported.
        return render(nullptr, folder, "setup-welcome");
    }
    assistant->setParent(window);
    window->resize(1020, 720);
    window->show();
    bool ok = true;
    ok &= render(window, folder, "setup-welcome");

    assistant->setSelectedStep(PLOVENSetupStep::memory);
    assistant->setMemoryDraft("13");
    ok &= render(window, folder, "setup-memory-warning");
    assistant->setMemoryDraft("10");
    ok &= render(window, folder, "setup-memory-unapplied");

    assistant->setSelectedStep(PLOVENSetupStep::models);
    ok &= render(window, folder, "setup-models-starters");
    // The two starters are put in different states for one image: the 3B model downloading at
    // 0.43, the 1B model with its terms accepted and its download authorised.
    library->setState("CM-L32-3B-4B", LocalModelState::downloading(0.43));
    assistant->setStarterTermsAccepted("CM-L32-1B-4B", true);
    assistant->setStarterDownloadAuthorized("CM-L32-1B-4B", true);
    ok &= render(window, folder, "setup-models-downloading");
    library->setState("CM-L32-3B-4B", LocalModelState::failed("The model hub did not answer. Check the network and try again."));
    ok &= render(window, folder, "setup-models-failed");
    library->setState("CM-L32-3B-4B", LocalModelState::installed);
    // starterCatalogue lists CM-L32-3B-4B first, so begin() is the model just set to installed.
    // Reordering that list would record the acknowledgement for the other starter.
    library->recordAcceptedAcknowledgement(*library->catalogue()->models.begin());
    ok &= render(window, folder, "setup-models-reuse");

    assistant->setSelectedStep(PLOVENSetupStep::modelRoles);
    // The test's result comes through a coroutine task, so the wait lets it arrive before the
    // image is taken. A wait that ends in false fails the run, yet the image is still rendered.
    ok &= spinUntil([&] { return assistant->setupModelQuickTestPassed(); });
    ok &= render(window, folder, "setup-model-roles-verified");
    assistant->setSelectedStep(PLOVENSetupStep::appearance);
    ok &= render(window, folder, "setup-appearance");
    // Each skin in its own colours, and the two largest font sizes, where the sidebar must still fit.
    auto& appearance = delegate.appearanceCoordinator();
    appearance.setInterfaceSkin(PLOVENInterfaceSkin::techDark);
    ok &= render(window, folder, "setup-appearance-tech-dark");
    appearance.setInterfaceSkin(PLOVENInterfaceSkin::techLight);
    appearance.setFontSize(PLOVENFontSize::large);
    ok &= render(window, folder, "setup-appearance-tech-light-large");
    appearance.setInterfaceSkin(PLOVENInterfaceSkin::standard);
    appearance.setFontSize(PLOVENFontSize::extraLarge);
    ok &= render(window, folder, "setup-appearance-extra-large");
    // The smallest window, where the skin cards stand one a row.
    window->resize(900, 600);
    // The extra large font is still in force here, so this image joins the smallest window with
    // the largest text. Size and font go back to normal before the readiness step.
    ok &= render(window, folder, "setup-appearance-900x600-extra-large");
    window->resize(1020, 720);
    appearance.setFontSize(PLOVENFontSize::standard);
    assistant->setSelectedStep(PLOVENSetupStep::readiness);
    ok &= render(window, folder, "setup-readiness");
    // Closing before setup is complete asks first; its two buttons stand on one line.
    const QVariant closeText = QStringLiteral("Setup is not complete. You can open it again from the Help menu.");
    // Untyped parameters of a QML function are QVariants to the meta-object system, so both
    // arguments are passed as QVariant; a QString or bool argument would not match the signature.
    QMetaObject::invokeMethod(window, "presentCloseConfirmation", Q_ARG(QVariant, closeText), Q_ARG(QVariant, false));
    ok &= render(window, folder, "setup-close-confirmation");
    appearance.setFontSize(PLOVENFontSize::extraLarge);
    ok &= render(window, folder, "setup-close-confirmation-extra-large");
    appearance.setFontSize(PLOVENFontSize::standard);
    window->hide();
    // Deleting the window also deletes the assistant, its child. This has to happen before the
    // return, while the coordinator and model the assistant was given, both locals of this
    // function, still exist.
    delete window;
    return ok;
}

}  // namespace ploven::render
