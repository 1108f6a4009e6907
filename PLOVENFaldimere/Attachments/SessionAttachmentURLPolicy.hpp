#pragma once

#include <QList>
#include <QUrl>

namespace ploven {

// Reduces dropped or picked URLs to the files an import may read.
class SessionAttachmentURLPolicy {
public:
    // The file URLs in their first order, "." and ".." segments removed, each path once (exact,
    // case-sensitive); other URLs are dropped. Symbolic links are not resolved here: the import
    // refuses a link when it opens the file.
    static QList<QUrl> canonicalFileURLs(const QList<QUrl>& urls);
};

}  // namespace ploven
