/*
 * Filters a list of URLs down to distinct local files by their cleaned path text, without asking
 * the file system.
 */
#include "PLOVENFaldimere/Attachments/SessionAttachmentURLPolicy.hpp"

#include <QDir>
#include <QSet>

namespace ploven {

QList<QUrl> SessionAttachmentURLPolicy::canonicalFileURLs(const QList<QUrl>& urls) {
    QList<QUrl> kept;
    QSet<QString> paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        // "/a/./x" and "/a/b/../x" both become "/a/x", so only the first is kept.
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (path.isEmpty() || paths.contains(path)) continue;
        paths.insert(path);
        kept.push_back(QUrl::fromLocalFile(path));
    }
    return kept;
}

}  // namespace ploven
