#include "tools/WindowRenderer/ComposerRenders.hpp"

#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QQmlComponent>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace ploven::render {

namespace {

constexpr const char* composerWindow = R"(
    import QtQuick
    import QtQuick.Window
    import PLOVEN.Faldimere.Shell
    import PLOVEN.Faldimere.Composer
    Window {
        id: window
        required property PLOVENAppearanceCoordinator coordinator
        required property ComposerViewModel viewModel
        width: 980
        height: 470
        visible: true
        title: "Composer"
        PLOVENThemedRoot {
            anchors.fill: parent
            coordinator: window.coordinator
            content: Component {
                Item {
                    required property PLOVENThemeEnvironment environment
                    ComposerColumn {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        environment: parent.environment
                        viewModel: window.viewModel
                    }
                }
            }
        }
    })";

PLOVENAcceptedAttachment seededAttachment(std::string name, PLOVENAttachmentFormat format, std::int64_t bytes,
                                          std::optional<PLOVENMediaMetadata> metadata = std::nullopt) {
    PLOVENAcceptedAttachment attachment;
    attachment.id = UUID::random();
    attachment.displayName = std::move(name);
    attachment.format = format;
    attachment.byteCount = bytes;
    attachment.contentSHA256 = std::string(64, 'a');
    attachment.mediaMetadata = metadata;
    if (!metadata) attachment.extractedCharacterCount = bytes / 2;
    return attachment;
}

}  // namespace

bool renderComposerWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    WorkspaceModel& model = delegate.model();
    // A session of the first model the catalogue pins, installed for the render.
    std::optional<CuratedModel> shown;
    if (const auto& catalogue = model.localModels().catalogue()) {
        for (const auto& candidate : catalogue->models) {
            if (candidate.revision) {
                shown = candidate;
                break;
            }
        }
    }
    if (shown) model.localModels().setState(shown->id, LocalModelState::installed);
    PLOVENSession session = seededSession("Field report review", 9500, {});
    if (shown) {
        session.selectedModelID = shown->id;
        session.selectedModelRevision = shown->revision;
    }
    session.attachmentRejections = {
        {UUID::random(), "installer.exe", PLOVENAttachmentReason::executableContent,
         "Executable files are not accepted as attachments."},
        {UUID::random(), "holiday.mov", PLOVENAttachmentReason::mediaDecodeFailed,
         "Gemma 4 video input is limited to a decodable track of at most 60 seconds and safe dimensions."}};
    std::vector<PLOVENSession> sessions = model.sessions();
    sessions.insert(sessions.begin(), session);
    model.setSessions(sessions);

    WorkspaceWindowState windowState(session.id, false, nullptr);
    windowState.appendAttachments({seededAttachment("field-notes.md", PLOVENAttachmentFormat::markdown, 18432),
                                   seededAttachment("survey-results.pdf", PLOVENAttachmentFormat::searchablePDF, 2'400'000)},
                                  session.id);
    windowState.setDraft("Compare the survey results with the field notes and list the three largest differences.",
                         session.id);
    ComposerViewModel composer(model, windowState, [] { return std::int64_t{0}; });
    composer.setSessionID(session.id);

    QQmlComponent component(&delegate.engine());
    component.setData(composerWindow, QUrl());
    // Creating from a component that did not compile crashes this Qt; its errors say why instead.
    std::unique_ptr<QObject> window(component.isReady() ? component.createWithInitialProperties(
                                                              {{"coordinator", QVariant::fromValue(&delegate.appearanceCoordinator())},
                                                               {"viewModel", QVariant::fromValue(&composer)}})
                                                        : nullptr);
    auto* quickWindow = qobject_cast<QQuickWindow*>(window.get());
    if (!quickWindow) {
        std::fprintf(stderr, "The composer window could not be created: %s\n", component.errorString().toLocal8Bit().constData());
        return false;
    }
    bool ok = render(quickWindow, context.folder, "composer-files-and-rejections");
    windowState.setAttachmentNotice("survey-results.pdf was not sent: Managed file no longer matches its recorded SHA-256.");
    ok &= render(quickWindow, context.folder, "composer-notice");
    window.reset();
    model.setSessions(std::vector<PLOVENSession>(sessions.begin() + 1, sessions.end()));
    return ok;
}

}  // namespace ploven::render
