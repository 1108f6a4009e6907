/*
 * Passes mixed URL lists through the attachment URL policy and checks that local files survive in
 * a cleaned form, each once, at the place of its first appearance.
 */
#include "PLOVENFaldimere/Attachments/SessionAttachmentURLPolicy.hpp"

#include <gtest/gtest.h>

namespace ploven {

TEST(SessionAttachmentURLPolicy, KeepsEachFileOnceInItsFirstPlaceAndDropsEverythingElse) {
    const QList<QUrl> urls{QUrl(QStringLiteral("https://example.com/a.txt")),
                           QUrl::fromLocalFile(QStringLiteral("/home/u/docs/./a.txt")),
                           QUrl(QStringLiteral("mailto:someone@example.com")),
                           QUrl::fromLocalFile(QStringLiteral("/home/u/b.txt")),
                           QUrl::fromLocalFile(QStringLiteral("/home/u/other/../docs/a.txt")),
                           QUrl::fromLocalFile(QStringLiteral("/home/u/docs/A.txt"))};
    // "docs/./a.txt" and "other/../docs/a.txt" both reduce to "/home/u/docs/a.txt", so the later
    // one is dropped. "A.txt" stays because paths are compared with regard to case.
    const QList<QUrl> expected{QUrl::fromLocalFile(QStringLiteral("/home/u/docs/a.txt")),
                               QUrl::fromLocalFile(QStringLiteral("/home/u/b.txt")),
                               QUrl::fromLocalFile(QStringLiteral("/home/u/docs/A.txt"))};
    EXPECT_EQ(SessionAttachmentURLPolicy::canonicalFileURLs(urls), expected);
    EXPECT_TRUE(SessionAttachmentURLPolicy::canonicalFileURLs({QUrl(QStringLiteral("https://example.com/"))}).isEmpty());
    EXPECT_TRUE(SessionAttachmentURLPolicy::canonicalFileURLs({}).isEmpty());
}

}  // namespace ploven
