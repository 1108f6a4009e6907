/*
 * Turns clicks and folder changes from the views into a row selection and settles what accepting
 * returns. A click passes a folder check and a modifier mapping before it reaches selection_, and
 * the paths that may alter the rows end in selectionChanged, so that views read selectedRows
 * again. The text and path helpers keep no state. platformDialogs decides once per process whether
 * the desktop brings its own dialogs.
 */
#include "PLOVENFaldimere/Theme/FileChooser.hpp"

#include "PLOVENFaldimere/DesktopSession/FileChooserPortal.hpp"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>

namespace ploven {

namespace {

// Qt gives a desktop that names itself GTK-based the GTK platform theme, whose dialogs are GTK's own.
bool startsGtkPlatformTheme(const FileChooserPortalEnvironment& environment) {
    // The value may list several platforms or carry arguments; only the first name counts, so
    // "wayland;xcb" gives "wayland". An empty value passes the test below.
    const std::string platform = environment.platform.substr(0, environment.platform.find_first_of(";:"));
    if (!platform.empty() && platform != "xcb" && platform.rfind("wayland", 0) != 0) return false;
    static const QStringList gtkDesktops{QStringLiteral("GNOME"), QStringLiteral("X-CINNAMON"), QStringLiteral("UNITY"),
                                         QStringLiteral("MATE"),  QStringLiteral("XFCE"),       QStringLiteral("LXDE")};
    // The variable may hold several names, each compared whole and with its case: "ubuntu:GNOME"
    // matches through its second entry.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    const bool gtkDesktop =
        std::any_of(desktops.begin(), desktops.end(), [](const QString& name) { return gtkDesktops.contains(name); });
    // The desktop's name is not enough: the GTK theme is a plugin, and its library must be
    // installed beside Qt's others.
    return gtkDesktop &&
           QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqgtk3.so"));
}

}  // namespace

bool FileChooser::platformDialogs() {
    // Read once: the platform theme is fixed when the platform starts.
    static const bool platform = [] {
        const FileChooserPortalEnvironment environment = FileChooserPortalEnvironment::current();
        return !environment.chosenPlatformTheme.empty() || platformThemeForFileDialogs(environment).has_value() ||
               startsGtkPlatformTheme(environment);
    }();
    return platform;
}

void FileChooser::setMultiple(bool multiple) {
    if (multiple_ == multiple) return;
    multiple_ = multiple;
    // This may drop the selected rows, which is why selectionChanged is emitted below as well.
    selection_.setMultiple(multiple);
    emit multipleChanged();
    emit selectionChanged();
}

void FileChooser::setChoosesFolders(bool choosesFolders) {
    if (choosesFolders_ == choosesFolders) return;
    choosesFolders_ = choosesFolders;
    emit choosesFoldersChanged();
    // Rows selected under the old mode are of the kind that can no longer be chosen.
    clear();
}

QVariantList FileChooser::selectedRows() const {
    QVariantList rows;
    for (const int row : selection_.rows()) rows.push_back(row);
    return rows;
}

void FileChooser::click(int row, int modifiers, bool isFolder) {
    // Leaves before anything is touched, so a click on the wrong kind of row keeps the earlier
    // selection.
    if (isFolder != choosesFolders_) return;
    const auto held = Qt::KeyboardModifiers(modifiers);
    // Shift is tested first, so Ctrl+Shift+click selects a range.
    const FileChooserSelection::Click kind = held.testFlag(Qt::ShiftModifier)     ? FileChooserSelection::Click::range
                                             : held.testFlag(Qt::ControlModifier) ? FileChooserSelection::Click::toggle
                                                                                  : FileChooserSelection::Click::plain;
    selection_.click(row, kind);
    emit selectionChanged();
}

void FileChooser::clear() {
    selection_.clear();
    emit selectionChanged();
}

QList<QUrl> FileChooser::chosen(const QList<QUrl>& selectedFiles, const QList<QUrl>& selectedFolders,
                                const QUrl& shownFolder) const {
    if (!choosesFolders_) return selectedFiles;
    // Only the first folder is returned, even with multiple selection on.
    if (!selectedFolders.isEmpty()) return {selectedFolders.front()};
    return {shownFolder};
}

QString FileChooser::emptyFolderText(bool choosesFolders, const QString& acceptLabel) {
    if (!choosesFolders) return QStringLiteral("No files to show in this folder.");
    return QStringLiteral("No folders inside. Click “%1” to use this folder.").arg(acceptLabel);
}

QStringList FileChooser::patterns(const QString& nameFilter) {
    // The group must end the text: "Images (raw) (*.png *.jpg)" captures "*.png *.jpg", which the
    // split turns into two patterns.
    static const QRegularExpression inParentheses(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch match = inParentheses.match(nameFilter);
    const QString list = match.hasMatch() ? match.captured(1) : nameFilter;
    QStringList found = list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Reached for an empty filter or empty parentheses, as in "All files ()".
    if (found.isEmpty()) found.push_back(QStringLiteral("*"));
    return found;
}

QString FileChooser::filterTitle(const QString& nameFilter) {
    static const QRegularExpression inParentheses(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    // A filter that is nothing but "(*.zip)" leaves no title, so it is returned whole.
    const QString title = QString(nameFilter).remove(inParentheses).trimmed();
    return title.isEmpty() ? nameFilter : title;
}

QString FileChooser::shownPath(const QUrl& folder) { return QDir::toNativeSeparators(folder.toLocalFile()); }

QUrl FileChooser::parentFolder(const QUrl& folder) {
    QDir directory(folder.toLocalFile());
    if (!directory.cdUp()) return folder;
    return QUrl::fromLocalFile(directory.absolutePath());
}

}  // namespace ploven
