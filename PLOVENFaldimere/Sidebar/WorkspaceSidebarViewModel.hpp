#pragma once

// The session sidebar of a workspace window: its rows, the selection it shows for the window's selected
// session, the search, New Session, the rows' menus and moves, the dialogs they open and the brand
// header's inputs. Every change to sessions, notebooks and folders is a workspace model operation; the
// sidebar keeps only view state (open sections, the occurrence last chosen, the dialogs' targets) and
// redraws when the model's lists change. Main thread only.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Sidebar/SidebarContextMenus.hpp"
#include "PLOVENFaldimere/Sidebar/SidebarCursorDirection.hpp"
#include "PLOVENFaldimere/Sidebar/SidebarOccurrenceID.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarDialogs.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#endif

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string_view>

namespace ploven {

class WorkspaceModel;
class WorkspaceSidebarRowModel;
class WorkspaceWindowState;

class WorkspaceSidebarViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each workspace window.")
    Q_PROPERTY(ploven::WorkspaceSidebarRowModel* rows READ rows CONSTANT)
    // The window's search text, two ways.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The occurrence key (SidebarOccurrenceID::key) of the row shown as selected; empty for none.
    Q_PROPERTY(QString selectedOccurrence READ selectedOccurrenceText NOTIFY selectedOccurrenceChanged)
    Q_PROPERTY(bool hasNotebooks READ hasNotebooks NOTIFY notebooksChanged)
    // "all", "project:<UUID>" or "folder:<UUID>": the notebook or folder whose label was clicked last.
    Q_PROPERTY(QString projectFilter READ projectFilter NOTIFY projectFilterChanged)
    // The New Session button's help, naming the File menu's key for the same command.
    Q_PROPERTY(QString newSessionHelp READ newSessionHelp CONSTANT)

    // The brand header: shown only while the packaged configuration is loaded.
    Q_PROPERTY(bool showsBrandHeader READ showsBrandHeader NOTIFY brandHeaderChanged)
    Q_PROPERTY(bool isCompanionAvailable READ isCompanionAvailable NOTIFY brandHeaderChanged)
    Q_PROPERTY(bool showsSidebarCompanion READ showsSidebarCompanion WRITE setShowsSidebarCompanion NOTIFY brandHeaderChanged)
    Q_PROPERTY(bool tannenbaumOutfit READ tannenbaumOutfit WRITE setTannenbaumOutfit NOTIFY brandHeaderChanged)
    // The character's outfit as its raw value ("original", "giftWrap", "tannenbaum").
    Q_PROPERTY(QString companionOutfit READ companionOutfit WRITE setCompanionOutfit NOTIFY brandHeaderChanged)
    // "idle", "waiting" or "working": the selected session's request as the companion plays it.
    Q_PROPERTY(QString companionAnimation READ companionAnimation NOTIFY companionAnimationChanged)
    // The look sector 0…63 last reported by the pointer; -1 to look straight ahead.
    Q_PROPERTY(int cursorDirection READ cursorDirection NOTIFY cursorDirectionChanged)

    Q_PROPERTY(bool isNameSheetPresented READ isNameSheetPresented NOTIFY dialogsChanged)
    Q_PROPERTY(QString nameSheetTitle READ nameSheetTitle NOTIFY dialogsChanged)
    Q_PROPERTY(QString projectDraft READ projectDraft WRITE setProjectDraft NOTIFY dialogsChanged)
    Q_PROPERTY(bool canSaveName READ canSaveName NOTIFY dialogsChanged)
    Q_PROPERTY(bool isSessionDeletePresented READ isSessionDeletePresented NOTIFY dialogsChanged)
    Q_PROPERTY(QString sessionDeleteMessage READ sessionDeleteMessage NOTIFY dialogsChanged)
    Q_PROPERTY(bool isNotebookDeletePresented READ isNotebookDeletePresented NOTIFY dialogsChanged)
    Q_PROPERTY(QString notebookDeleteMessage READ notebookDeleteMessage NOTIFY dialogsChanged)

public:
    // Both must outlive the view model.
    WorkspaceSidebarViewModel(WorkspaceModel& model, WorkspaceWindowState& windowState, QObject* parent = nullptr);
    ~WorkspaceSidebarViewModel() override;

    WorkspaceSidebarRowModel* rows() const { return rows_; }
    static QString newSessionHelp() { return QStringLiteral("Create a new Session (Ctrl+Shift+N)"); }
    QString searchText() const;
    void setSearchText(const QString& text);

    // The session rows' selection: which occurrence of the window's selected session is highlighted;
    // none when the session is missing, fails the search or has no row in an open section. It never
    // changes the window's selection.
    const std::optional<SidebarOccurrenceID>& selectedSidebarOccurrence() const { return selectedOccurrence_; }
    QString selectedOccurrenceText() const;
    // Remembers the occurrence as the one to highlight and makes its session the window's selection.
    void selectOccurrence(const std::optional<SidebarOccurrenceID>& occurrence);
    Q_INVOKABLE void selectOccurrence(const QString& locationKey, const QString& sessionID);
    // New Session: the window shows the new session; when the model refuses, the selection stays.
    Q_INVOKABLE void createSession();

    // Session rows' menu.
    Q_INVOKABLE void togglePin(const QString& sessionID);
    Q_INVOKABLE void archive(const QString& sessionID);
    Q_INVOKABLE void unarchive(const QString& sessionID);
    // Places the session at the top level of the notebook (empty: in none).
    Q_INVOKABLE void assignToNotebook(const QString& sessionID, const QString& notebookID);
    // A session row's menu for the session as it is now.
    Q_INVOKABLE ploven::SidebarSessionMenu sessionMenu(const QString& sessionID) const;
    // The notebooks of the "Assign to Notebook" menu, in the model's order: id, name, whether the
    // session is filed in it (in one of its folders too) and the icon that says so.
    Q_INVOKABLE QVariantList notebookChoices(const QString& sessionID) const;
    Q_INVOKABLE ploven::SidebarNotebookMenu notebookMenu(bool isNotebook) const { return SidebarNotebookMenu::make(isNotebook); }
    Q_INVOKABLE void copySessionID(const QString& sessionID) const;
    Q_INVOKABLE void requestDeleteSession(const QString& sessionID);

    // Notebook and folder labels.
    Q_INVOKABLE void chooseNotebook(const QString& notebookID);
    Q_INVOKABLE void chooseFolder(const QString& folderID);
    Q_INVOKABLE void openNewNotebook();
    Q_INVOKABLE void openRenameNotebook(const QString& notebookID);
    // `parentFolderID` empty: a top-level folder of the notebook.
    Q_INVOKABLE void openNewSubfolder(const QString& notebookID, const QString& parentFolderID);
    Q_INVOKABLE void openRenameFolder(const QString& folderID);
    Q_INVOKABLE void requestDeleteNotebook(const QString& notebookID);

    // Each dropped text in order, as a payload for the target (notebook empty: the History header;
    // folder empty: the notebook's top level): sessions are filed there, folders re-parented within
    // their notebook. True when at least one item moved; the drop is taken exactly then.
    Q_INVOKABLE bool moveDraggedItems(const QStringList& items, const QString& notebookID, const QString& folderID);

    // The dialogs.
    bool isNameSheetPresented() const { return dialogs_.isNameSheetPresented(); }
    QString nameSheetTitle() const;
    QString projectDraft() const;
    void setProjectDraft(const QString& draft);
    bool canSaveName() const;
    Q_INVOKABLE void saveNameSheet();
    Q_INVOKABLE void closeNameSheet();
    bool isSessionDeletePresented() const { return dialogs_.pendingDeleteID.has_value(); }
    QString sessionDeleteMessage() const;
    Q_INVOKABLE void confirmSessionDelete();
    Q_INVOKABLE void cancelSessionDelete();
    bool isNotebookDeletePresented() const { return dialogs_.pendingDeleteProjectID.has_value(); }
    QString notebookDeleteMessage() const;
    Q_INVOKABLE void confirmNotebookDelete();
    Q_INVOKABLE void cancelNotebookDelete();

    bool hasNotebooks() const;
    QString projectFilter() const { return projectFilter_; }

    // The brand header.
    bool showsBrandHeader() const;
    bool isCompanionAvailable() const;
    bool showsSidebarCompanion() const { return showsSidebarCompanion_; }
    void setShowsSidebarCompanion(bool shows);
    bool tannenbaumOutfit() const { return tannenbaumOutfit_; }
    void setTannenbaumOutfit(bool tannenbaum);
    QString companionOutfit() const { return companionOutfit_; }
    void setCompanionOutfit(const QString& outfit);
    QString companionAnimation() const;
    // The animation for a request phase, given that the sidebar companion is shown, the companion
    // feature is on, the store loaded and a session is selected; "idle" when any of those is not so.
    static std::string_view companionAnimation(bool companionApplies, const WorkspaceSessionRequestPhase& phase);
    // The header's common scale for its measured width and the wordmark's width at scale 1.
    Q_INVOKABLE double brandScale(double availableWidth, double wordmarkWidth) const;
    // "PLOVEN" drawn in `font` (whose letter spacing is the wordmark's), one more spacing, in whole points.
    Q_INVOKABLE double wordmarkWidth(const QFont& font) const;
    int cursorDirection() const { return cursorDirection_.value_or(-1); }
    // A pointer move over the window, in the header's coordinates with y growing upwards.
    Q_INVOKABLE void pointerMoved(qreal x, qreal y, qreal centerX, qreal centerY, bool isShown);
    Q_INVOKABLE void pointerExited();
    Q_INVOKABLE void openDefaultCompanion();
    Q_INVOKABLE void openInfoSettings();

signals:
    void searchTextChanged();
    void selectedOccurrenceChanged();
    void notebooksChanged();
    void projectFilterChanged();
    void brandHeaderChanged();
    void companionAnimationChanged();
    void cursorDirectionChanged();
    void dialogsChanged();
    void openDefaultCompanionRequested();
    void openInfoSettingsRequested();

private:
    void updateSelectedOccurrence();
    void setCursorDirection(std::optional<int> direction);
    void setProjectFilter(QString filter);

    WorkspaceModel& model_;
    WorkspaceWindowState& windowState_;
    WorkspaceSidebarRowModel* rows_;
    WorkspaceSidebarDialogs dialogs_;
    std::optional<SidebarOccurrenceID> preferredSessionOccurrence_;
    std::optional<SidebarOccurrenceID> selectedOccurrence_;
    QString projectFilter_ = QStringLiteral("all");
    bool showsSidebarCompanion_ = true;
    bool tannenbaumOutfit_ = false;
    QString companionOutfit_ = QStringLiteral("giftWrap");
    SidebarCursorTracker cursorTracker_;
    std::optional<int> cursorDirection_;
};

}  // namespace ploven
