#include "PLOVENFaldimere/Composer/SessionAttachmentURLPolicy.hpp"

#include <gtest/gtest.h>

namespace ploven::sessionAttachmentURLPolicyTests {

TEST(SessionAttachmentURLPolicy, KeepsEachStandardisedFilePathOnceInOrder) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QList<QUrl> expected;
    };
    const QList<Case> cases{
        {"empty", {}, {}},
        {"web links only", {QUrl("https://example.com/a.txt"), QUrl("ftp://host/file")}, {}},
        {"not a URL", {QUrl(), QUrl("relative/path.txt")}, {}},
        {"dot segments", {QUrl("file:///home/me/./docs/../notes.txt")}, {QUrl("file:///home/me/notes.txt")}},
        {"same file twice, one through a dot segment",
         {QUrl("file:///home/me/a.txt"), QUrl("file:///home/me/./a.txt")},
         {QUrl("file:///home/me/a.txt")}},
        {"paths compare exactly", {QUrl("file:///tmp/A.txt"), QUrl("file:///tmp/a.txt")},
         {QUrl("file:///tmp/A.txt"), QUrl("file:///tmp/a.txt")}},
        {"order of first occurrence",
         {QUrl("file:///b"), QUrl("https://x/"), QUrl("file:///a"), QUrl("file:///b")},
         {QUrl("file:///b"), QUrl("file:///a")}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(SessionAttachmentURLPolicy::canonicalFileURLs(testCase.urls), testCase.expected) << testCase.name;
    }
}

}  // namespace ploven::sessionAttachmentURLPolicyTests
