/*
 * Puts one session into the workspace model and takes its composer through a chain of states,
 * rendering after each, first in a detached window and then in the primary one. Drafts,
 * attachments and notices belong to a window's own state, while sessions and attachment rejections
 * sit in the model that both windows share. Each picture builds on what the steps before it left
 * behind, so moving a step changes the pictures after it. The end clears the primary window's
 * attachments and takes the session out of the model again.
 */
#include "tools/WindowRenderer/ComposerRenders.hpp"

#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowCommandRouter.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace ploven::render {

namespace {

// Fills in a record from the given figures alone and writes no file. Each call draws a new id, so
// two records with the same name stay distinct.
PLOVENAcceptedAttachment seededAttachment(std::string name, PLOVENAttachmentFormat format, std::int64_t bytes,
                                          std::optional<PLOVENMediaMetadata> metadata = std::nullopt) {
    PLOVENAcceptedAttachment attachment;
    attachment.id = UUID::random();
    attachment.displayName = std::move(name);
    attachment.format = format;
    attachment.byteCount = bytes;
    // A SHA-256 in hex has 64 digits. This one is the same for each record, so it cannot tell two
    // files apart.
    attachment.contentSHA256 = std::string(64, 'a');
    attachment.mediaMetadata = metadata;
    // Without media metadata the record counts as text, with one character for every two bytes:
    // 18432 bytes give 9216 characters.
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
    // `shown` stays empty when there is no catalogue or no model in it has a revision. The session
    // then keeps the model that seededSession gave it.
    if (shown) model.localModels().setState(shown->id, LocalModelState::installed);
    using R = PLOVENTurnRole;
    PLOVENSession session = seededSession("Field report review", 9500,
                                          {{R::user, "Which regions reported the most incidents this month?"},
                                           {R::assistant, "The northern and coastal regions reported the most incidents: "
                                                          "41 and 37, together more than half of the month's total."}});
    if (shown) {
        session.selectedModelID = shown->id;
        session.selectedModelRevision = shown->revision;
    }
    std::vector<PLOVENSession> sessions = model.sessions();
    // The session goes in at the front, and the last step of this function relies on that. The
    // calls below name it by id, so it has to be in the model first.
    sessions.insert(sessions.begin(), session);
    model.setSessions(sessions);

    // The session in a window of its own, with the composer the application gives it.
    delegate.showDetachedSession(session.id);
    QQuickWindow* window = delegate.detachedWindow(session.id);
    if (!window) {
        std::fprintf(stderr, "The session window could not be created.\n");
        return false;
    }
    // Looked up once the window is known to exist. at() does not add an entry for an unknown
    // identifier, as operator[] would. The reference is used until the window is closed, and not
    // after.
    WorkspaceWindowState& windowState = *delegate.commandRouter().statesByWindowIdentifier().at(
        WorkspaceWindowCommandRouter::detachedSessionIdentifier(session.id));
    bool ok = render(window, context.folder, "session-composer-empty");

    windowState.appendAttachments({seededAttachment("field-notes.md", PLOVENAttachmentFormat::markdown, 18432),
                                   seededAttachment("survey-results.pdf", PLOVENAttachmentFormat::searchablePDF, 2'400'000)},
                                  session.id);
    windowState.setDraft("Compare the survey results with the field notes and list the three largest differences.",
                         session.id);
    ok &= render(window, context.folder, "session-composer-draft-and-attachments");

    // These go to the model under the session's id, not to the window's state, so closing this
    // window does not remove them.
    model.appendAttachmentRejections(
        {{UUID::random(), "installer.exe", PLOVENAttachmentReason::executableContent,
          "Executable files are not accepted as attachments."},
         {UUID::random(), "holiday.mov", PLOVENAttachmentReason::mediaDecodeFailed,
          "Gemma 4 video input is limited to a decodable track of at most 60 seconds and safe dimensions."}},
        session.id);
    ok &= render(window, context.folder, "session-composer-rejections");

    windowState.setAttachmentNotice("survey-results.pdf was not sent: Managed file no longer matches its recorded SHA-256.");
    ok &= render(window, context.folder, "session-composer-notice");
    // The notice is taken away so that the drop overlay's picture does not carry it.
    windowState.setAttachmentNotice(std::nullopt);

    // The value is null when the property is absent or of another type. The overlay's picture is
    // then left out and ok stays as it was.
    if (auto* composer = window->property("composerViewModel").value<ComposerViewModel*>()) {
        composer->setDroppingAttachments(true);
        ok &= render(window, context.folder, "session-drop-overlay");
        composer->setDroppingAttachments(false);
    }

    // Attach Files where the desktop shows no file dialog: two files of a folder picked with Ctrl+click, at
    // Standard and Extra Large.
    const QTemporaryDir picked;
    // QTemporaryDir deletes the folder and its contents when the function returns, so it outlasts
    // both passes of the loop below.
    QDir(picked.path()).mkdir(QStringLiteral("Photos"));
    for (const char* name : {"field-notes.md", "interview-transcript.txt", "survey-results.pdf", "timeline.csv"}) {
        QFile file(picked.filePath(QString::fromLatin1(name)));
        // Opening for writing creates the file; it stays empty and is closed when `file` goes out
        // of scope.
        file.open(QIODevice::WriteOnly);
    }
    auto& appearance = delegate.appearanceCoordinator();
    for (const PLOVENFontSize size : {PLOVENFontSize::standard, PLOVENFontSize::extraLarge}) {
        appearance.setFontSize(size);
        windowState.setShowsAttachmentImporter(true);
        // Lets the QML react to the importer flag before the dialog is looked up.
        render::settle();
        auto* composerColumn = findItem(window->contentItem(), QStringLiteral("composer-column"));
        QObject* dialog = composerColumn ? composerColumn->property("attachmentDialog").value<QObject*>() : nullptr;
        // Each font size gets its own picture name: "session-attach-files" for Standard,
        // "session-attach-files-extra-large" for the other.
        const std::string name = std::string("session-attach-files") + (size == PLOVENFontSize::standard ? "" : "-extra-large");
        ok &= renderFileChooser(window, dialog, picked.path(), {1, 3}, Qt::ControlModifier, context.folder, name.c_str());
        windowState.setShowsAttachmentImporter(false);
    }
    // The appearance belongs to the delegate, not to this window, so a size left at Extra Large
    // would carry over into later pictures.
    appearance.setFontSize(PLOVENFontSize::standard);

    window->close();
    render::settle();

    // The primary window with one file and one refusal: the transcript keeps most of the window, at the
    // common laptop size and a large screen, at Standard and Extra Large.
    QQuickWindow* workspace = delegate.workspaceWindow();
    const QSize workspaceSize = workspace->size();
    WorkspaceWindowState& primary = delegate.primaryWindowState();
    primary.setSelectedSessionID(session.id);
    // Drops the two refusals from the detached window's pictures. Without this the primary window
    // would have three instead of the one added below.
    model.clearAttachmentRejections(session.id);
    primary.appendAttachments({seededAttachment("field-notes.md", PLOVENAttachmentFormat::markdown, 18432)}, session.id);
    model.appendAttachmentRejections({{UUID::random(), "installer.exe", PLOVENAttachmentReason::executableContent,
                                       "Executable files are not accepted as attachments."}},
                                     session.id);
    // Two font sizes at three window sizes make six pictures, told apart by the size in the name
    // and the suffix.
    for (const PLOVENFontSize size : {PLOVENFontSize::standard, PLOVENFontSize::extraLarge}) {
        appearance.setFontSize(size);
        const std::string suffix = size == PLOVENFontSize::standard ? "" : "-extra-large";
        workspace->resize(1240, 780);
        ok &= render(workspace, context.folder, ("workspace-attachment-and-rejection" + suffix).c_str());
        workspace->resize(1920, 1080);
        ok &= render(workspace, context.folder, ("workspace-attachment-and-rejection-full-screen" + suffix).c_str());
        workspace->resize(900, 600);
        ok &= render(workspace, context.folder, ("workspace-attachment-and-rejection-900x600" + suffix).c_str());
    }
    appearance.setFontSize(PLOVENFontSize::standard);
    workspace->resize(workspaceSize);
    primary.clearAttachments(session.id);
    model.clearAttachmentRejections(session.id);
    // `sessions` is still the local list with the added session first, so skipping one element
    // gives back the list as it was before: n sessions became n + 1, and are n again.
    model.setSessions(std::vector<PLOVENSession>(sessions.begin() + 1, sessions.end()));
    return ok;
}

}  // namespace ploven::render
