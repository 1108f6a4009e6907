#pragma once

// Help ▸ "Export Redacted Diagnostics…" after the folder chooser: writes the redacted bundle off the
// GUI thread and holds the alert that reports it, with the bundle to reveal on success. One export
// at a time.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENFaldimere/Export/PLOVENDiagnosticBundleService.hpp"
#endif

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ploven {

// The alert an export ends with.
struct RedactedDiagnosticsExportAlert {
    std::string title;
    std::string message;
    // The bundle folder, offered to be shown in the file manager; none after a failure.
    std::optional<std::filesystem::path> revealLocation;

    static RedactedDiagnosticsExportAlert success(const PLOVENDiagnosticBundleResult& result);
    static RedactedDiagnosticsExportAlert failure(const std::string& description);
    bool operator==(const RedactedDiagnosticsExportAlert&) const = default;
};

class RedactedDiagnosticsExportModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application object.")
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY stateChanged)
    Q_PROPERTY(bool isAlertPresented READ isAlertPresented NOTIFY stateChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY stateChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY stateChanged)
    Q_PROPERTY(bool canReveal READ canReveal NOTIFY stateChanged)

public:
    using Reveal = std::function<void(const std::filesystem::path&)>;
    using Clock = std::function<Date()>;

    explicit RedactedDiagnosticsExportModel(QObject* parent = nullptr);

    bool isExporting() const { return isExporting_; }
    bool isAlertPresented() const { return alert_.has_value(); }
    QString alertTitle() const;
    QString alertMessage() const;
    bool canReveal() const { return alert_ && alert_->revealLocation; }
    // Where the folder chooser opens: the folder last exported to, else home (never the process's
    // working folder).
    Q_INVOKABLE QUrl dialogFolder() const;

    // Tests give their own clock, metadata and reveal action.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setMetadata(std::optional<PLOVENDiagnosticMetadata> metadata) { metadata_ = std::move(metadata); }
    void setReveal(Reveal reveal) { reveal_ = std::move(reveal); }

    // With the folder the user chose (a local file URL); ignored while an export runs.
    Q_INVOKABLE void exportTo(const QUrl& folder);
    // The alert's first button on success: shows the bundle, then closes the alert.
    Q_INVOKABLE void reveal();
    Q_INVOKABLE void dismiss();

signals:
    void stateChanged();
    void exportFinished();

private:
    void finish(RedactedDiagnosticsExportAlert alert);

    Clock clock_;
    std::optional<PLOVENDiagnosticMetadata> metadata_;
    Reveal reveal_;
    bool isExporting_ = false;
    std::optional<RedactedDiagnosticsExportAlert> alert_;
};

}  // namespace ploven
