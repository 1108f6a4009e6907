/*
 * Runs one session export at a time and holds the state shown for it. exportSession() checks the
 * request and copies what the export reads, then a coroutine hands the work to awaitBlockingWork()
 * and passes the outcome to finish(). The running flag, notice and exported folder change
 * together, with stateChanged() emitted once they are all set. While the flag is up, new exports
 * and dismissals are ignored.
 */
#include "PLOVENFaldimere/SessionView/SessionExportViewModel.hpp"

#include "PLOVENFaldimere/DesktopSession/FileManagerReveal.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/DialogFolder.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/SessionView/SessionExportPDFWriter.hpp"
#include "PLOVENFaldimere/SessionView/SessionHeaderPresentation.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

#include <exception>

namespace ploven {

namespace {

// The directory is set only on success; the notice is filled either way, with the success text or
// the error.
struct ExportOutcome {
    std::optional<std::filesystem::path> directory;
    std::string notice;
};

// Value copies of everything the export reads, taken on the GUI thread when it starts.
struct ExportInput {
    PLOVENSessionExportService service;
    PLOVENSession session;
    PLOVENSessionExportRequest request;
    std::optional<CuratedModelCatalogue> catalogue;
    std::optional<std::string> projectName;
};

// Both parameters are taken by value because the coroutine keeps using them after it suspends;
// references to the caller's objects could dangle by then.
QCoro::Task<void> runExport(ExportInput input, std::function<void(ExportOutcome)> apply) {
    auto work = [input = std::move(input)]() -> ExportOutcome {
        // A std::exception becomes an ordinary outcome, so apply still runs. If it escaped,
        // finish() would not be reached and isExporting_ would stay true, blocking every later
        // export.
        try {
            const PLOVENSessionExportResult result =
                input.service.exportSession(input.session, input.request.parentDirectory, input.catalogue, input.projectName,
                                            input.request.formats, Date::now());
            return {result.exportDirectory, SessionExportViewModel::successNotice(result)};
        } catch (const std::exception& error) {
            return {std::nullopt, std::string("Export failed: ") + error.what()};
        }
    };
    ExportOutcome outcome = co_await awaitBlockingWork(std::move(work));
    apply(std::move(outcome));
}

}  // namespace

SessionExportViewModel::SessionExportViewModel(WorkspaceModel& workspace, QObject* parent)
    : QObject(parent), workspace_(workspace), reveal_(revealInFileManager) {
    // Set before any export starts, since each export works on its own copy of service_.
    service_.pdfWriter = writeSessionExportPDF;
}

QString SessionExportViewModel::sessionID() const { return toQString(sessionID_); }

// Without a usable id, sessionID_ is empty and exportSession() returns at once.
void SessionExportViewModel::setSessionID(const QString& sessionID) {
    const std::optional<UUID> id = uuidFromQString(sessionID);
    if (id == sessionID_) return;
    sessionID_ = id;
    emit sessionIDChanged();
}

QString SessionExportViewModel::notice() const { return toQString(notice_); }

QString SessionExportViewModel::noticeIcon() const {
    return isExporting_ ? QStringLiteral("arrow-circlepath") : QStringLiteral("checkmark-circle");
}

QString SessionExportViewModel::exportedDirectory() const {
    return exportedDirectory_ ? QString::fromStdString(exportedDirectory_->string()) : QString();
}

// One unknown name rejects the whole list, and so does an empty list; duplicates collapse. For
// example, "pdf", "markdown", "pdf" gives two formats, while "pdf", "docx" gives nullopt.
std::optional<std::set<PLOVENSessionExportFormat>> SessionExportViewModel::formatsOf(const QStringList& formats) {
    std::set<PLOVENSessionExportFormat> result;
    for (const QString& format : formats) {
        if (format == QLatin1String("markdown")) {
            result.insert(PLOVENSessionExportFormat::markdown);
        } else if (format == QLatin1String("html")) {
            result.insert(PLOVENSessionExportFormat::html);
        } else if (format == QLatin1String("pdf")) {
            result.insert(PLOVENSessionExportFormat::pdf);
        } else {
            return std::nullopt;
        }
    }
    if (result.empty()) return std::nullopt;
    return result;
}

// The names follow the set's order, not the order in which the formats were picked.
std::string SessionExportViewModel::folderChooserMessage(const std::set<PLOVENSessionExportFormat>& formats) {
    if (formats.empty()) return {};
    std::string names;
    for (const PLOVENSessionExportFormat format : formats) {
        if (!names.empty()) names += ", ";
        names += displayName(format);
    }
    return "PLOVEN will create a portable Session folder with " + names +
           ", a verified manifest, schema, and available attachments.";
}

QString SessionExportViewModel::folderChooserMessage(const QStringList& formats) const {
    const auto chosen = formatsOf(formats);
    return chosen ? QString::fromStdString(folderChooserMessage(*chosen)) : QString();
}

// Called inside the blocking work, so it must use only its argument and no model state. With 1
// copied and 2 unavailable attachments, the text after the folder reads ", with 1 attachment. 2
// attachments were listed but unavailable; the manifest names them."
std::string SessionExportViewModel::successNotice(const PLOVENSessionExportResult& result) {
    const auto attachments = [](int count) {
        return std::to_string(count) + (count == 1 ? " attachment" : " attachments");
    };
    // The whole Session went out; the attachments are only part of it.
    std::string notice = "Exported the Session to " + result.exportDirectory.string();
    if (result.copiedAttachmentCount > 0) notice += ", with " + attachments(result.copiedAttachmentCount);
    notice += ".";
    if (result.unavailableAttachmentCount > 0) {
        notice += " " + attachments(result.unavailableAttachmentCount) +
                  (result.unavailableAttachmentCount == 1 ? " was" : " were") +
                  " listed but unavailable; the manifest names " + (result.unavailableAttachmentCount == 1 ? "it." : "them.");
    }
    return notice;
}

QUrl SessionExportViewModel::dialogFolder() const { return dialogStartFolder(DialogPurpose::exports); }

// A refused request returns without a signal or a new notice.
void SessionExportViewModel::exportSession(const QUrl& parentFolder, const QStringList& formats) {
    if (isExporting_ || !sessionID_ || !parentFolder.isLocalFile()) return;
    // Comes before the format and session checks, so the folder is remembered even when one of
    // those refuses the export.
    rememberDialogFolder(DialogPurpose::exports, parentFolder);
    const auto chosenFormats = formatsOf(formats);
    std::optional<PLOVENSession> session = workspace_.session(sessionID_);
    if (!chosenFormats || !session) return;
    // Value copies now: later changes of the session are not part of this export.
    PLOVENSessionExportRequest request{std::filesystem::path(parentFolder.toLocalFile().toStdString()), *chosenFormats};
    // Must be read before the session is moved into the input below, as must the title used in the
    // notice.
    std::optional<std::string> projectName = SessionHeaderPresentation::sessionProjectName(*session, workspace_.projects());
    // Raised before the task starts, so a second call is turned away by the first check. Clearing
    // the old folder also keeps revealExportedDirectory() from opening the previous export
    // meanwhile.
    isExporting_ = true;
    exportedDirectory_.reset();
    notice_ = "Exporting " + session->title + "\u2026";
    emit stateChanged();
    // The model may be destroyed while the export runs. The pointer then becomes null and the
    // outcome is dropped, though nothing here stops the work itself.
    QPointer<SessionExportViewModel> self(this);
    ExportInput input{service_, std::move(*session), std::move(request), workspace_.localModels().catalogue(),
                      std::move(projectName)};
    // Mutable because the input is moved out when the task is created, so this callable is good
    // for one call only.
    AsyncTask::start([self, input = std::move(input)]() mutable {
        return runExport(std::move(input), [self](ExportOutcome outcome) {
            if (self) self->finish(std::move(outcome.directory), std::move(outcome.notice));
        });
    });
}

void SessionExportViewModel::finish(std::optional<std::filesystem::path> directory, std::string notice) {
    exportedDirectory_ = std::move(directory);
    notice_ = std::move(notice);
    // Lowered before the signals, so a handler of either one can already dismiss the notice or
    // start another export.
    isExporting_ = false;
    emit stateChanged();
    emit exportFinished();
}

void SessionExportViewModel::dismiss() {
    // A running export keeps its progress notice, and with nothing to clear no signal is sent.
    if (isExporting_ || (!notice_ && !exportedDirectory_)) return;
    notice_.reset();
    exportedDirectory_.reset();
    emit stateChanged();
}

void SessionExportViewModel::revealExportedDirectory() {
    // Does nothing after a failed or dismissed export, as no folder is held then.
    if (exportedDirectory_ && reveal_) reveal_(*exportedDirectory_);
}

}  // namespace ploven
