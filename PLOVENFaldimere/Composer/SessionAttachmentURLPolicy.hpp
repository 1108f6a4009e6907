#pragma once

// The URLs a pick or a drop may hand to the attachment import: file URLs only, standardised, each
// path once. The import opens what these URLs name when it runs; nothing keeps a path for later.

#include <QList>
#include <QUrl>

namespace ploven {

struct SessionAttachmentURLPolicy {
    // In input order: every URL that is not a file URL is dropped, "." and ".." segments are removed
    // (links are not resolved), and a path already kept is dropped (exact comparison).
    static QList<QUrl> canonicalFileURLs(const QList<QUrl>& urls);

    SessionAttachmentURLPolicy() = delete;
};

}  // namespace ploven
