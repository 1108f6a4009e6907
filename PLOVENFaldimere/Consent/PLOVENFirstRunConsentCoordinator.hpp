#pragma once

// Owns the stored first-run consent for the run of the application: loads it at creation, stores a
// new record when the user accepts the agreement, and forgets it on factory reset. The one consent
// test of the application is `hasConsent()`. Main thread; the record file is a few hundred bytes.
//
// The file is "<data root>/app.ploven.faldimere/Consent/FirstRunConsent.json". Missing folders are
// created 0700; the file is written atomically through a temporary that is created 0600 before any
// byte is written, so the record is never readable by others, not even for a moment.

// moc cannot read the JSON coding's concepts, and needs nothing of the record.
#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentRecord.hpp"
#endif

#include <QObject>
#include <QtQmlIntegration>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

class PLOVENFirstRunConsentCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's consent coordinator is handed to the views.")
    Q_PROPERTY(bool hasConsent READ hasConsent NOTIFY recordChanged)

public:
    static constexpr std::string_view applicationIdentifier = "app.ploven.faldimere";
    static std::filesystem::path defaultRecordFile();

    // None: the default file.
    explicit PLOVENFirstRunConsentCoordinator(std::optional<std::filesystem::path> recordFile = std::nullopt,
                                              QObject* parent = nullptr);

    const std::filesystem::path& recordFile() const { return recordFile_; }
    // None when no record is stored or it cannot be read.
    const std::optional<PLOVENFirstRunConsentRecord>& record() const { return record_; }
    // A record that covers the required documents at the minimum age.
    bool hasConsent() const;

    // Records and stores acceptance of the required documents now, by the application of this version
    // and build. Afterwards `record()` holds the new record, or none when it could not be stored.
    void recordAcceptance(const std::string& applicationVersion, const std::string& applicationBuild);
    // Deletes the stored record (a missing file is no failure) and forgets it; false when the file
    // could not be removed.
    bool resetForFactoryReset();

signals:
    // Only when the record changes: an equal record notifies nobody.
    void recordChanged();

private:
    void setRecord(std::optional<PLOVENFirstRunConsentRecord> record);

    std::filesystem::path recordFile_;
    std::optional<PLOVENFirstRunConsentRecord> record_;
};

}  // namespace ploven
