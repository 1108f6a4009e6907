#pragma once

#include "Libraries/Tensor/Array.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace ploven {

// Picks the next token of one generation from a step's logits: penalties over the tokens
// generated so far, the allowed-token restriction of constrained decoding, then the most likely
// token (temperature 0) or a seeded draw after top-p, min-p, top-k and temperature.
struct PLOVENFlashSampler {
    // A categorical draw with probability proportional to exp(logit), from a random state that a
    // seed fixes (an unpredictable one without) and that advances with every draw.
    class Stochastic {
    public:
        explicit Stochastic(std::optional<std::uint64_t> seed);
        // One of the ascending positions of a row whose other entries are -infinity; logits[i] is the
        // entry at positions[i].
        std::int64_t draw(std::span<const float> logits, std::span<const std::int64_t> positions);
        // The same draw over every position of a row, its logits (row - top) / temperature as the vector unit's
        // subtraction and division give them.
        std::int64_t drawFromRow(std::span<const float> row, float top, float temperature);

    private:
        // The key of the next draw.
        tensor::Array key() const;

        std::uint64_t seed_;
        std::uint64_t draws_ = 0;
    };

    PLOVENFlashRequest request;
    // Absent: greedy decoding.
    std::optional<Stochastic> stochastic;
    // How often each token id was generated in this generation.
    std::map<std::int32_t, std::int64_t> counts;

    // The executor's sampler for a request: stochastic unless the temperature is 0.
    explicit PLOVENFlashSampler(PLOVENFlashRequest request);

    // An int32 scalar holding the chosen token id. Throws "sampling_logits_shape",
    // "sampling_constraint_empty" or "sampling_invalid_logits"; a failure changes nothing.
    tensor::Array select(const tensor::Array& logits, std::optional<std::span<const std::int32_t>> allowedTokenIDs);
    std::int32_t select(std::span<const float> logits, std::optional<std::span<const std::int32_t>> allowedTokenIDs);
    void observe(std::int32_t token) { ++counts[token]; }

    // The top-p filter: entries outside the nucleus become -infinity.
    static void keepNucleus(std::vector<float>& logits, float topP);

    // A row with other values at a few ascending positions (the penalised entries), its own elsewhere.
    struct ChangedRow {
        std::span<const float> row;
        std::span<const std::uint32_t> positions;
        std::span<const float> values;
    };
    // The indices and values of a row's likeliest entries, and places among them.
    struct Room {
        std::vector<std::uint32_t> indices;
        std::vector<float> values;
        std::vector<std::uint32_t> above;
        std::vector<std::uint32_t> inBand;
        // The entries kept for the draw.
        std::vector<std::int64_t> keptPositions;
        std::vector<float> keptValues;
    };

private:
    // Whether the counted tokens' logits change.
    bool penalizes() const;
    // The row with the penalties applied to the counted entries (in changedPositions_ and changedValues_).
    ChangedRow penalized(std::span<const float> logits);
    // The changed row as one row: in working_ when it has changes.
    std::span<const float> materialized(const ChangedRow& x);
    std::int64_t drawFiltered(const ChangedRow& x, float top);

    // The step's penalised or restricted row, kept from step to step.
    std::vector<float> working_;
    std::vector<std::uint32_t> changedPositions_;
    std::vector<float> changedValues_;
    // Kept from step to step: fresh pages for a row's room cost more than the pass that fills them.
    Room room_;
};

}  // namespace ploven
