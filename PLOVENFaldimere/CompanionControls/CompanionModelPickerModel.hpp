#pragma once

// A companion character's model picker over the workspace model: the installed, enabled Local models
// for its conversations, why the chosen one cannot be used, and why the choice may not change now
// (a call, a response or attachments under way). A choice goes to the workspace, which refuses what
// may not be done; the picker follows the stored choice. When the models on offer or the preferred
// session model change, and when the picker is first shown, the companion's conversation is moved to
// the chosen model, so that a model that becomes usable takes effect without another choice. Main
// thread.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/CompanionControls/CompanionModelPickerPresentation.hpp"
#endif

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

namespace ploven {

class CompanionDesktopState;
class WorkspaceModel;

class CompanionModelPickerModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for a character by the view that shows it.")
    // Each {title, selectable}.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    // Why the chosen model cannot be used; empty when it can.
    Q_PROPERTY(QString issue READ issue NOTIFY changed)
    // Why the choice may not change now; empty when it may (the menu is then enabled).
    Q_PROPERTY(QString busyReason READ busyReason NOTIFY changed)
    // The menu's tooltip.
    Q_PROPERTY(QString help READ help CONSTANT)

public:
    CompanionModelPickerModel(WorkspaceModel& workspace, CompanionDesktopState& state, CompanionCharacter character,
                              QObject* parent = nullptr);

    QVariantList items() const;
    int selectedIndex() const;
    QString issue() const;
    QString busyReason() const;
    QString help() const;

    // Answers whether the workspace took the item's choice ("Choose a model" clears it).
    Q_INVOKABLE bool choose(int index);
    // The view came on screen.
    Q_INVOKABLE void shown();

signals:
    void changed();

private:
    std::optional<CompanionModelChoice> choice() const;
    std::vector<CompanionModelPickerItem> currentItems() const;
    // Applies the choice when the options or the preferred session model differ from those last seen.
    void modelsChanged();

    WorkspaceModel& workspace_;
    CompanionDesktopState& state_;
    CompanionCharacter character_;
    std::vector<CompanionModelOption> lastOptions_;
    std::optional<std::string> lastPreferredModelID_;
};

}  // namespace ploven
