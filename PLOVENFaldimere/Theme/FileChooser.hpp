#pragma once

// The rules of the application's own file chooser, which the views use where the desktop gives no file
// chooser of its own (no file chooser portal, no GTK desktop, no platform theme chosen by the user): which rows are
// selected, what accepting chooses, and which names a filter shows. The listing is Qt's folder model.

#include "PLOVENFaldimere/Theme/FileChooserSelection.hpp"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQmlIntegration>

namespace ploven {

class FileChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Whether the desktop shows the file dialogs: this process's platform theme came from the user, is the
    // file chooser portal's or GTK's.
    Q_PROPERTY(bool platformDialogs READ platformDialogs CONSTANT)
    Q_PROPERTY(bool multiple READ multiple WRITE setMultiple NOTIFY multipleChanged)
    Q_PROPERTY(bool choosesFolders READ choosesFolders WRITE setChoosesFolders NOTIFY choosesFoldersChanged)
    // The selected rows of the listing shown, in order.
    Q_PROPERTY(QVariantList selectedRows READ selectedRows NOTIFY selectionChanged)

public:
    explicit FileChooser(QObject* parent = nullptr) : QObject(parent) {}

    static bool platformDialogs();
    bool multiple() const { return multiple_; }
    void setMultiple(bool multiple);
    bool choosesFolders() const { return choosesFolders_; }
    void setChoosesFolders(bool choosesFolders);
    QVariantList selectedRows() const;

    // A click on `row` with the keyboard modifiers held (Qt::KeyboardModifiers); a folder's row is
    // selected only where folders are chosen.
    Q_INVOKABLE void click(int row, int modifiers, bool isFolder);
    // Another folder shown.
    Q_INVOKABLE void clear();
    // What accepting chooses: the selected files; or the selected folder, else the folder shown.
    Q_INVOKABLE QList<QUrl> chosen(const QList<QUrl>& selectedFiles, const QList<QUrl>& selectedFolders,
                                   const QUrl& shownFolder) const;
    // Whether accepting chooses anything, for the accept button.
    Q_INVOKABLE bool canAccept(int selectedFileCount) const { return choosesFolders_ || selectedFileCount > 0; }
    // What an empty listing says; where folders are chosen, that the one shown is chosen with `acceptLabel`.
    Q_INVOKABLE static QString emptyFolderText(bool choosesFolders, const QString& acceptLabel);
    // The name patterns of a filter written as "ZIP archives (*.zip)" (or of bare patterns); every name
    // for none.
    Q_INVOKABLE static QStringList patterns(const QString& nameFilter);
    // The name of such a filter without its patterns ("ZIP archives"); bare patterns are their own name.
    Q_INVOKABLE static QString filterTitle(const QString& nameFilter);
    // The local path of `folder`, as the chooser names the folder it shows.
    Q_INVOKABLE static QString shownPath(const QUrl& folder);
    // The folder above `folder`, or `folder` itself at the root.
    Q_INVOKABLE static QUrl parentFolder(const QUrl& folder);

signals:
    void multipleChanged();
    void choosesFoldersChanged();
    void selectionChanged();

private:
    bool multiple_ = false;
    bool choosesFolders_ = false;
    FileChooserSelection selection_;
};

}  // namespace ploven
