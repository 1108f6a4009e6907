#pragma once

// The catalogue table's rows: one ModelCatalogueRow per curated model from the model and the
// library's state for it, and the table's search, filter and sort. Nothing is kept between calls.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueRow.hpp"
#include "PLOVENFaldimere/ModelInstallation/LocalModelInstallStage.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class LocalModelLibrary;

struct ModelCataloguePresentation {
    ModelCataloguePresentation() = delete;

    // What the library holds for one model, beside its state.
    struct RowContext {
        std::optional<int> queuePosition;
        std::optional<LocalModelInstallStage> stage;
        bool isDisabled = false;
        bool isRemoving = false;
        bool isSelected = false;
        bool isDefault = false;
        bool isFallback = false;
    };

    // One row per catalogue model in catalogue order; empty without a catalogue. Main thread.
    static std::vector<ModelCatalogueRow> rows(const LocalModelLibrary& library, std::int64_t localMemoryBudgetGiB);
    static ModelCatalogueRow row(const CuratedModel& model, int catalogueIndex, const LocalModelState& state,
                                 const RowContext& context, std::int64_t localMemoryBudgetGiB);
    // The rows that pass the filter and contain every search term, in the sort's stable order.
    static std::vector<ModelCatalogueRow> visibleRows(std::vector<ModelCatalogueRow> rows, std::string_view query,
                                                      ModelCatalogueFilter filter, ModelCatalogueSort sort);

    // A pinned 40-digit hexadecimal revision and at least one file, each with a safe path, a size
    // and a 64-digit hexadecimal digest: the only models the catalogue can download.
    static bool hasImmutableManifest(const CuratedModel& model);
    // 999, 1K, 131.1K, 1,000K, 1M, 2.5M.
    static std::string compactTokenCount(std::int64_t tokens);
    // Case and diacritics folded, as the search compares texts; full-width forms are kept.
    static std::string searchFolded(std::string_view text);
};

}  // namespace ploven
