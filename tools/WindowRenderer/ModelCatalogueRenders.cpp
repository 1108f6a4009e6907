/*
 * Seeds a library with catalogue entries in different install states and grabs one QML window
 * repeatedly while the view model's filter, search and details change. The entries come from
 * seededModel through seededCatalogue, LocalModelLibrary keeps their states, and
 * LocalModelsViewModel presents the library to the window. The grabs share that window and view
 * model, so a step starts from what the one before it left, and the order of the steps matters.
 */
#include "tools/WindowRenderer/ModelCatalogueRenders.hpp"

#include "PLOVENFaldimere/ModelCatalogue/LocalModelsViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace ploven::render {

namespace {

// The 48 taken off the width is the margin of 24 on both sides: 1240 available gives a view 1192
// wide. Tying contentWidth to availableWidth leaves only vertical scrolling. The environment is
// required, so whatever instantiates the content component has to supply it; the root's viewModel
// comes from the initial properties given at creation.
constexpr const char* catalogueWindow = R"(
    import QtQuick
    import QtQuick.Controls
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.ModelCatalogue
    ThemedWindow {
        id: root
        required property LocalModelsViewModel viewModel
        title: "Model Catalogue"
        content: Component {
            ScrollView {
                id: page
                required property PLOVENThemeEnvironment environment
                contentWidth: availableWidth
                LocalModelsView {
                    x: 24
                    y: 24
                    width: page.availableWidth - 48
                    environment: page.environment
                    viewModel: root.viewModel
                }
            }
        }
    })";

// 2^30 in 64 bits, so that products such as 32 * gib, which is 2^35, do not overflow.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

CuratedModel seededModel(std::string id, std::string name, std::string publisher, std::string repository,
                         std::uint64_t requiredGiB, std::int64_t context, double sizeGiB) {
    CuratedModel model;
    model.id = std::move(id);
    model.displayName = std::move(name);
    model.publisher = std::move(publisher);
    model.repository = std::move(repository);
    model.revision = "7c1f0e2d3b4a59687766554433221100ffeeddcc";
    model.contextWindowTokens = context;
    model.licence = "Apache License 2.0";
    model.commercialUse = "Commercial use is permitted under the licence terms.";
    model.eligibility = CuratedModel::Eligibility::installableCandidate;
    model.architectureSummary = "Decoder-only transformer, 4-bit affine quantisation";
    // The cast drops the fraction of a byte: 0.7 GiB is 751619276.8 and becomes 751619276. The
    // result is used twice, as the size of the second file and in the memory recommendation.
    const auto bytes = static_cast<std::int64_t>(sizeGiB * static_cast<double>(gib));
    model.files = {{"config.json", 1480, std::string(64, 'a')}, {"model.safetensors", bytes, std::string(64, 'b')}};
    // Reads model.id, not id, because id was moved from above and its value can no longer be
    // relied on.
    model.runtimeProfile = CuratedModelRuntimeProfile{.requiredBytes = requiredGiB * gib, .evidenceID = "EV-" + model.id};
    model.memoryRecommendation = CuratedModelMemoryRecommendation{16, 8, static_cast<std::uint64_t>(bytes), "Measured"};
    model.termsLinks = std::vector<CuratedModelTermsLink>{{"Licence text", "https://www.apache.org/licenses/LICENSE-2.0"}};
    return model;
}

CuratedModelCatalogue seededCatalogue() {
    std::vector<CuratedModel> models{
        seededModel("CM-L32-1B-4B", "Llama 3.2 1B Instruct", "Meta", "mlx-community/Llama-3.2-1B-Instruct-4bit", 1, 131072, 0.7),
        seededModel("CM-L32-3B-4B", "Llama 3.2 3B Instruct", "Meta", "mlx-community/Llama-3.2-3B-Instruct-4bit", 2, 131072, 1.8),
        seededModel("CM-Q25-3B-4B", "Qwen 2.5 3B Instruct", "Alibaba Cloud", "mlx-community/Qwen2.5-3B-Instruct-4bit", 2, 32768, 1.7),
        seededModel("CM-GEMMA4-12B-IT-4B", "Gemma 4 12B", "Google", "mlx-community/gemma-4-12b-it-4bit", 7, 131072, 6.9),
        seededModel("CM-GEMMA4-26B-A4B-IT-4B", "Gemma 4 26B A4B", "Google", "mlx-community/gemma-4-26b-a4b-it-4bit", 14, 262144, 14.2),
        seededModel("CM-GEMMA4-31B-IT-4B", "Gemma 4 31B", "Google", "mlx-community/gemma-4-31b-it-4bit", 17, 131072, 17.1),
        seededModel("CM-NEMOTRON35-30B-A3B-4B", "Nemotron 3.5 30B A3B", "NVIDIA", "mlx-community/Nemotron-3.5-30B-A3B-4bit", 18,
                    1048576, 17.8),
        seededModel("CM-PHI5-MINI-4B", "Phi 5 Mini", "Microsoft", "mlx-community/Phi-5-mini-4bit", 3, 65536, 2.3),
    };
    // These changes go by position in the list above: 0 is the 1B Llama, 3 the 12B Gemma, 5 the
    // 31B Gemma and 7 Phi 5 Mini. Inserting or reordering entries would hand the role, modalities
    // and eligibility to other models, and renderModelCatalogueWindows also picks entries 3 and 4
    // by position.
    models[0].role = CuratedModel::Role::protectedFallback;
    models[0].runtimeProfile->protectsFallback = true;
    models[0].recommendationSummary = "The small protected Fallback: keeps PLOVEN answering when a larger model cannot load.";
    models[3].inputModalities = std::vector<PLOVENModelInputModality>{PLOVENModelInputModality::text, PLOVENModelInputModality::image};
    models[5].eligibility = CuratedModel::Eligibility::installableNonCommercialInternalCandidate;
    models[5].commercialUse = "Non-commercial internal use only.";
    models[7].eligibility = CuratedModel::Eligibility::blockedPendingImmutableEvidence;
    // The blocked entry is the only one without a revision and files; seededModel gives both to
    // every entry.
    models[7].revision.reset();
    models[7].files.clear();
    return CuratedModelCatalogue{1, "2026-01", std::move(models)};
}

}  // namespace

bool renderModelCatalogueWindows(RenderContext& context) {
    LocalModelLibrary library(seededCatalogue());
    // States are set by id, so the ids must match those in seededCatalogue. The 31B Gemma and Phi
    // 5 Mini are given no state here and stay as the library starts them.
    library.setState("CM-L32-1B-4B", LocalModelState::installed);
    library.setState("CM-L32-3B-4B", LocalModelState::installed);
    library.setState("CM-Q25-3B-4B", LocalModelState::downloading(0.42));
    library.setState("CM-GEMMA4-12B-IT-4B", LocalModelState::paused(0.63));
    library.setState("CM-NEMOTRON35-30B-A3B-4B", LocalModelState::installed);
    library.setState("CM-GEMMA4-26B-A4B-IT-4B",
                     LocalModelState::failed("Downloaded content did not match the approved manifest for model.safetensors."));
    library.setProtectedFallbackModelID("CM-L32-1B-4B");
    library.setPreferredSessionModelID("CM-L32-3B-4B");
    library.select(*library.catalogue()->models.begin());
    // Entries 3 and 4 have their acknowledgement recorded up front. The 31B Gemma does not, and
    // its terms are accepted later, in the consent render.
    library.recordAcceptedAcknowledgement(library.catalogue()->models[3]);
    library.recordAcceptedAcknowledgement(library.catalogue()->models[4]);

    LocalModelsViewModel::Host host;
    // Fixed figures keep the machine's own memory out of the images: a budget of 20 GiB, above the
    // largest seeded requirement of 18 GiB, and a snapshot of 32 GiB and 11.5 GiB.
    host.localMemoryBudgetGiB = [] { return std::int64_t{20}; };
    host.designateFallback = [](const CuratedModel&) {};
    host.removeManaged = [](const CuratedModel&) {};
    host.systemMemory = [] { return SystemMemorySnapshot{32 * gib, 11 * gib + gib / 2}; };
    LocalModelsViewModel view(library, std::move(host));

    // Declared after the library and the view model, so that on return the window, the component
    // and the engine are destroyed before the objects the QML bindings read.
    QQmlEngine engine;
    configureQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(catalogueWindow, QUrl());
    // Required properties must be set during creation, so they are passed here and not assigned
    // afterwards. If creation fails, the cast below gives null and the component's error text is
    // printed.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"coordinator", QVariant::fromValue(&context.delegate.appearanceCoordinator())},
         {"viewModel", QVariant::fromValue(&view)}}));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        std::fprintf(stderr, "model catalogue: %s\n", component.errorString().toUtf8().constData());
        return false;
    }
    window->resize(1240, 1180);
    window->show();
    bool ok = render(window, context.folder, "model-catalogue-table");

    window->resize(860, 1180);
    view.setFilter("downloads");
    // The &= evaluates its right side even when ok is already false, so one failed grab does not
    // stop the later ones.
    ok &= render(window, context.folder, "model-catalogue-narrow-downloads");
    // The downloads filter is dropped before the search, which would otherwise run on top of it.
    view.clearRefinements();
    view.setQuery("gemma google");
    ok &= render(window, context.folder, "model-catalogue-search");
    view.setQuery("no such model");
    ok &= render(window, context.folder, "model-catalogue-no-results");
    view.clearRefinements();

    window->resize(1240, 980);
    view.openDetails("CM-PHI5-MINI-4B");
    ok &= render(window, context.folder, "model-catalogue-details-blocked");
    view.openDetails("CM-GEMMA4-31B-IT-4B");
    // Accepted only after the details are open, so the grab shows this model's sheet with its
    // terms accepted.
    view.setTermsAccepted("CM-GEMMA4-31B-IT-4B", true);
    ok &= render(window, context.folder, "model-catalogue-details-consent");
    view.openDetails("CM-GEMMA4-26B-A4B-IT-4B");
    ok &= render(window, context.folder, "model-catalogue-details-failed");
    view.openDetails("CM-L32-1B-4B");
    ok &= render(window, context.folder, "model-catalogue-details-installed");
    // A download's buttons at the end of the sheet, in a window of the common laptop size; the sheet takes
    // its size from the window as it opens.
    view.closeDetails();
    window->resize(1240, 780);
    auto renderSheetEnd = [&](const char* modelID, const char* name) {
        view.openDetails(modelID);
        // The sheet needs its layout finished first, because the scroll distance below is computed
        // from its real heights.
        settle();
        if (QQuickItem* scroll = findItem(window->contentItem(), "model-details-scroll")) {
            if (QObject* flickable = scroll->property("contentItem").value<QObject*>()) {
                // The furthest scroll position is the content height less the visible height: 1100
                // of content in 700 gives 400. Content shorter than the view gives a negative
                // number, which is raised to 0. If the scroll item is not found, the sheet is
                // grabbed unscrolled.
                const qreal end = flickable->property("contentHeight").toReal() - flickable->property("height").toReal();
                flickable->setProperty("contentY", std::max<qreal>(0, end));
            }
        }
        const bool rendered = render(window, context.folder, name);
        view.closeDetails();
        // Gives the closing sheet time to go before the next one opens or the window is resized.
        settle();
        return rendered;
    };
    ok &= renderSheetEnd("CM-Q25-3B-4B", "model-catalogue-details-downloading");
    ok &= renderSheetEnd("CM-GEMMA4-12B-IT-4B", "model-catalogue-details-paused");
    window->resize(1240, 980);
    view.openDetails("CM-NEMOTRON35-30B-A3B-4B");
    view.perform("requestRemoval", "CM-NEMOTRON35-30B-A3B-4B");
    ok &= render(window, context.folder, "model-catalogue-removal");
    view.closeDetails();
    window->hide();
    return ok;
}

}  // namespace ploven::render
