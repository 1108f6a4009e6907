/*
 * Reduces a list of URLs to distinct local files, in input order.
 */
#include "PLOVENFaldimere/Composer/SessionAttachmentURLPolicy.hpp"

#include <QSet>

namespace ploven {

QList<QUrl> SessionAttachmentURLPolicy::canonicalFileURLs(const QList<QUrl>& urls) {
    QList<QUrl> kept;
    QSet<QString> paths;
    for (const QUrl& url : urls) {
        if (!url.isValid() || !url.isLocalFile()) continue;
        // Normalising comes before the duplicate check, so /a/x/../b.txt and /a/b.txt count as one
        // file.
        const QUrl standardised = url.adjusted(QUrl::NormalizePathSegments);
        const QString path = standardised.path();
        if (path.isEmpty() || paths.contains(path)) continue;
        paths.insert(path);
        kept.append(standardised);
    }
    return kept;
}

}  // namespace ploven
