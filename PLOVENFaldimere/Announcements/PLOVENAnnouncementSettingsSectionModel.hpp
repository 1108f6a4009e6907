#pragma once

// The "News & Announcements" card of the settings window: the automatic-checks toggle (the
// coordinator's setting), Check Now, Clear Media Cache, the last successful check and the result line of
// the card's last action, which is the card's only state.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementCoordinator.hpp"
#endif

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include <memory>
#include <optional>

namespace ploven {

class PLOVENAnnouncementSettingsSectionModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window makes the section over its coordinator.")
    Q_PROPERTY(ploven::PLOVENAnnouncementCoordinator* coordinator READ coordinator CONSTANT)
    Q_PROPERTY(bool hasOutcome READ hasOutcome NOTIFY outcomeTextChanged)
    Q_PROPERTY(QString outcomeText READ outcomeTextValue NOTIFY outcomeTextChanged)

public:
    explicit PLOVENAnnouncementSettingsSectionModel(PLOVENAnnouncementCoordinator& coordinator, QObject* parent = nullptr);

    // The result line of an outcome: "2 new announcements received.", "Not checked: ….", ...
    static QString describe(const PLOVENAnnouncementCoordinator::CheckOutcome& outcome);

    PLOVENAnnouncementCoordinator* coordinator() const { return coordinator_; }
    const std::optional<QString>& outcomeText() const { return outcomeText_; }
    bool hasOutcome() const { return outcomeText_.has_value(); }
    QString outcomeTextValue() const { return outcomeText_.value_or(QString()); }

    // Runs a manual check; its result replaces the line when it ends (the earlier line stays meanwhile).
    Q_INVOKABLE void checkNow();
    // Removes the downloaded media; the line says whether that worked. History and feed stay.
    Q_INVOKABLE void clearMediaCache();

signals:
    void outcomeTextChanged();

private:
    void setOutcomeText(QString text);

    QPointer<PLOVENAnnouncementCoordinator> coordinator_;
    std::optional<QString> outcomeText_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ploven
