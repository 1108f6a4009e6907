#pragma once

// The setup assistant's progress for the whole run of the application: loaded from the defaults
// store at construction (the earlier stored form is migrated and written back at once), written after
// every change. One per run; main thread.

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupPersistentState.hpp"

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <memory>

namespace ploven {

class PLOVENSetupAssistantCoordinator final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one coordinator of its run.")
    Q_PROPERTY(bool isCompleted READ isCompleted NOTIFY stateChanged)
    Q_PROPERTY(bool suppressesAutomaticPresentation READ suppressesAutomaticPresentation NOTIFY stateChanged)
    Q_PROPERTY(QString lastStep READ lastStepText NOTIFY stateChanged)

public:
    explicit PLOVENSetupAssistantCoordinator(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

    const PLOVENSetupPersistentState& state() const { return state_; }
    // Does not write the store; an equal value notifies nobody.
    void setState(const PLOVENSetupPersistentState& state);
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

    void persist();
    void visit(PLOVENSetupStep step);
    // Persists on every call, also when setup was complete already.
    void complete();
    Q_INVOKABLE void setSuppressesAutomaticPresentation(bool suppresses);

    bool isCompleted() const { return state_.isCompleted; }
    bool suppressesAutomaticPresentation() const { return state_.suppressesAutomaticPresentation; }
    QString lastStepText() const;

signals:
    void stateChanged();

private:
    std::shared_ptr<UserDefaults> defaults_;
    PLOVENSetupPersistentState state_;
};

}  // namespace ploven
