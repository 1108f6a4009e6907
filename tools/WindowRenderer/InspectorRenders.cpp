/*
 * Builds a session with one finished request, adds it to the model, selects its reply in the
 * primary window and renders the inspector four times with different sections open. The request's
 * figures and times are fixed, while its two attachments are real files in the managed folder,
 * because the inspector verifies and audits them. Sections opened or closed for one picture stay
 * that way for the next, so the order of the steps decides what each picture shows. At the end the
 * inspector is hidden and the window gets its earlier size back.
 */
#include "tools/WindowRenderer/InspectorRenders.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Inspector/SessionInspectorViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QQuickWindow>

#include <cstdio>
#include <fstream>

namespace ploven::render {

namespace {

// A text attachment of the session whose managed copy holds `bytes`.
PLOVENAcceptedAttachment storedCopy(const UUID& sessionID, const std::string& name, const std::string& bytes) {
    // Size and digest are taken from the same bytes that are written to disk, so record and file
    // agree when the copy is verified. Without a managed folder the record is still returned, but
    // no file is written.
    PLOVENAcceptedAttachment attachment;
    attachment.id = UUID::random();
    attachment.displayName = name;
    attachment.format = PLOVENAttachmentFormat::markdown;
    attachment.byteCount = static_cast<std::int64_t>(bytes.size());
    // Counting bytes as characters holds for plain ASCII, which both texts here are. A text with
    // accented letters would need a real count.
    attachment.extractedCharacterCount = static_cast<std::int64_t>(bytes.size());
    attachment.contentSHA256 = SHA256::hex(bytes);
    if (const auto folder = AttachmentImportService::managedAttachmentsDirectory(sessionID)) {
        const auto target = *folder / attachment.id.uuidString();
        // The attachment's id names its folder, so two copies with the same file name do not
        // collide.
        std::filesystem::create_directories(target);
        // Binary mode keeps line ends as they are; a translated line end would change the size and
        // the digest. The temporary stream is closed at the end of this statement, so the file is
        // complete before anything reads it.
        std::ofstream(target / name, std::ios::binary) << bytes;
    }
    return attachment;
}

// Returns a session of two turns, question and reply, tied together by one request id. Besides
// building the value, it writes the attachments' files.
PLOVENSession completedRequest(const std::string& modelID, const std::string& revision) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = "Ledger audit";
    // 2026-03-02T09:00:00Z, so every render shows the same times.
    const double start = 794134800;
    // The seconds count from the start of 2001 in UTC: 9191 days of 86400 seconds plus nine hours
    // make 794134800.
    session.createdAt = Date::fromSecondsSinceReferenceDate(start);
    session.updatedAt = Date::fromSecondsSinceReferenceDate(start + 600);
    session.isPinned = true;
    // storedCopy puts the files under the session's id, so the id must be set before this line.
    session.attachments = {storedCopy(session.id, "ledger-notes.md", "# Ledger\n\nTravel rose by 18 % in May.\n"),
                           storedCopy(session.id, "receipts.md", "| Line | Amount |\n|---|---:|\n| Travel | 49,700 |\n")};

    const UUID requestID = UUID::random();
    PLOVENRequestSnapshot snapshot = PLOVENRequestSnapshot::directTextNoMemory(
        requestID, Date::fromSecondsSinceReferenceDate(start + 300), modelID, revision,
        "Summarise the three largest changes from last quarter.", 0, std::nullopt);
    snapshot.contextStrategy = PLOVENContextStrategy::summaryPlusRecent;
    snapshot.parameters.effectiveMaxOutputTokens = 2048;
    snapshot.transmittedText = "Summarise the three largest changes from last quarter.\n\n[Attachment: ledger-notes.md]";
    for (const auto& attachment : session.attachments) {
        PLOVENAttachmentReference reference = storedAttachmentReference(attachment);
        reference.transmissionState = "TRANSMITTED";
        snapshot.attachmentReferences.push_back(reference);
    }
    auto& budget = snapshot.budget;
    budget.directPromptCharacters = 56;
    budget.directPromptUTF8Bytes = 56;
    budget.exactPromptTokens = 812;
    // The same limit as effectiveMaxOutputTokens in the snapshot's parameters; change the two
    // together.
    budget.effectiveOutputTokens = 2048;
    budget.validatedModelContextTokens = 32768;
    // The context less the prompt: 32768 - 812 = 31956. The tokens set aside for output are not
    // taken off.
    budget.remainingValidatedContextTokens = 31956;
    budget.runtimeOutputCapTokens = 8192;
    budget.memoryAdmissibleOutputTokens = 4096;
    budget.outputBudgetReasonCodes = {{PLOVENOutputBudgetReasonCode::automaticMaximum, PLOVENOutputBudgetReasonCode::memoryCapApplied}};
    budget.measurementNote = "Characters are extended grapheme clusters; tokens come from the runtime's tokenizer.";
    LocalRequestMemoryCalculation memory;
    memory.availableBytesBeforeReservation = 6442450944;
    // These figures fit each other: 4096 tokens at 98304 bytes each are 402653184 bytes. The 4096
    // is memoryAdmissibleOutputTokens above, and makes 16 steps of 256.
    memory.reservedBytes = 402653184;
    memory.bytesPerTokenUpperBound = 98304;
    memory.allocationStepTokens = 256;
    memory.evidenceID = "kv-upper-bound-v3";
    budget.memoryCalculation = memory;

    PLOVENTurn user;
    user.id = UUID::random();
    user.requestID = requestID;
    user.role = PLOVENTurnRole::user;
    user.text = "Summarise the three largest changes from last quarter.";
    user.modelID = modelID;
    user.modelRevision = revision;
    user.createdAt = Date::fromSecondsSinceReferenceDate(start + 300);
    user.completedAt = user.createdAt;
    user.requestSnapshot = snapshot;

    // Copying the user's turn carries over the request id, model and revision. What differs is
    // replaced below, and the snapshot is removed so that it stays on the user's turn alone.
    PLOVENTurn reply = user;
    reply.id = UUID::random();
    reply.role = PLOVENTurnRole::assistant;
    reply.text = "Travel rose by 18 %, software licences fell by 9 % and contractor costs doubled.";
    reply.requestSnapshot.reset();
    reply.createdAt = Date::fromSecondsSinceReferenceDate(start + 300.2);
    PLOVENGenerationMetrics metrics;
    // The times must keep rising: the reply is created at 300.2 s, generation starts at 300.4, the
    // first chunk comes 0.25 s later and the end is at 303.7.
    metrics.generationStartedAt = Date::fromSecondsSinceReferenceDate(start + 300.4);
    metrics.firstChunkAt = Date::fromSecondsSinceReferenceDate(start + 300.65);
    metrics.lastChunkAt = Date::fromSecondsSinceReferenceDate(start + 303.6);
    metrics.terminalAt = Date::fromSecondsSinceReferenceDate(start + 303.7);
    metrics.streamedChunkCount = 42;
    metrics.streamedUTF8Bytes = 1800;
    metrics.exactGeneratedTokens = 300;
    metrics.promptProcessingSeconds = 0.125;
    // With the 300 tokens above this makes 93.75 tokens a second.
    metrics.generationSeconds = 3.2;
    metrics.runtimeStopReason = RuntimeGenerationStopReason::stop;
    reply.generationMetrics = metrics;
    // Without this the reply would keep the user's completion time, 300 s, which is before its own
    // creation.
    reply.completedAt = metrics.terminalAt;
    session.turns = {user, reply};
    return session;
}

}  // namespace

bool renderInspectorWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    // This pair is used when there is no catalogue or no model in it has a revision. Both values
    // are replaced together, so id and revision belong to the same model.
    std::string modelID = "CM-LOCAL";
    std::string revision = "0000000";
    if (const auto& catalogue = delegate.model().localModels().catalogue()) {
        for (const auto& model : catalogue->models) {
            if (!model.revision) continue;
            modelID = model.id;
            revision = *model.revision;
            break;
        }
    }
    const PLOVENSession session = completedRequest(modelID, revision);
    auto sessions = delegate.model().sessions();
    sessions.push_back(session);
    delegate.model().setSessions(std::move(sessions));

    auto& window = delegate.primaryWindowState();
    window.setSelectedSessionID(session.id);
    // The last turn is the reply. It holds the metrics, while the snapshot is on the user's turn
    // with the same request id.
    window.selectInspectorTurn(session.turns.back().id, session.id);
    window.setInspectorVisible(true);
    QQuickWindow* shown = delegate.workspaceWindow();
    const QSize earlierSize = shown ? shown->size() : QSize();
    // Tall enough for the request's sections, wide enough for the transcript beside them.
    if (shown) shown->resize(1240, 900);
    settle();

    // The panel's view model: open the sections a reviewer checks first and verify the copies.
    auto* workspace = shown ? qvariant_cast<WorkspaceViewModel*>(shown->property("viewModel")) : nullptr;
    // A missing window gives a null workspace and so a null inspector. The check below therefore
    // covers all three, and `shown` can be used freely after it.
    auto* inspector = workspace ? qobject_cast<SessionInspectorViewModel*>(workspace->sessionView()->inspector()) : nullptr;
    if (!inspector) {
        std::fprintf(stderr, "The workspace window has no inspector.\n");
        return false;
    }
    bool ok = render(shown, context.folder, "inspector-completed-request");

    using Section = SessionInspectorViewModel::Section;
    // Closing these three makes room for the performance section, which is not opened here but
    // left as it stands.
    for (const auto section : {Section::SelectedRequest, Section::ContextSent, Section::Model}) inspector->setSectionExpanded(section, false);
    ok &= render(shown, context.folder, "inspector-performance-and-memory");

    inspector->setSectionExpanded(Section::PerformanceAndMemory, false);
    inspector->setSectionExpanded(Section::StoredAttachments, true);
    inspector->verifyStoredAttachments();
    // Verification goes on after the call returns. The button becoming enabled again marks its
    // end, and the audit starts after that.
    spinUntil([&] { return inspector->isVerifyEnabled(); });
    inspector->auditAttachmentStorage();
    inspector->setSectionExpanded(Section::AttachmentStorageAudit, true);
    // Waits for the audit to finish, so that the picture shows its result and not a run in
    // progress.
    spinUntil([&] { return !inspector->isAuditing(); });
    ok &= render(shown, context.folder, "inspector-stored-attachments");

    // Closed to give the panel's height to the three sections opened next.
    for (const auto section : {Section::StoredAttachments, Section::AttachmentStorageAudit}) {
        inspector->setSectionExpanded(section, false);
    }
    for (const auto section : {Section::GenerationLifecycle, Section::Attachments, Section::ErrorsAndRecovery}) {
        inspector->setSectionExpanded(section, true);
    }
    ok &= render(shown, context.folder, "inspector-lifecycle-and-errors");
    window.setInspectorVisible(false);
    shown->resize(earlierSize);
    return ok;
}

}  // namespace ploven::render
