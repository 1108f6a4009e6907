// The disclosure of installed models: which models are listed and with what, the byte counts, and the
// window's list model as the library changes.
#include "PLOVENFaldimere/Consent/AboutInstalledModelsModel.hpp"
#include "PLOVENFaldimere/Presentation/InstalledModelDisclosure.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include <QAbstractItemModelTester>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

namespace ploven::aboutInstalledModelsTests {

// The two files add up to 1536 + 512 = 2048 bytes, the total checked below. Passing std::nullopt
// as the revision gives a model that isn't pinned.
CuratedModel model(const std::string& id, std::optional<std::string> revision = "0123abcd") {
    return {.id = id,
            .repository = "publisher/" + id,
            .displayName = "Model " + id,
            .publisher = "Publisher",
            .revision = std::move(revision),
            .licence = "apache-2.0",
            .commercialUse = "Commercial use is permitted.",
            .files = {{.path = "model.safetensors", .sizeBytes = 1536}, {.path = "config.json", .sizeBytes = 512}}};
}

// The order of the vector is the catalogue order that the disclosure has to follow.
LocalModelLibrary libraryOf(std::vector<CuratedModel> models) {
    return LocalModelLibrary(CuratedModelCatalogue{.schemaVersion = 1, .models = std::move(models)});
}

// Reduces records to their IDs, so that one comparison checks both which models are listed and in
// what order.
std::vector<std::string> idsOf(const std::vector<InstalledModelDisclosure>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

TEST(AboutInstalledModelsTests, OnlyInstalledModelsWithAPinnedRevisionAreDisclosedInCatalogueOrder) {
    LocalModelLibrary library = libraryOf({model("a"), model("b"), model("c", std::nullopt), model("d"), model("e")});
    // Covers partial downloads as well as failure and absence; progress of 0.5 doesn't count as
    // installed.
    const LocalModelState notInstalledStates[] = {LocalModelState::downloading(0.5), LocalModelState::waitingForNetwork(0.5),
                                                  LocalModelState::retryScheduled(0.5, Date::now()), LocalModelState::paused(0.5),
                                                  LocalModelState::failed("The model download failed."), LocalModelState::notInstalled};
    for (const LocalModelState& state : notInstalledStates) {
        library.setState("b", state);
        // Being the preferred model isn't enough to be listed: b is preferred in every round and
        // still stays out.
        library.setPreferredSessionModelID("b");
        EXPECT_TRUE(InstalledModelDisclosure::records(library).empty());
    }
    // Installed in the order e, c, a, yet listed as a, e: the order comes from the catalogue, not
    // from the time of installation.
    library.setState("e", LocalModelState::installed);
    library.setState("c", LocalModelState::installed);  // no revision: left out
    library.setState("a", LocalModelState::installed);
    EXPECT_EQ(idsOf(InstalledModelDisclosure::records(library)), (std::vector<std::string>{"a", "e"}));

    library.setPreferredSessionModelID("e");
    library.setProtectedFallbackModelID("e");
    // Fetched again after the two settings change. Index 0 is a and index 1 is e, so only the
    // second record should carry the flags.
    const auto records = InstalledModelDisclosure::records(library);
    EXPECT_FALSE(records[0].isDefault);
    EXPECT_TRUE(records[1].isDefault);
    EXPECT_TRUE(records[1].isProtectedFallback);
    EXPECT_EQ(records[0].modelPage, "https://huggingface.co/publisher/a");
    EXPECT_EQ(records[0].declaredInstalledBytes, 2048);
    // The model helper sets no runtime profile, so there is no envelope to report; the linked
    // model further down sets one.
    EXPECT_FALSE(records[0].validatedEnvelopeBytes);

    // A library built without a catalogue gives an empty list instead of failing.
    EXPECT_TRUE(InstalledModelDisclosure::records(LocalModelLibrary()).empty());
}

TEST(AboutInstalledModelsTests, DeclaredBytesSaturateAndCountsAreShownIn1024Units) {
    CuratedModel huge = model("huge");
    // The first two sizes already pass the largest 64-bit signed value by 90, and signed overflow
    // is undefined in C++. The sum has to stop at the maximum and stay there when the last 5 is
    // added.
    huge.files = {{.sizeBytes = std::numeric_limits<std::int64_t>::max() - 10}, {.sizeBytes = 100}, {.sizeBytes = 5}};
    EXPECT_EQ(LocalModelLibrary::declaredInstalledBytes(huge), std::numeric_limits<std::int64_t>::max());
    huge.files.clear();
    EXPECT_EQ(LocalModelLibrary::declaredInstalledBytes(huge), 0);

    struct Case {
        std::uint64_t bytes;
        const char* shown;
    };
    // The cases sit on the edges: the singular for 1, and 1023 as the last count shown in bytes.
    // 1536 / 1024 gives 1.5 and 4563402752 / 2^30 gives 4.25, while whole results show no
    // decimals. The last value is one byte short of 8 * 2^60 and rounds up to 8 EB.
    for (const Case& c : {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{1023, "1023 bytes"}, Case{1024, "1 KB"},
                          Case{1536, "1.5 KB"}, Case{5u << 20, "5 MB"}, Case{4563402752ull, "4.25 GB"},
                          Case{123ull << 30, "123 GB"}, Case{9223372036854775807ull, "8 EB"}}) {
        EXPECT_EQ(formattedByteCount(c.bytes), c.shown) << c.bytes;
    }
}

TEST(AboutInstalledModelsTests, OnlyHttpsTermsLinksAreOfferedAndKeepTheirNumbers) {
    for (const char* link : {"https://example.org/licence", "https://huggingface.co/a/b/blob/main/LICENSE"}) {
        EXPECT_TRUE(isOpenableHttpsLink(link)) << link;
    }
    // Needing https alone wouldn't be enough: "https:relative" has no host, and a link with a user
    // name before the host is turned down too.
    for (const char* link : {"http://example.org/licence", "file:///etc/passwd", "javascript:alert(1)",
                             "https:relative", "https://user@example.org/", "example.org", "", "ftp://x/y"}) {
        EXPECT_FALSE(isOpenableHttpsLink(link)) << link;
    }

    CuratedModel linked = model("linked");
    // The middle link isn't https and is dropped, but the others keep their positions in this
    // list, so the identifiers end in 0 and 2, not 0 and 1.
    linked.termsLinks = std::vector<CuratedModelTermsLink>{{"Licence", "https://example.org/licence"},
                                                           {"Local file", "file:///etc/passwd"},
                                                           {"Use policy", "https://example.org/policy"}};
    // The ull suffix matters: 6 * 2^30 doesn't fit in a 32-bit int. The row shows it as "6 GB".
    linked.runtimeProfile = CuratedModelRuntimeProfile{.requiredBytes = 6ull << 30};
    LocalModelLibrary library = libraryOf({linked});
    // Set before the list model is built, so its rows are there from construction without a
    // refresh.
    library.setState("linked", LocalModelState::installed);
    AboutInstalledModelsModel about(library);
    // In Fatal mode the tester aborts the run as soon as the model breaks Qt's item model rules.
    // It is declared after the model so that it is destroyed first.
    QAbstractItemModelTester tester(&about, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(about.rowCount(), 1);
    const QVariantList links = about.data(about.index(0), AboutInstalledModelsModel::termsLinksRole).toList();
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].toMap()["identifier"].toString(), "about-installed-model-terms-linked-0");
    EXPECT_EQ(links[1].toMap()["identifier"].toString(), "about-installed-model-terms-linked-2");
    EXPECT_EQ(links[1].toMap()["url"].toString(), "https://example.org/policy");
    EXPECT_EQ(about.data(about.index(0), AboutInstalledModelsModel::validatedEnvelopeRole).toString(), "6 GB");
    EXPECT_EQ(about.data(about.index(0), AboutInstalledModelsModel::revisionLineRole).toString(),
              "Immutable revision: 0123abcd");
}

TEST(AboutInstalledModelsTests, TheWindowsRowsFollowTheLibraryAndSayWhyTheListIsEmpty) {
    LocalModelLibrary library = libraryOf({model("a"), model("b"), model("c")});
    AboutInstalledModelsModel about(library);
    QAbstractItemModelTester tester(&about, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(about.content(), AboutInstalledModelsModel::Content::NoInstalledModels);
    EXPECT_EQ(about.noticeParagraphs().size(), 4);

    // These count signals, not rows, so they show that rows come and go one at a time and that the
    // list isn't reset.
    int inserted = 0;
    int removed = 0;
    QObject::connect(&about, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&about, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    library.setState("c", LocalModelState::installed);
    library.setState("a", LocalModelState::installed);
    // One refresh takes in both changes. The row for a comes first although it was installed last.
    about.refresh();
    EXPECT_EQ(about.content(), AboutInstalledModelsModel::Content::Models);
    ASSERT_EQ(about.rowCount(), 2);
    EXPECT_EQ(about.data(about.index(0), AboutInstalledModelsModel::modelIDRole).toString(), "a");
    EXPECT_EQ(inserted, 2);

    // Installing one between them inserts one row; the others keep their places.
    library.setState("b", LocalModelState::installed);
    // The rows go from a, c to a, b, c. The count rises from 2 to 3, so the rows for a and c
    // weren't inserted again.
    about.refresh();
    EXPECT_EQ(inserted, 3);
    EXPECT_EQ(about.data(about.index(1), AboutInstalledModelsModel::modelIDRole).toString(), "b");
    library.setState("a", LocalModelState::notInstalled);
    library.setPreferredSessionModelID("c");
    // With a gone the rows are b, c, so index 1 is now c. It must show the new default although
    // its row was there before the refresh.
    about.refresh();
    EXPECT_EQ(removed, 1);
    ASSERT_EQ(about.rowCount(), 2);
    EXPECT_TRUE(about.data(about.index(1), AboutInstalledModelsModel::isDefaultRole).toBool());

    // With no catalogue the list is empty for another reason, and the content value must tell this
    // apart from having nothing installed.
    LocalModelLibrary broken;
    AboutInstalledModelsModel unavailable(broken);
    EXPECT_EQ(unavailable.content(), AboutInstalledModelsModel::Content::CatalogueUnavailable);
    EXPECT_EQ(unavailable.unavailableDescription(), "PLOVEN cannot audit installed models without its validated catalogue.");
    // The general text serves only while the library has no error message of its own; after a
    // refresh the library's message takes its place.
    broken.setErrorMessage("The curated model catalogue is missing or invalid. Installation is disabled.");
    unavailable.refresh();
    EXPECT_EQ(unavailable.unavailableDescription(),
              "The curated model catalogue is missing or invalid. Installation is disabled.");
}

}  // namespace ploven::aboutInstalledModelsTests
