#pragma once

// The Reader page over the read-aloud service: the installed voice, rate, pitch and volume (each
// stored by the service as it is set), the test phrase, the reset, and the saved voice profiles with
// apply, rename, delete and saving the current settings, one row each, with the notice of the last
// profile action and the profile-name dialog. The page is unavailable when the build's features
// disable the reader. Main thread.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#include "PLOVENFaldimere/Settings/ReaderSettingsPresentation.hpp"
#endif

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class ReaderService;

// The saved profiles as the Reader page lists them, sorted by name.
class ReaderVoiceProfileListModel final : public RowReconciliation<QAbstractListModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Reader page.")

public:
    enum Role {
        // The upper-case UUID text.
        ProfileIDRole = Qt::UserRole + 1,
        NameRole,
        // The voice, rate, pitch and volume equal the current settings.
        IsCurrentRole,
        VoiceDescriptionRole,
        // The profile's voice is not installed.
        VoiceMissingRole,
        ValuesTextRole,
    };
    Q_ENUM(Role)

    explicit ReaderVoiceProfileListModel(ReaderService& reader, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void refresh();

private:
    struct Row {
        UUID id;
        std::string name;
        bool isCurrent = false;
        std::string voiceDescription;
        bool voiceMissing = false;
        std::string valuesText;
        friend bool operator==(const Row&, const Row&) = default;
    };

    ReaderService& reader_;
    std::vector<Row> rows_;
};

class ReaderSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window.")
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(QString unavailableText READ unavailableText CONSTANT)
    // Each {title, identifier, isHeader}.
    Q_PROPERTY(QVariantList voiceOptions READ voiceOptions NOTIFY voicesChanged)
    Q_PROPERTY(bool hasVoices READ hasVoices NOTIFY voicesChanged)
    Q_PROPERTY(QString selectedVoiceIdentifier READ selectedVoiceIdentifier WRITE setSelectedVoiceIdentifier NOTIFY voiceChanged)
    // The voice in use, {title, value} each; empty without any voice.
    Q_PROPERTY(QVariantList voiceRows READ voiceRows NOTIFY voiceChanged)
    Q_PROPERTY(QString voiceStatus READ voiceStatus NOTIFY voiceChanged)
    Q_PROPERTY(bool voiceStatusWarns READ voiceStatusWarns NOTIFY voiceChanged)
    Q_PROPERTY(bool canSaveProfile READ canSaveProfile NOTIFY voiceChanged)
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY playbackChanged)
    Q_PROPERTY(double pitch READ pitch WRITE setPitch NOTIFY playbackChanged)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY playbackChanged)
    Q_PROPERTY(QString rateText READ rateText NOTIFY playbackChanged)
    Q_PROPERTY(QString pitchText READ pitchText NOTIFY playbackChanged)
    Q_PROPERTY(QString volumeText READ volumeText NOTIFY playbackChanged)
    // "Stop Test" is enabled while a test phrase is spoken.
    Q_PROPERTY(bool isTestSpeaking READ isTestSpeaking NOTIFY activityChanged)
    // "Speaking 1 of 1" and the like while the test phrase is read; else empty.
    Q_PROPERTY(QString testProgress READ testProgress NOTIFY activityChanged)
    // Why the test phrase could not be heard; empty otherwise.
    Q_PROPERTY(QString testIssue READ testIssue NOTIFY activityChanged)
    Q_PROPERTY(ploven::ReaderVoiceProfileListModel* profiles READ profiles CONSTANT)
    Q_PROPERTY(int profileCount READ profileCount NOTIFY profilesChanged)
    Q_PROPERTY(QString savedCountText READ savedCountText NOTIFY profilesChanged)
    Q_PROPERTY(QString storageWarning READ storageWarning NOTIFY profilesChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool isEditorOpen READ isEditorOpen NOTIFY editorChanged)
    Q_PROPERTY(QString editorTitle READ editorTitle NOTIFY editorChanged)
    Q_PROPERTY(QString editorConfirmTitle READ editorConfirmTitle NOTIFY editorChanged)
    Q_PROPERTY(QString nameDraft READ nameDraft WRITE setNameDraft NOTIFY nameDraftChanged)
    Q_PROPERTY(bool canConfirmEditor READ canConfirmEditor NOTIFY nameDraftChanged)

public:
    static constexpr std::string_view policyDisabledText = "The active build feature policy has disabled the Local Reader.";

    // `unavailableText`: why the build's features keep the reader off; absent when it may run.
    ReaderSettingsModel(ReaderService& reader, std::optional<std::string> unavailableText, QObject* parent = nullptr);

    bool isAvailable() const { return !unavailableText_; }
    QString unavailableText() const { return QString::fromStdString(unavailableText_.value_or("")); }
    QVariantList voiceOptions() const;
    bool hasVoices() const;
    QString selectedVoiceIdentifier() const;
    void setSelectedVoiceIdentifier(const QString& identifier);
    QVariantList voiceRows() const;
    QString voiceStatus() const;
    bool voiceStatusWarns() const;
    bool canSaveProfile() const;
    double rate() const;
    void setRate(double rate);
    double pitch() const;
    void setPitch(double pitch);
    double volume() const;
    void setVolume(double volume);
    QString rateText() const;
    QString pitchText() const;
    QString volumeText() const;
    bool isTestSpeaking() const;
    QString testProgress() const;
    QString testIssue() const;
    ReaderVoiceProfileListModel* profiles() const { return profiles_; }
    int profileCount() const;
    QString savedCountText() const;
    QString storageWarning() const;
    QString notice() const;
    bool isEditorOpen() const { return editor_.has_value(); }
    const std::optional<ReaderVoiceProfileEditor>& editor() const { return editor_; }
    QString editorTitle() const;
    QString editorConfirmTitle() const;
    QString nameDraft() const { return nameDraft_; }
    void setNameDraft(const QString& draft);
    bool canConfirmEditor() const;

    Q_INVOKABLE void testVoice();
    Q_INVOKABLE void stopTest();
    // Recommended voice and default numbers; the profiles stay.
    Q_INVOKABLE void resetReader();
    Q_INVOKABLE void beginSavingProfile();
    Q_INVOKABLE void beginRenamingProfile(const QString& id);
    Q_INVOKABLE void applyProfile(const QString& id);
    Q_INVOKABLE void deleteProfile(const QString& id);
    // The dialog's confirm button: saves or renames; the dialog closes either way.
    Q_INVOKABLE void commitEditor();
    Q_INVOKABLE void closeEditor();
    // The page went away: a test phrase stops, a message being read goes on.
    Q_INVOKABLE void pageHidden();

signals:
    void voicesChanged();
    void voiceChanged();
    void playbackChanged();
    void activityChanged();
    void profilesChanged();
    void noticeChanged();
    void editorChanged();
    void nameDraftChanged();

private:
    std::optional<std::string> profileName(const UUID& id) const;
    void setNotice(std::string notice);
    void setEditor(std::optional<ReaderVoiceProfileEditor> editor);

    ReaderService& reader_;
    std::optional<std::string> unavailableText_;
    ReaderVoiceProfileListModel* profiles_;
    std::optional<ReaderVoiceProfileEditor> editor_;
    QString nameDraft_;
    std::optional<std::string> notice_;
};

}  // namespace ploven
