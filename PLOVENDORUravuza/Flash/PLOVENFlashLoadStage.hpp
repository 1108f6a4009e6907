#pragma once

#include <cstdint>
#include <string>

namespace ploven {

// The phase of a model load that the next guard check belongs to.
struct PLOVENFlashLoadStage {
    enum class Kind { startingLayer, modelPreparation, tokenizerPreparation, globalWeights, finalVerification };

    Kind kind = Kind::modelPreparation;
    // Decoder layer `layer` (from 1) of `total`; only for `startingLayer`.
    std::int64_t layer = 0;
    std::int64_t total = 0;

    static PLOVENFlashLoadStage startingLayer(std::int64_t layer, std::int64_t total) {
        return {Kind::startingLayer, layer, total};
    }
    static PLOVENFlashLoadStage modelPreparation() { return {Kind::modelPreparation}; }
    static PLOVENFlashLoadStage tokenizerPreparation() { return {Kind::tokenizerPreparation}; }
    static PLOVENFlashLoadStage globalWeights() { return {Kind::globalWeights}; }
    static PLOVENFlashLoadStage finalVerification() { return {Kind::finalVerification}; }

    // For logs and error texts: "layer 5 of 40", "model preparation", ...
    std::string diagnosticName() const;
    // The progress text shown while this stage runs.
    std::string message(bool waitingForMemory) const;
    // The last tenth of the decoder layers and the final check: where a wait may be extended.
    bool isLate() const;

    friend bool operator==(const PLOVENFlashLoadStage&, const PLOVENFlashLoadStage&) = default;
};

}  // namespace ploven
