#pragma once

// The Companion page over the companion's preferences and desktop state: the preview's outfit with
// its one-shot wave for Tannenbaum, showing and hiding the desktop companion, the sidebar companion,
// the desktop size and animation, the notes that follow the desktop's reduce-motion setting, the
// companion's own model, the voice card (which Reader profile the companion speaks with) and its voice
// input. Every value is stored by its owner
// as it is set. Main thread.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Settings/CompanionSettingsPresentation.hpp"
#endif

#include "PLOVENFaldimere/CompanionControls/CompanionModelPickerModel.hpp"
#include "PLOVENFaldimere/Speech/CompanionVoiceInputSettingsModel.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

#include <optional>

namespace ploven {

class CompanionDesktopState;
class PLOVENAppearanceCoordinator;
class ReaderService;
class WorkspaceModel;

// The voice card: the companion's choice among the saved Reader profiles, or the Reader settings.
class CompanionVoiceSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Companion page.")
    // Each {title, id ("" follows the Reader settings), enabled}.
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(bool pickerEnabled READ pickerEnabled CONSTANT)
    // The reason readings use the Reader settings instead of the choice; empty when it can be used.
    Q_PROPERTY(QString issue READ issue NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    // Shown only while no profile is saved.
    Q_PROPERTY(QString noProfilesNote READ noProfilesNote NOTIFY changed)
    Q_PROPERTY(QString readerUnavailableNote READ readerUnavailableNote CONSTANT)

public:
    CompanionVoiceSettingsModel(ReaderService& reader, CompanionPreferences& preferences, CompanionCharacter character,
                                bool readerEnabled, QObject* parent = nullptr);

    QVariantList options() const;
    int selectedIndex() const;
    bool pickerEnabled() const { return readerEnabled_; }
    QString issue() const;
    QString explanation() const;
    QString noProfilesNote() const;
    QString readerUnavailableNote() const;

    // `id` is a profile's UUID text, or empty to follow the Reader settings; a disabled item is refused.
    Q_INVOKABLE void choose(const QString& id);
    // "Manage Voice Profiles".
    Q_INVOKABLE void manageProfiles() { emit manageProfilesRequested(); }

signals:
    void changed();
    void manageProfilesRequested();

private:
    std::vector<CompanionVoiceProfileOption> currentOptions() const;

    ReaderService& reader_;
    CompanionPreferences& preferences_;
    CompanionCharacter character_;
    bool readerEnabled_;
};

class CompanionSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window.")
    // Raw values: "original", "giftWrap", "tannenbaum".
    Q_PROPERTY(QString outfit READ outfit WRITE setOutfit NOTIFY configurationChanged)
    // Each {value, title}, in the pickers' order.
    Q_PROPERTY(QVariantList outfitOptions READ outfitOptions CONSTANT)
    Q_PROPERTY(QVariantList sizeOptions READ sizeOptions CONSTANT)
    // "compact", "standard", "large".
    Q_PROPERTY(QString size READ size WRITE setSize NOTIFY configurationChanged)
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY configurationChanged)
    Q_PROPERTY(bool showsSidebarCompanion READ showsSidebarCompanion WRITE setShowsSidebarCompanion NOTIFY sidebarChanged)
    // The preview's pending wave: its id, empty for none.
    Q_PROPERTY(QString greetingID READ greetingID NOTIFY greetingChanged)
    Q_PROPERTY(bool isShown READ isShown NOTIFY shownChanged)
    Q_PROPERTY(QString showButtonTitle READ showButtonTitle NOTIFY shownChanged)
    Q_PROPERTY(bool showButtonEnabled READ showButtonEnabled NOTIFY shownChanged)
    Q_PROPERTY(bool isSessionHistoryLoading READ isSessionHistoryLoading NOTIFY shownChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    // The current outfit's artwork failed to load: why; else empty.
    Q_PROPERTY(QString artworkError READ artworkError NOTIFY configurationChanged)
    Q_PROPERTY(ploven::CompanionVoiceSettingsModel* voice READ voice CONSTANT)
    Q_PROPERTY(ploven::CompanionModelPickerModel* modelPicker READ modelPicker CONSTANT)
    Q_PROPERTY(ploven::CompanionVoiceInputSettingsModel* voiceInput READ voiceInput CONSTANT)

public:
    struct Services {
        CompanionPreferences* preferences = nullptr;
        CompanionDesktopState* desktop = nullptr;
        WorkspaceModel* workspace = nullptr;
        ReaderService* reader = nullptr;
        // Carries the desktop's reduce-motion setting; none: motion is never reduced.
        PLOVENAppearanceCoordinator* appearance = nullptr;
    };

    // Every service but the appearance is required.
    explicit CompanionSettingsModel(Services services, QObject* parent = nullptr);

    QString outfit() const;
    void setOutfit(const QString& raw);
    QVariantList outfitOptions() const;
    QVariantList sizeOptions() const;
    QString size() const;
    void setSize(const QString& raw);
    bool animationsEnabled() const;
    void setAnimationsEnabled(bool enabled);
    bool showsSidebarCompanion() const;
    void setShowsSidebarCompanion(bool shows);
    QString greetingID() const;
    bool isShown() const;
    QString showButtonTitle() const;
    bool showButtonEnabled() const;
    bool isSessionHistoryLoading() const;
    bool reduceMotion() const;
    QString artworkError() const;
    CompanionVoiceSettingsModel* voice() const { return voice_; }
    CompanionModelPickerModel* modelPicker() const { return modelPicker_; }
    CompanionVoiceInputSettingsModel* voiceInput() const { return voiceInput_; }

    // Hides the companion, or shows it in its conversation when one can be had.
    Q_INVOKABLE void toggleShown();
    // The preview left the screen: a pending wave is dropped.
    Q_INVOKABLE void previewHidden();

signals:
    void configurationChanged();
    void sidebarChanged();
    void greetingChanged();
    void shownChanged();
    void reduceMotionChanged();
    // The voice card asks for the Reader page.
    void manageVoiceProfilesRequested();

private:
    void setGreeting(std::optional<UUID> greeting);

    Services services_;
    CompanionVoiceSettingsModel* voice_;
    CompanionModelPickerModel* modelPicker_;
    CompanionVoiceInputSettingsModel* voiceInput_;
    std::optional<UUID> greeting_;
    CompanionPlovenOutfit shownOutfit_;
};

}  // namespace ploven
