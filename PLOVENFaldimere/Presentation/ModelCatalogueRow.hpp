/*
 * Declares the row as a value that can be copied and compared, with the enums and text functions
 * that go with it. The two constant arrays drive the parsing of keys, so they must be kept in line
 * with their enums.
 */
#pragma once

// One curated model as the catalogue table shows it, and the table's filter, sort and status
// colour classes. Plain values; ModelCataloguePresentation builds them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// A new enumerator needs its own case in rawValue, otherwise it yields an empty text.
enum class ModelCatalogueStatusTone { neutral, success, warning, error, activity };

enum class ModelCatalogueFilter { all, installed, canInstall, downloads };
enum class ModelCatalogueSort { catalogue, name, localBudget, context };

// The row holds ready-made label texts next to raw numbers. An empty optional is distinct from
// zero, so test for a value before reading one.
struct ModelCatalogueRow {
    std::string id;
    int catalogueIndex = 0;
    std::string name;
    std::string publisher;
    std::string repository;
    std::string supportedInputLabel;
    std::string contextLabel;
    std::string contextDetail;
    std::optional<std::int64_t> contextWindowTokens;
    std::string storageLabel;
    std::optional<std::int64_t> storageBytes;
    std::string localBudgetLabel;
    std::optional<std::int64_t> localBudgetRequirementGiB;
    std::optional<std::int64_t> minimumInstallBudgetGiB;
    std::string statusLabel;
    std::string statusDetail;
    ModelCatalogueStatusTone statusTone = ModelCatalogueStatusTone::neutral;
    std::optional<double> progress;
    std::vector<std::string> indicators;
    bool isInstalled = false;
    bool isDownloading = false;
    bool canInstall = false;

    // Status label, detail and indicators, empty texts left out, joined with ". ".
    std::string statusAccessibilitySummary() const;

    // Compares all members, so a change in progress alone makes two rows unequal.
    friend bool operator==(const ModelCatalogueRow&, const ModelCatalogueRow&) = default;
};

// An enumerator left out here would still have a raw key, but modelCatalogueFilter would return
// nullopt for it.
inline constexpr ModelCatalogueFilter allModelCatalogueFilters[] = {
    ModelCatalogueFilter::all, ModelCatalogueFilter::installed, ModelCatalogueFilter::canInstall,
    ModelCatalogueFilter::downloads};
inline constexpr ModelCatalogueSort allModelCatalogueSorts[] = {
    ModelCatalogueSort::catalogue, ModelCatalogueSort::name, ModelCatalogueSort::localBudget,
    ModelCatalogueSort::context};

// The enum type of the argument selects the overload of rawValue and title.
std::string_view rawValue(ModelCatalogueFilter filter);
std::string_view title(ModelCatalogueFilter filter);
std::optional<ModelCatalogueFilter> modelCatalogueFilter(std::string_view raw);
std::string_view rawValue(ModelCatalogueSort sort);
std::string_view title(ModelCatalogueSort sort);
std::optional<ModelCatalogueSort> modelCatalogueSort(std::string_view raw);
std::string_view rawValue(ModelCatalogueStatusTone tone);

}  // namespace ploven
