/*
 * Checks the rules for the memory that local models may use, from the arithmetic up to the stored
 * setting. The budget is a whole number of GiB, at least 4, and leaves 4 GiB of the machine to the
 * system where the machine is large enough for both. The workspace model applies this on reading
 * the stored value, writes the result back and hands it to the model library through a provider.
 * Typed drafts are checked rather than clamped, so that the user gets a warning. Tests that read
 * the setting build a fixture first and use the standard defaults store.
 */
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven::localMemoryBudgetTests {
namespace {

using namespace ploven::workspaceTesting;

// 64 bits wide, so that products such as 128 * gib do not overflow an int.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// A row sets at most one of the two stored values; with both empty the store holds nothing for the
// key.
struct StoredBudgetCase {
    const char* name;
    std::uint64_t machineBytes;
    // None: nothing stored; a text is stored as text.
    std::optional<std::int64_t> storedInteger;
    std::optional<std::string> storedText;
    std::int64_t expected;
};

}  // namespace

// The upper bound is the machine's whole GiB less 4, and the minimum of 4 wins over it. A 6 GiB
// machine would leave 2 but still gets 4; 16 GiB less one byte counts as 15 and gives 11; 8 GiB
// less one byte counts as 7, which would leave 3, and gives 4.
TEST(LocalMemoryBudget, ClampsToTheMachineAndKeepsTheSystemReserve) {
    EXPECT_EQ(LocalMemoryBudget::normalizedGiB(100, 6 * gib), 4);
    EXPECT_EQ(LocalMemoryBudget::normalizedGiB(100, 64 * gib), 60);
    EXPECT_EQ(LocalMemoryBudget::normalizedGiB(2, 64 * gib), 4);
    EXPECT_EQ(LocalMemoryBudget::normalizedGiB(16, 64 * gib), 16);
    EXPECT_EQ(LocalMemoryBudget::normalizedGiB(-3, 64 * gib), 4);
    // Whole GiB with the remainder dropped: one byte short of 16 GiB is a 15 GiB machine.
    EXPECT_EQ(LocalMemoryBudget::normalizedGiB(100, 16 * gib - 1), 11);
    EXPECT_EQ(LocalMemoryBudget::normalizedGiB(100, 8 * gib - 1), 4);
    EXPECT_EQ(LocalMemoryBudget::normalizedGiB(100, 8 * gib), 4);
}

// Negative budgets become 0 instead of huge unsigned values, and a product too large for 64 bits
// stays at the largest value.
TEST(LocalMemoryBudget, BytesNeverWrapAround) {
    EXPECT_EQ(LocalMemoryBudget::bytes(4), 4 * gib);
    EXPECT_EQ(LocalMemoryBudget::bytes(0), 0u);
    EXPECT_EQ(LocalMemoryBudget::bytes(-1), 0u);
    EXPECT_EQ(LocalMemoryBudget::bytes(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::uint64_t>::max());
}

TEST(LocalMemoryBudget, StoredBudgetIsNormalisedOnEveryReadAndWrittenBack) {
    const StoredBudgetCase cases[] = {
        {"16 GiB, 2 raised", 16 * gib, 2, std::nullopt, 4},
        {"16 GiB, 100 lowered", 16 * gib, 100, std::nullopt, 12},
        {"16 GiB, 8 kept", 16 * gib, 8, std::nullopt, 8},
        {"16 GiB, nothing stored", 16 * gib, std::nullopt, std::nullopt, 4},
        {"16 GiB, a text is no budget", 16 * gib, std::nullopt, std::string("12"), 4},
        {"8 GiB, always 4", 8 * gib, 6, std::nullopt, 4},
        {"7 GiB, always 4", 7 * gib, 100, std::nullopt, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row with nothing stored expects 4, not the 8 that the row before it wrote back, so
        // it relies on each round starting with an empty store.
        const WorkspaceFixture fixture;
        UserDefaults defaults = UserDefaults::standard();
        if (c.storedInteger) defaults.setInteger(LocalMemoryBudget::defaultsKey, *c.storedInteger);
        if (c.storedText) defaults.setString(LocalMemoryBudget::defaultsKey, *c.storedText);
        const auto model = fixture.makeLoadedModel(nullptr, {.machineMemoryBytesOverride = c.machineBytes});

        // This read does the normalising and the writing back, so it has to come before the checks
        // of the store: a stored 100 on a 16 GiB machine is returned as 12 and then found there as
        // 12.
        EXPECT_EQ(model->persistedLocalMemoryBudgetGiB(defaults), c.expected);
        // Written back as an integer, which the next read keeps.
        EXPECT_EQ(defaults.integer(LocalMemoryBudget::defaultsKey), c.expected);
        // The text "12" is not read as a number. The integer 4 takes its place under the same key.
        EXPECT_EQ(defaults.string(LocalMemoryBudget::defaultsKey), std::nullopt);
        EXPECT_EQ(model->persistedLocalMemoryBudgetGiB(defaults), c.expected);
        // The model library asks the standard store, which is this one.
        EXPECT_EQ(model->localModels().localMemoryBudgetGiBProvider(), c.expected);
    }
}

// An override passes through the same limits as a stored value: 2 is raised to 4, and 64 on a 32
// GiB machine is lowered to 32 - 4 = 28. Neither read may leave a value behind, or a later run
// without the override would pick it up.
TEST(LocalMemoryBudget, OverrideIsClampedAndNeverStored) {
    const WorkspaceFixture fixture;
    UserDefaults defaults = UserDefaults::standard();
    const auto low = fixture.makeLoadedModel(nullptr, {.localMemoryBudgetGiBOverride = 2, .machineMemoryBytesOverride = 32 * gib});
    EXPECT_EQ(low->persistedLocalMemoryBudgetGiB(defaults), 4);
    const auto high = fixture.makeLoadedModel(nullptr, {.localMemoryBudgetGiBOverride = 64, .machineMemoryBytesOverride = 32 * gib});
    EXPECT_EQ(high->persistedLocalMemoryBudgetGiB(defaults), 28);
    EXPECT_EQ(defaults.integer(LocalMemoryBudget::defaultsKey), std::nullopt);
}

TEST(LocalMemoryBudget, LibraryProviderAnswersTheSmallestBudgetOnceTheModelIsGone) {
    const WorkspaceFixture fixture;
    UserDefaults::standard().setInteger(LocalMemoryBudget::defaultsKey, 20);
    auto library = std::make_shared<LocalModelLibrary>();
    auto model = fixture.makeLoadedModel(nullptr, {.localModels = library, .machineMemoryBytesOverride = 64 * gib});
    EXPECT_EQ(library->localMemoryBudgetGiBProvider(), 20);
    // The library outlives the model here, so its provider has to cope with the model being gone.
    // It then answers 4, although the store still holds 20.
    model.reset();
    EXPECT_EQ(library->localMemoryBudgetGiBProvider(), 4);
}

// A plain sum of the last row would wrap round to 11. The row before it reaches the largest value
// exactly, without overflowing.
TEST(LocalMemoryBudget, SaturatingSum) {
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(WorkspaceModel::saturatingSum({}), 0u);
    EXPECT_EQ(WorkspaceModel::saturatingSum({1, 2, 3}), 6u);
    EXPECT_EQ(WorkspaceModel::saturatingSum({largest - 1, 1}), largest);
    EXPECT_EQ(WorkspaceModel::saturatingSum({largest, 5, 7}), largest);
}

TEST(LocalMemoryBudget, TypedDraftsAreCheckedAgainstTheMachinesMaximum) {
    EXPECT_EQ(LocalMemoryBudget::maximumGiB(6 * gib), 4);
    EXPECT_EQ(LocalMemoryBudget::maximumGiB(8 * gib), 4);
    EXPECT_EQ(LocalMemoryBudget::maximumGiB(16 * gib), 12);
    EXPECT_EQ(LocalMemoryBudget::maximumGiB(128 * gib), 124);

    const std::string empty = "Enter a whole-number Local memory budget.";
    const std::string notWhole = "Use a whole number of gibibytes, without decimals.";
    const std::string belowMinimum = "The Local memory budget must be at least 4 GiB.";
    const std::string aboveTwelve =
        "This computer supports at most 12 GiB of Local model memory after PLOVEN's protected 4 GiB system reserve. A "
        "computer with more system memory is required for larger models.";
    struct Case {
        const char* draft;
        std::optional<std::int64_t> value;
        std::optional<std::string> warning;
    };
    // White space around the number and one leading plus sign are accepted. The twenty-digit
    // number does not fit 64 bits and is reported as not whole, while -4 is a whole number and so
    // gets the warning about the minimum.
    const Case cases[] = {
        {"12", 12, std::nullopt},
        {" \t8\n", 8, std::nullopt},
        {"+8", 8, std::nullopt},
        {"4", 4, std::nullopt},
        {"", std::nullopt, empty},
        {"  \n ", std::nullopt, empty},
        {"8.0", std::nullopt, notWhole},
        {"eight", std::nullopt, notWhole},
        {"8 GiB", std::nullopt, notWhole},
        {"+-8", std::nullopt, notWhole},
        {"+", std::nullopt, notWhole},
        {"99999999999999999999", std::nullopt, notWhole},
        {"3", std::nullopt, belowMinimum},
        {"-4", std::nullopt, belowMinimum},
        {"13", std::nullopt, aboveTwelve},
    };
    for (const Case& c : cases) {
        const auto result = LocalMemoryBudget::validateDraft(c.draft, 12);
        EXPECT_EQ(result.value, c.value) << c.draft;
        EXPECT_EQ(result.warning, c.warning) << c.draft;
    }
    EXPECT_EQ(LocalMemoryBudget::validateDraft("5", 4).value, std::nullopt) << "below 8 GiB only 4 is accepted";

    // Only a whole number above the maximum is a request for more memory than the machine allows.
    const std::pair<const char*, std::optional<std::int64_t>> requests[] = {
        {"13", 13}, {" +40 ", 40}, {"12", std::nullopt}, {"3", std::nullopt}, {"13.5", std::nullopt}, {"", std::nullopt}};
    // The maximum itself is no request, because 12 of 12 is allowed. Drafts are trimmed as in
    // validation, so " +40 " gives 40.
    for (const auto& [draft, request] : requests) EXPECT_EQ(LocalMemoryBudget::limitRequest(draft, 12), request) << draft;
}

}  // namespace ploven::localMemoryBudgetTests
