/*
 * Tests how notebook folders and projects are written to JSON and read back, which keys are
 * required, and how folders compare and hash.
 */
#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"
#include "PLOVENCore/SessionData/PLOVENProject.hpp"

#include <gtest/gtest.h>

namespace ploven::plovenNotebookFolderTests {

namespace {

// Fixed identifiers and dates make each call return an equal folder, so a test can compare against
// a fresh one. The empty third value is the parent, which makes this a top-level folder.
PLOVENNotebookFolder folder() {
    return {*UUID::parse("F0F0F0F0-F0F0-4F0F-8F0F-F0F0F0F0F0F0"),
            *UUID::parse("E0E0E0E0-E0E0-4E0E-8E0E-E0E0E0E0E0E0"),
            std::nullopt,
            "Drafts",
            3,
            Date::fromSecondsSinceReferenceDate(10.5),
            Date::fromSecondsSinceReferenceDate(20.25)};
}

}  // namespace

TEST(PLOVENNotebookFolderTests, TopLevelFolderLeavesTheParentOutAndRoundTrips) {
    const Json json = folder().toJSON();
    EXPECT_FALSE(json.contains("parentFolderID"));
    EXPECT_EQ(PLOVENNotebookFolder::fromJSON(json), folder());
    Json nullParent = json;
    // A parent of null reads the same as a missing key, although the writer leaves the key out.
    nullParent["parentFolderID"] = nullptr;
    EXPECT_EQ(PLOVENNotebookFolder::fromJSON(nullParent), folder());

    PLOVENNotebookFolder nested = folder();
    nested.parentFolderID = UUID::random();
    const Json nestedJSON = nested.toJSON();
    EXPECT_EQ(nestedJSON.begin().key(), "id");
    // Key order is part of the written form: the parent, when there is one, comes third.
    EXPECT_EQ(std::next(nestedJSON.begin(), 2).key(), "parentFolderID");
    EXPECT_EQ(PLOVENNotebookFolder::fromJSON(parseJSON(plainText(nestedJSON))), nested);
}

TEST(PLOVENNotebookFolderTests, FolderDecodingRequiresEveryOtherKey) {
    const Json json = folder().toJSON();
    // parentFolderID is the one key not in this list. Each pass erases from a fresh copy, so
    // exactly one key is missing.
    for (const char* key : {"id", "notebookID", "name", "sortOrder", "createdAt", "updatedAt"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PLOVENNotebookFolder::fromJSON(missing), JSONDecodingError) << key;
    }
    Json fractional = json;
    // A fraction is refused, not rounded to a whole number.
    fractional["sortOrder"] = 1.5;
    EXPECT_THROW(PLOVENNotebookFolder::fromJSON(fractional), JSONDecodingError);
}

TEST(PLOVENNotebookFolderTests, EqualityAndHashingSeeTheSortOrder) {
    PLOVENNotebookFolder moved = folder();
    moved.sortOrder = 4;
    EXPECT_NE(moved, folder());
    EXPECT_NE(std::hash<PLOVENNotebookFolder>{}(moved), std::hash<PLOVENNotebookFolder>{}(folder()));
    EXPECT_EQ(std::hash<PLOVENNotebookFolder>{}(folder()), std::hash<PLOVENNotebookFolder>{}(folder()));
}

TEST(PLOVENNotebookFolderTests, ProjectRequiresAllFourKeys) {
    const PLOVENProject project{UUID::random(), "Holidays", Date::fromSecondsSinceReferenceDate(1),
                                Date::fromSecondsSinceReferenceDate(2)};
    const Json json = project.toJSON(JSONForm::document);
    EXPECT_TRUE(json["createdAt"].is_string());
    // The reader is told the same form the writer used; in the document form the dates are
    // strings.
    EXPECT_EQ(PLOVENProject::fromJSON(json, {.path = "", .form = JSONForm::document}), project);
    for (const char* key : {"id", "name", "createdAt", "updatedAt"}) {
        Json missing = project.toJSON();
        missing.erase(key);
        EXPECT_THROW(PLOVENProject::fromJSON(missing), JSONDecodingError) << key;
    }
}

}  // namespace ploven::plovenNotebookFolderTests
