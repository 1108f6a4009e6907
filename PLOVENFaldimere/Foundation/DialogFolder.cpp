#include "PLOVENFaldimere/Foundation/DialogFolder.hpp"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <cstddef>

namespace ploven {

namespace {

QUrl& remembered(DialogPurpose purpose) {
    static std::array<QUrl, 3> folders;
    return folders[static_cast<std::size_t>(purpose)];
}

}  // namespace

QUrl dialogStartFolder(DialogPurpose purpose) {
    const QUrl& last = remembered(purpose);
    return last.isEmpty() || !QFileInfo(last.toLocalFile()).isDir() ? QUrl::fromLocalFile(QDir::homePath()) : last;
}

void rememberDialogFolder(DialogPurpose purpose, const QUrl& folder) {
    if (folder.isLocalFile()) remembered(purpose) = QUrl::fromLocalFile(QFileInfo(folder.toLocalFile()).absoluteFilePath());
}

void rememberDialogFileFolder(DialogPurpose purpose, const QUrl& file) {
    if (file.isLocalFile()) remembered(purpose) = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
}

}  // namespace ploven
