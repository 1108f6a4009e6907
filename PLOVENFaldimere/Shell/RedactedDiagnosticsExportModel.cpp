/*
 * Runs one diagnostics export from the chosen folder to the alert that reports it. exportTo marks
 * the model busy and starts a coroutine, which does the blocking work elsewhere and hands its
 * outcome to finish; reveal and dismiss then close the alert. QML follows all of this through
 * stateChanged, with exportFinished sent once per completed run.
 */
#include "PLOVENFaldimere/Shell/RedactedDiagnosticsExportModel.hpp"

#include "PLOVENFaldimere/DesktopSession/FileManagerReveal.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/DialogFolder.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"

#include <QPointer>

#include <exception>

namespace ploven {

namespace {

// The parameters are taken by value because the coroutine outlives its caller's statement;
// references could dangle once it suspends.
QCoro::Task<void> runExport(std::filesystem::path folder, Date generatedAt, std::optional<PLOVENDiagnosticMetadata> metadata,
                            std::function<void(RedactedDiagnosticsExportAlert)> apply) {
    auto work = [folder = std::move(folder), generatedAt, metadata = std::move(metadata)] {
        try {
            return RedactedDiagnosticsExportAlert::success(
                PLOVENDiagnosticBundleService{}.exportBundle(folder, generatedAt, metadata));
        } catch (const std::exception& error) {
            // A standard exception becomes a failure alert here, so the awaiting side receives an
            // alert either way and finish can clear the busy flag.
            return RedactedDiagnosticsExportAlert::failure(error.what());
        }
    };
    apply(co_await awaitBlockingWork(std::move(work)));
}

}  // namespace

RedactedDiagnosticsExportAlert RedactedDiagnosticsExportAlert::success(const PLOVENDiagnosticBundleResult& result) {
    return {"Redacted Diagnostics Exported",
            "No Session content, prompts, attachments, credentials, absolute paths, or raw memory were included.\n\n" +
                result.bundleDirectory.string(),
            result.bundleDirectory};
}

RedactedDiagnosticsExportAlert RedactedDiagnosticsExportAlert::failure(const std::string& description) {
    // Without a location canReveal is false, so a failure offers no folder to show.
    return {"Diagnostic Export Failed", description, std::nullopt};
}

RedactedDiagnosticsExportModel::RedactedDiagnosticsExportModel(QObject* parent)
    : QObject(parent), clock_(Date::now), reveal_(revealInFileManager) {}

QString RedactedDiagnosticsExportModel::alertTitle() const {
    return alert_ ? QString::fromStdString(alert_->title) : QString();
}

QString RedactedDiagnosticsExportModel::alertMessage() const {
    return alert_ ? QString::fromStdString(alert_->message) : QString();
}

QUrl RedactedDiagnosticsExportModel::dialogFolder() const { return dialogStartFolder(DialogPurpose::exports); }

void RedactedDiagnosticsExportModel::exportTo(const QUrl& folder) {
    // A second call during a run and a URL that is not a local file both return before any state
    // changes.
    if (isExporting_ || !folder.isLocalFile()) return;
    rememberDialogFolder(DialogPurpose::exports, folder);
    isExporting_ = true;
    // The previous alert goes before the signal, so a single stateChanged reports both the busy
    // state and the closed alert.
    alert_.reset();
    emit stateChanged();
    // The export may outlast the model. The guarded pointer turns null when the model is
    // destroyed, and the result is then dropped.
    QPointer<RedactedDiagnosticsExportModel> self(this);
    std::filesystem::path path(folder.toLocalFile().toStdString());
    // The clock is read and the metadata copied now, so later setter calls do not affect a running
    // export. The lambda is mutable so that its captures can be moved out.
    AsyncTask::start([self, path = std::move(path), generatedAt = clock_(), metadata = metadata_]() mutable {
        return runExport(std::move(path), generatedAt, std::move(metadata), [self](RedactedDiagnosticsExportAlert alert) {
            if (self) self->finish(std::move(alert));
        });
    });
}

void RedactedDiagnosticsExportModel::finish(RedactedDiagnosticsExportAlert alert) {
    // The flag is cleared before the signals, so a slot that reacts to them can start the next
    // export.
    isExporting_ = false;
    alert_ = std::move(alert);
    emit stateChanged();
    emit exportFinished();
}

void RedactedDiagnosticsExportModel::reveal() {
    if (alert_ && alert_->revealLocation && reveal_) reveal_(*alert_->revealLocation);
    dismiss();
}

void RedactedDiagnosticsExportModel::dismiss() {
    // With no alert open nothing changes, so no signal is sent.
    if (!alert_) return;
    alert_.reset();
    emit stateChanged();
}

}  // namespace ploven
