/*
 * Gives the catalogue enums their raw keys and display titles, parses filter and sort keys back,
 * and joins a row's status texts into one summary. Parsing runs rawValue over the list of
 * enumerators, so each key is spelled in one place and both directions stay in step. The returned
 * views point at string literals and never dangle.
 */
#include "PLOVENFaldimere/Presentation/ModelCatalogueRow.hpp"

namespace ploven {

// Skipping empty parts before adding the separator avoids doubled or leading stops: "Installed",
// an empty detail and the indicator "Default" give "Installed. Default".
std::string ModelCatalogueRow::statusAccessibilitySummary() const {
    std::vector<std::string> parts{statusLabel, statusDetail};
    parts.insert(parts.end(), indicators.begin(), indicators.end());
    std::string summary;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!summary.empty()) summary += ". ";
        summary += part;
    }
    return summary;
}

// These keys are what modelCatalogueFilter matches, so changing one means text holding the old key
// no longer parses. Titles are not parsed and can be reworded freely.
std::string_view rawValue(ModelCatalogueFilter filter) {
    switch (filter) {
        case ModelCatalogueFilter::all: return "all";
        case ModelCatalogueFilter::installed: return "installed";
        case ModelCatalogueFilter::canInstall: return "canInstall";
        case ModelCatalogueFilter::downloads: return "downloads";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::string_view title(ModelCatalogueFilter filter) {
    switch (filter) {
        case ModelCatalogueFilter::all: return "All models";
        case ModelCatalogueFilter::installed: return "Installed";
        case ModelCatalogueFilter::canInstall: return "Can install";
        case ModelCatalogueFilter::downloads: return "Downloads";
    }
    return {};
}

// The match is exact and case-sensitive: "canInstall" parses, while "caninstall" and an empty text
// give nullopt. The caller chooses the default.
std::optional<ModelCatalogueFilter> modelCatalogueFilter(std::string_view raw) {
    for (const ModelCatalogueFilter filter : allModelCatalogueFilters) {
        if (rawValue(filter) == raw) return filter;
    }
    return std::nullopt;
}

std::string_view rawValue(ModelCatalogueSort sort) {
    switch (sort) {
        case ModelCatalogueSort::catalogue: return "catalogue";
        case ModelCatalogueSort::name: return "name";
        case ModelCatalogueSort::localBudget: return "localBudget";
        case ModelCatalogueSort::context: return "context";
    }
    return {};
}

std::string_view title(ModelCatalogueSort sort) {
    switch (sort) {
        case ModelCatalogueSort::catalogue: return "Catalogue order";
        case ModelCatalogueSort::name: return "Name";
        case ModelCatalogueSort::localBudget: return "Local budget: low to high";
        case ModelCatalogueSort::context: return "Context: high to low";
    }
    return {};
}

// Follows the same rule as the filter: "localBudget" is accepted, its title "Local budget: low to
// high" is not.
std::optional<ModelCatalogueSort> modelCatalogueSort(std::string_view raw) {
    for (const ModelCatalogueSort sort : allModelCatalogueSorts) {
        if (rawValue(sort) == raw) return sort;
    }
    return std::nullopt;
}

std::string_view rawValue(ModelCatalogueStatusTone tone) {
    switch (tone) {
        case ModelCatalogueStatusTone::neutral: return "neutral";
        case ModelCatalogueStatusTone::success: return "success";
        case ModelCatalogueStatusTone::warning: return "warning";
        case ModelCatalogueStatusTone::error: return "error";
        case ModelCatalogueStatusTone::activity: return "activity";
    }
    return {};
}

}  // namespace ploven
