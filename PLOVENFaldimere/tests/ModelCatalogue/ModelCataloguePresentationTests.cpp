/*
 * Checks how curated models become the texts, flags and figures of catalogue rows, and how a list
 * of rows is searched, filtered and sorted. The first fixture passes a model, an install state, a
 * context and a Local budget through row(), or a whole library through rows(), and compares the
 * resulting fields. The second fixture builds finished rows by hand and sends them through
 * visibleRows(), so those cases do not depend on how a row is derived. Both fixtures fix the
 * locale to US English because the expected strings contain its separators and wording. Most tests
 * are tables whose case name or input is printed when an expectation fails.
 */
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelCataloguePresentation.hpp"
#include "PLOVENFaldimere/Presentation/ModelCapabilityPresentation.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/tests/ModelCatalogue/ModelCatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ploven {
namespace modelCataloguePresentationTests {

using catalogueViewTesting::modelNeeding;
using Context = ModelCataloguePresentation::RowContext;
using Tone = ModelCatalogueStatusTone;

class ModelCataloguePresentationTests : public catalogueViewTesting::USEnglishTest {
protected:
    // Needs 2 GiB: derived Local budget 4, so a budget of 5 admits it.
    CuratedModel model_ = modelNeeding("CM-ROW", 2);

    // The default budget of 16 lies well above the derived 4, so the budget check passes and the
    // state and context alone decide the status. Index 3 is arbitrary here; no expectation on
    // these rows reads it.
    ModelCatalogueRow row(const LocalModelState& state, Context context = {}, std::int64_t budget = 16) const {
        return ModelCataloguePresentation::row(model_, 3, state, context, budget);
    }
};

// Walks the states in one table and checks all the status fields for each, because the label,
// tone, progress and flags have to change together.
TEST_F(ModelCataloguePresentationTests, EveryStateOfAModelHasItsStatusFlagsAndProgress) {
    struct Case {
        const char* name;
        LocalModelState state;
        // Cases name just the context members they need. Designated initialisers must follow the
        // declaration order of RowContext, so reordering its members breaks these lines at compile
        // time; members left out keep their defaults.
        Context context;
        std::string label;
        std::string detail;
        Tone tone;
        // Empty means there is no bar to draw: the state carries no fraction, the fraction is NaN
        // or infinite, or the model is queued.
        std::optional<double> progress;
        // True for the whole life of a transfer, not just while bytes arrive: waiting, scheduled
        // for retry, paused, queued and removing cases with a partial download expect it too.
        bool downloading;
        // A failed installation expects true, like one not yet installed, so the user can try
        // again. An installed model expects false even when it is disabled.
        bool canInstall;
        std::vector<std::string> indicators;
    };
    // The retry state needs a time, but its expected detail gives just the retained share, so
    // reading the real clock does not make the result vary.
    const Date later = Date::now().addingSeconds(300);
    // clang-format off
    const std::vector<Case> cases{
        {"not installed", LocalModelState::notInstalled, {}, "Available to install",
         "Review licence and authorize download in details.", Tone::success, std::nullopt, false, true, {}},
        {"downloading", LocalModelState::downloading(0.42), {}, "Downloading", "42%", Tone::activity, 0.42, true, false, {}},
        {"verifying", LocalModelState::downloading(0.5), {.stage = LocalModelInstallStage::verifying("a")}, "Verifying", "50%",
         Tone::activity, 0.5, true, false, {}},
        {"registering", LocalModelState::downloading(1), {.stage = LocalModelInstallStage::registering()}, "Registering",
         "100%", Tone::activity, 1.0, true, false, {}},
        {"over one", LocalModelState::downloading(1.7), {}, "Downloading", "100%", Tone::activity, 1.0, true, false, {}},
        {"no fraction", LocalModelState::downloading(std::nan("")), {}, "Downloading", "Progress unavailable",
         Tone::activity, std::nullopt, true, false, {}},
        {"waiting", LocalModelState::waitingForNetwork(0.3), {}, "Waiting for network", "Retained at 30%", Tone::warning,
         0.3, true, false, {}},
        {"retry", LocalModelState::retryScheduled(0.25, later), {}, "Retry scheduled", "Retained at 25%", Tone::warning,
         0.25, true, false, {}},
        {"paused", LocalModelState::paused(0.42), {}, "Paused", "Retained at 42%", Tone::neutral, 0.42, true, false, {}},
        {"paused infinite", LocalModelState::paused(INFINITY), {}, "Paused", "Progress unavailable", Tone::neutral,
         std::nullopt, true, false, {}},
        {"failed", LocalModelState::failed("boom"), {}, "Installation failed",
         "Open details for the error and recovery options.", Tone::error, std::nullopt, false, true, {}},
        {"installed", LocalModelState::installed, {}, "Installed", "Ready to use; every file matches the catalogue.",
         Tone::success, std::nullopt, false, false, {}},
        {"installed disabled", LocalModelState::installed, {.isDisabled = true}, "Installed \u00B7 Disabled",
         "Enable in Settings to use this model.", Tone::neutral, std::nullopt, false, false, {}},
        {"disabled not installed", LocalModelState::notInstalled, {.isDisabled = true}, "Available to install",
         "Review licence and authorize download in details.", Tone::success, std::nullopt, false, true, {"Disabled"}},
        {"queued wins over removing", LocalModelState::paused(0.5), {.queuePosition = 2, .isRemoving = true}, "Queued 2",
         "Waiting for the current download.", Tone::activity, std::nullopt, true, false, {}},
        {"position 0 is not queued", LocalModelState::notInstalled, {.queuePosition = 0}, "Available to install",
         "Review licence and authorize download in details.", Tone::success, std::nullopt, false, true, {}},
        {"removing keeps progress", LocalModelState::paused(0.5), {.isRemoving = true}, "Removing",
         "Removing managed model files\u2026", Tone::activity, 0.5, true, false, {}},
        {"roles", LocalModelState::installed, {.isSelected = true, .isDefault = true, .isFallback = true}, "Installed",
         "Ready to use; every file matches the catalogue.", Tone::success, std::nullopt, false, false,
         {"Default", "Fallback", "Selected"}},
    };
    // clang-format on
    for (const Case& test : cases) {
        // The context overrides the state in a fixed order. With paused(0.5), a queue position of
        // 2 gives "Queued 2" and hides the progress even though isRemoving is set; isRemoving
        // alone gives "Removing" and keeps 0.5.
        const ModelCatalogueRow result = row(test.state, test.context);
        EXPECT_EQ(result.statusLabel, test.label) << test.name;
        EXPECT_EQ(result.statusDetail, test.detail) << test.name;
        EXPECT_EQ(result.statusTone, test.tone) << test.name;
        // Compared exactly, so a fraction in range must pass through unrounded: 0.42 stays 0.42
        // while the text says 42%. A value above one is clamped, so 1.7 becomes 1.0.
        EXPECT_EQ(result.progress, test.progress) << test.name;
        EXPECT_EQ(result.isDownloading, test.downloading) << test.name;
        EXPECT_EQ(result.canInstall, test.canInstall) << test.name;
        // Order counts in this comparison: Default, Fallback, Selected. Disabled is an indicator
        // just for a model that is not installed, since an installed one already says so in its
        // status label.
        EXPECT_EQ(result.indicators, test.indicators) << test.name;
        // Follows the state kind and nothing else, so a disabled installed model still counts as
        // installed although its label and tone differ.
        EXPECT_EQ(result.isInstalled, test.state.kind == LocalModelState::Kind::installed) << test.name;
    }
}

// Each variant spoils one property of an otherwise installable model, so the expected text can be
// traced to that single cause.
TEST_F(ModelCataloguePresentationTests, ANotInstalledModelNamesWhatKeepsItFromInstalling) {
    CuratedModel traversal = model_;
    // A parent-directory component could lead out of the model's folder, so one such path is
    // enough to make the whole manifest unusable, even though the model still has files and a
    // revision.
    traversal.files[0].path = "weights/../config.json";
    CuratedModel blocked = model_;
    blocked.eligibility = CuratedModel::Eligibility::blockedPendingImmutableEvidence;
    CuratedModel noProfile = model_;
    // Without a runtime profile no budget can be derived, and the row must say so instead of
    // treating the requirement as zero and offering the installation.
    noProfile.runtimeProfile.reset();
    CuratedModel upperCaseRevision = model_;
    // Forty hexadecimal digits in upper case. The case expects this revision to count as pinned
    // just like a lower-case one.
    upperCaseRevision.revision = "0123456789ABCDEF0123456789ABCDEF01234567";
    // The configured budget must exceed the derived one, not merely equal it: 10 GiB plus the
    // allowance of 2 gives 12, so a budget of 12 is refused and 13 is accepted. The text therefore
    // asks for 13.
    const CuratedModel needs12 = modelNeeding("CM-TWELVE", 10);  // derived budget 12

    struct Case {
        const char* name;
        CuratedModel model;
        std::int64_t budget;
        std::string label;
        std::string detail;
        Tone tone;
        bool canInstall;
    };
    const std::vector<Case> cases{
        {"path with ..", traversal, 16, "Manifest required", "A verified immutable manifest is required.", Tone::neutral, false},
        {"blocked record", blocked, 16, "Download review", "This model is not available for installation.", Tone::warning, false},
        {"no runtime profile", noProfile, 16, "Budget unavailable",
         "A supported Local budget requirement is not established.", Tone::warning, false},
        {"budget equal to the requirement", needs12, 12, "More Local budget needed",
         "Needs at least 13 GiB configured Local budget.", Tone::warning, false},
        {"one more GiB", needs12, 13, "Available to install", "Review licence and authorize download in details.",
         Tone::success, true},
        {"upper-case revision", upperCaseRevision, 16, "Available to install",
         "Review licence and authorize download in details.", Tone::success, true},
    };
    // Calls row() directly because the fixture's helper is tied to model_. The state stays
    // notInstalled and the context empty, so nothing but the model and the budget can change the
    // status.
    for (const Case& test : cases) {
        const ModelCatalogueRow result =
            ModelCataloguePresentation::row(test.model, 0, LocalModelState::notInstalled, {}, test.budget);
        EXPECT_EQ(result.statusLabel, test.label) << test.name;
        EXPECT_EQ(result.statusDetail, test.detail) << test.name;
        EXPECT_EQ(result.statusTone, test.tone) << test.name;
        EXPECT_EQ(result.canInstall, test.canInstall) << test.name;
    }
    // An unusable manifest also withholds the size: the label falls back to words and the byte
    // count is empty, so no figure is shown for files that cannot be accepted.
    const ModelCatalogueRow traversed = ModelCataloguePresentation::row(traversal, 0, LocalModelState::notInstalled, {}, 16);
    EXPECT_EQ(traversed.storageLabel, "Not specified");
    EXPECT_EQ(traversed.storageBytes, std::nullopt);
    // An unknown requirement stays empty instead of becoming 0, which would read as a model that
    // fits any budget.
    const ModelCatalogueRow unestablished = ModelCataloguePresentation::row(noProfile, 0, LocalModelState::notInstalled, {}, 16);
    EXPECT_EQ(unestablished.localBudgetLabel, "Not established");
    EXPECT_EQ(unestablished.minimumInstallBudgetGiB, std::nullopt);
}

// Separates the raw values kept in a row from the texts made of them, using figures large enough
// to need a unit or a thousands separator.
TEST_F(ModelCataloguePresentationTests, FiguresAreWrittenInTheLocale) {
    CuratedModel model = modelNeeding("CM-BIG", 14);  // derived 16, minimum 17
    // Replaces the whole file list, so the storage size is exactly this one file: 2 shifted left
    // by 30 is 2 GiB.
    model.files = {{"a.safetensors", std::int64_t{2} << 30, catalogueTest::digestA}};
    model.contextWindowTokens = 131072;
    // A budget of 8 is below the minimum of 17, which also gives the accessibility summary below a
    // refusal to read out.
    const ModelCatalogueRow result = ModelCataloguePresentation::row(model, 0, LocalModelState::notInstalled, {}, 8);
    EXPECT_EQ(result.storageLabel, "2.0 GiB");
    EXPECT_EQ(result.storageBytes, std::int64_t{2} << 30);
    // The label shows the smallest whole budget that is accepted, 17, while the requirement field
    // keeps the derived 16. Mixing them up would shift the limit by one GiB.
    EXPECT_EQ(result.localBudgetLabel, "17 GiB");
    EXPECT_EQ(result.localBudgetRequirementGiB, 16);
    // Token counts are scaled by 1000, not 1024: 131072 / 1000 is 131.072, shown as 131.1K. The
    // detail keeps the exact count.
    EXPECT_EQ(result.contextLabel, "131.1K");
    EXPECT_EQ(result.contextDetail, "131,072 tokens");
    EXPECT_EQ(result.supportedInputLabel, "Text, Documents");
    // The spoken summary joins the status label and detail as two sentences, so the label needs a
    // full stop that it does not have on screen.
    EXPECT_EQ(result.statusAccessibilitySummary(),
              "More Local budget needed. Needs at least 17 GiB configured Local budget.");

    // Zero tokens is treated as unknown: the row stores an empty value, and both texts say so
    // instead of showing 0.
    model.contextWindowTokens = 0;
    // Added to the 2 GiB file already in the list, the largest 64-bit value takes the sum past the
    // range of int64. The addition has to be checked, because signed overflow is undefined
    // behaviour.
    model.files.push_back({"b.safetensors", std::numeric_limits<std::int64_t>::max(), catalogueTest::digestA});
    const ModelCatalogueRow overflow = ModelCataloguePresentation::row(model, 0, LocalModelState::notInstalled, {}, 8);
    EXPECT_EQ(overflow.contextLabel, "Not specified");
    EXPECT_EQ(overflow.contextDetail, "Context window not specified");
    EXPECT_EQ(overflow.contextWindowTokens, std::nullopt);
    EXPECT_EQ(overflow.storageLabel, "Not specified") << "an overflowing sum is no size";
}

// The unit steps down when a figure would round to nothing. 52 MiB is 0.051 GiB and still shows as
// 0.1 GiB; 27 MiB is 0.026 GiB, which would round to 0.0, so it is given in MiB. 812 bytes falls
// through to plain bytes.
TEST_F(ModelCataloguePresentationTests, TheStorageSizeNeverReadsZeroForASmallModel) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{{std::int64_t{2} << 30, "2.0 GiB"},
                                                                  {std::int64_t{717} << 20, "0.7 GiB"},
                                                                  {std::int64_t{52} << 20, "0.1 GiB"},
                                                                  {std::int64_t{27} << 20, "27 MiB"},
                                                                  {812, "812 bytes"}};
    for (const auto& [bytes, label] : cases) {
        // Just the file size varies between the cases; the budget and the state have no part in
        // the storage label.
        CuratedModel model = modelNeeding("CM-SIZE", 4);
        model.files = {{"model.safetensors", bytes, catalogueTest::digestA}};
        EXPECT_EQ(ModelCataloguePresentation::row(model, 0, LocalModelState::notInstalled, {}, 8).storageLabel, label) << bytes;
    }
}

// The unit is chosen before rounding, so 999999 stays in thousands and rounds up to 1,000K instead
// of turning into 1M. A zero decimal is dropped: 1048576 is 1.05 million at two places but 1.0 at
// one, hence 1M.
TEST_F(ModelCataloguePresentationTests, CompactTokenCounts) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {999, "999"}, {1000, "1K"}, {8192, "8.2K"}, {131072, "131.1K"}, {999999, "1,000K"}, {1048576, "1M"}, {2500000, "2.5M"}};
    for (const auto& [tokens, text] : cases) EXPECT_EQ(ModelCataloguePresentation::compactTokenCount(tokens), text) << tokens;
}

TEST_F(ModelCataloguePresentationTests, SupportedInputIsInDeclarationOrderWithVisualPDFForThePinnedHybridModel) {
    using M = PLOVENModelInputModality;
    // Modalities are given out of order on purpose: the text follows the order in which the enum
    // declares them, not the order in the argument.
    EXPECT_EQ(ModelCapabilityPresentation::supportedInputDescription({M::image, M::text}), "Text, Images");
    EXPECT_EQ(ModelCapabilityPresentation::supportedInputDescription({M::video, M::audio, M::image, M::document, M::text}),
              "Text, Documents, Images, Audio, Video");
    EXPECT_EQ(ModelCapabilityPresentation::supportedInputDescription({}), "");
    // With no model there is no hint at all, not even the prefix. A model that lists no
    // modalities, as on the next line, falls back to text and documents.
    EXPECT_EQ(ModelCapabilityPresentation::attachmentHint(std::nullopt), "");
    EXPECT_EQ(ModelCapabilityPresentation::attachmentHint(model_), "Supported input: Text, Documents");

    // Visual PDF is not a listed modality. It is added when both the id and the revision equal the
    // policy's, so both are copied from the policy here instead of being written out.
    CuratedModel hybrid = model_;
    hybrid.id = std::string(PLOVENQwen4Policy::modelID);
    hybrid.revision = std::string(PLOVENQwen4Policy::revision);
    hybrid.inputModalities = std::vector<M>{M::text, M::image};
    // Ends the test at this point when the policy has no revision to match. The expectations above
    // have run by then, so they hold for such a build too.
    if (PLOVENQwen4Policy::revision.empty()) GTEST_SKIP() << "this build pins no hybrid checkpoint";
    EXPECT_EQ(ModelCapabilityPresentation::attachmentHint(hybrid), "Supported input: Text, Images, Visual PDF");
    EXPECT_EQ(ModelCataloguePresentation::row(hybrid, 0, LocalModelState::notInstalled, {}, 64).supportedInputLabel,
              "Text, Images, Visual PDF");
    // The id still matches here, which shows that the id alone does not earn the extra entry.
    hybrid.revision = catalogueTest::revisionA;
    EXPECT_EQ(ModelCapabilityPresentation::supportedInputLabel(hybrid), "Text, Images") << "another revision is not pinned";
}

// Checks that rows() looks up state, disabled flag and default for each model by its id and keeps
// the catalogue order. One model is left untouched, so settings applied to the wrong row would
// show up.
TEST_F(ModelCataloguePresentationTests, RowsFollowTheLibrary) {
    CuratedModel second = modelNeeding("CM-SECOND", 2);
    LocalModelLibrary library(catalogueTest::catalogueOf({model_, second}));
    library.setState(second.id, LocalModelState::installed);
    library.setDisabledModelIDs({second.id});
    // The preferred session model appears as the Default indicator below, and being disabled does
    // not remove it.
    library.setPreferredSessionModelID(second.id);
    const auto rows = ModelCataloguePresentation::rows(library, 16);
    // Asserted, not merely expected, because the lines below index into the vector.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].statusLabel, "Available to install") << "a model without a state is not installed";
    EXPECT_EQ(rows[1].catalogueIndex, 1);
    EXPECT_EQ(rows[1].statusLabel, "Installed \u00B7 Disabled");
    EXPECT_EQ(rows[1].indicators, std::vector<std::string>{"Default"});
    EXPECT_TRUE(ModelCataloguePresentation::rows(LocalModelLibrary(), 16).empty());
}

class ModelCatalogueVisibleRowsTests : public catalogueViewTesting::USEnglishTest {
protected:
    // Makes a row with the texts a search can look at and the two figures used for sorting. The
    // state flags are left alone; a test that needs one sets it afterwards.
    static ModelCatalogueRow named(int index, std::string name, std::optional<std::int64_t> minimum = std::nullopt,
                                   std::optional<std::int64_t> context = std::nullopt) {
        ModelCatalogueRow row;
        // The id carries the index, so an expected order can be written as a plain list of ids.
        row.id = "CM-" + std::to_string(index);
        row.catalogueIndex = index;
        row.name = std::move(name);
        row.publisher = "Publisher";
        row.repository = "owner/model";
        row.supportedInputLabel = "Text";
        row.minimumInstallBudgetGiB = minimum;
        row.contextWindowTokens = context;
        return row;
    }
    // Reduces rows to their ids, so one comparison checks both which rows are left and their
    // order, and a failure prints a short list.
    static std::vector<std::string> ids(const std::vector<ModelCatalogueRow>& rows) {
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(row.id);
        return ids;
    }
};

// A query is split at white space, and each term has to occur in some field of the row. Both sides
// are folded before the comparison, so case, accents and the way an accent is encoded make no
// difference.
TEST_F(ModelCatalogueVisibleRowsTests, SearchFoldsCaseAndDiacriticsAndRequiresEveryTerm) {
    ModelCatalogueRow llama = named(0, "Llama Small");
    // Puts "meta" and "3B" in the repository alone, so queries using them prove that the search
    // goes beyond the name.
    llama.repository = "meta/llama-3B";
    ModelCatalogueRow cafe = named(1, "Caf\u00E9 Model");
    ModelCatalogueRow wide = named(2, "\uFF21lpha");  // full-width A
    // Here the accent is a separate combining character after a plain e, while the query below
    // uses the single composed letter. They match just because folding removes the accent from
    // both.
    ModelCatalogueRow decomposed = named(3, "Cre\u0300me");
    const std::vector<ModelCatalogueRow> rows{llama, cafe, wide, decomposed};
    // Filter and sort are held neutral, so the query is the one thing that can drop a row.
    const auto search = [&](std::string_view query) {
        return ids(ModelCataloguePresentation::visibleRows(rows, query, ModelCatalogueFilter::all, ModelCatalogueSort::catalogue));
    };
    EXPECT_EQ(search("  ").size(), 4u) << "blank query";
    EXPECT_EQ(search("LLAMA 3B"), std::vector<std::string>{"CM-0"});
    EXPECT_EQ(search("llama cafe"), std::vector<std::string>{}) << "terms combine with AND";
    EXPECT_EQ(search("cafe"), std::vector<std::string>{"CM-1"});
    EXPECT_EQ(search("caf\u00C9"), std::vector<std::string>{"CM-1"});
    EXPECT_EQ(search("cr\u00E8me"), std::vector<std::string>{"CM-3"}) << "composed against decomposed";
    EXPECT_EQ(search("alpha"), std::vector<std::string>{}) << "width is not folded";
    EXPECT_EQ(search("small meta"), std::vector<std::string>{"CM-0"}) << "terms match in different fields";
    // Fields have to be searched separately. Joined without a separator, the end of the name and
    // the start of the publisher would form this word.
    EXPECT_EQ(search("smallpublisher"), std::vector<std::string>{}) << "no match across two fields";
    EXPECT_EQ(search("CM-0"), std::vector<std::string>{}) << "the id is not searched";
}

// Each of the first three rows has one flag set and the last has none, so a filter reading the
// wrong flag returns the wrong id. Row D appears under the "all" filter and nowhere else.
TEST_F(ModelCatalogueVisibleRowsTests, FiltersKeepTheirRows) {
    ModelCatalogueRow installed = named(0, "A");
    installed.isInstalled = true;
    ModelCatalogueRow installable = named(1, "B");
    installable.canInstall = true;
    ModelCatalogueRow downloading = named(2, "C");
    downloading.isDownloading = true;
    const std::vector<ModelCatalogueRow> rows{installed, installable, downloading, named(3, "D")};
    const std::vector<std::pair<ModelCatalogueFilter, std::vector<std::string>>> cases{
        {ModelCatalogueFilter::all, {"CM-0", "CM-1", "CM-2", "CM-3"}},
        {ModelCatalogueFilter::installed, {"CM-0"}},
        {ModelCatalogueFilter::canInstall, {"CM-1"}},
        {ModelCatalogueFilter::downloads, {"CM-2"}},
    };
    for (const auto& [filter, expected] : cases) {
        EXPECT_EQ(ids(ModelCataloguePresentation::visibleRows(rows, "", filter, ModelCatalogueSort::catalogue)), expected)
            << rawValue(filter);
    }
}

// Names compare without case, so Beta (0) and beta (3) tie and catalogue order decides. The budget
// sort rises: 5, 5, 9. The context sort falls: 131072, then 32768 twice. Row 0 has neither figure
// and comes last in both, whichever way the sort runs.
TEST_F(ModelCatalogueVisibleRowsTests, SortsAreStableAndEndInCatalogueOrder) {
    // Given out of catalogue order, so the tie-breaks show.
    const std::vector<ModelCatalogueRow> rows{named(3, "beta", 9, 32768), named(0, "Beta", std::nullopt, std::nullopt),
                                              named(2, "alpha", 5, 131072), named(1, "Gamma", 5, 32768)};
    const std::vector<std::pair<ModelCatalogueSort, std::vector<std::string>>> cases{
        {ModelCatalogueSort::catalogue, {"CM-0", "CM-1", "CM-2", "CM-3"}},
        {ModelCatalogueSort::name, {"CM-2", "CM-0", "CM-3", "CM-1"}},
        {ModelCatalogueSort::localBudget, {"CM-1", "CM-2", "CM-3", "CM-0"}},
        {ModelCatalogueSort::context, {"CM-2", "CM-1", "CM-3", "CM-0"}},
    };
    for (const auto& [sort, expected] : cases) {
        EXPECT_EQ(ids(ModelCataloguePresentation::visibleRows(rows, "", ModelCatalogueFilter::all, sort)), expected)
            << rawValue(sort);
    }
}

// Raw values are matched exactly, including case, and an unknown text gives an empty result
// instead of a default. The caller therefore has to choose the fallback.
TEST_F(ModelCatalogueVisibleRowsTests, FilterAndSortRawValuesAndTitles) {
    EXPECT_EQ(modelCatalogueFilter("canInstall"), ModelCatalogueFilter::canInstall);
    EXPECT_EQ(modelCatalogueFilter("CanInstall"), std::nullopt);
    EXPECT_EQ(title(ModelCatalogueFilter::all), "All models");
    EXPECT_EQ(modelCatalogueSort("localBudget"), ModelCatalogueSort::localBudget);
    EXPECT_EQ(modelCatalogueSort("size"), std::nullopt);
    EXPECT_EQ(title(ModelCatalogueSort::context), "Context: high to low");
}

}  // namespace modelCataloguePresentationTests
}  // namespace ploven
