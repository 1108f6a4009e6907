#pragma once

// How much memory a curated model needs and whether it fits the configured Local budget: the
// catalogue's capacity summary, the install gate's budget text and the "Capacity and storage"
// figures of a model's details. Pure; any thread.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct ModelMemoryPresentation {
    ModelMemoryPresentation() = delete;

    struct CapacitySummary {
        std::int64_t budgetGiB = 0;
        std::int64_t profileCount = 0;
        std::int64_t fitCount = 0;
        friend bool operator==(const CapacitySummary&, const CapacitySummary&) = default;
    };
    // Runtime profiles whose memory allowance is within the budget (a negative budget counts as 0).
    static CapacitySummary capacitySummary(const std::vector<CuratedModel>& models, std::int64_t budgetGiB);

    // The install gate: a derived Local budget strictly below the configured one.
    static bool passesInstallGate(const CuratedModel& model, std::int64_t budgetGiB);
    // The smallest budget that passes the gate ("7 GiB"), or "not established".
    static std::string installGateBudgetText(const CuratedModel& model);

    struct Figure {
        std::string title;
        std::string value;
        friend bool operator==(const Figure&, const Figure&) = default;
    };
    struct FitLine {
        bool fits = false;
        std::string text;
        std::string identifier;
        friend bool operator==(const FitLine&, const FitLine&) = default;
    };
    struct CapacityBlock {
        // The two baselines and the transient allowance, when the profile derives a recommendation.
        std::vector<Figure> baseline;
        std::optional<std::string> baselineNote;
        // Manifest size, upstream reference and memory allowance, as the record has them.
        std::vector<Figure> figures;
        std::optional<FitLine> fitLine;
        std::string note;
    };
    // The details' "Capacity and storage" group of a model with a memory recommendation, on a machine
    // whose largest budget is `maximumGiB`.
    static CapacityBlock capacityBlock(const CuratedModel& model, const CuratedModelMemoryRecommendation& recommendation,
                                       std::int64_t budgetGiB, std::int64_t maximumGiB);
    // Whether the model can be installed at this budget, by the same rule as the install actions;
    // otherwise the raise it needs, or that this machine cannot give it.
    static FitLine capacityStatus(const CuratedModel& model, std::int64_t budgetGiB, std::int64_t maximumGiB);
};

}  // namespace ploven
