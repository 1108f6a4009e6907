/*
 * Derives a log name, a user-facing progress line and a lateness flag from the stage's kind and
 * its two layer counters alone.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadStage.hpp"

#include <string_view>

namespace ploven {

namespace {
constexpr std::string_view loadingText = "Loading model…";
constexpr std::string_view waitingText = "Loading model · Waiting for memory…";
}  // namespace

std::string PLOVENFlashLoadStage::diagnosticName() const {
    switch (kind) {
        case Kind::startingLayer: return "layer " + std::to_string(layer) + " of " + std::to_string(total);
        case Kind::modelPreparation: return "model preparation";
        case Kind::tokenizerPreparation: return "tokenizer preparation";
        case Kind::globalWeights: return "global weight loading";
        case Kind::finalVerification: return "final memory verification";
    }
    // Reached only for a kind value outside the enumerators, which then gets an empty name.
    return {};
}

std::string PLOVENFlashLoadStage::message(bool waitingForMemory) const {
    if (kind == Kind::startingLayer && layer >= 1 && total >= layer) {
        // Counts finished layers, not the one starting: layer 5 of 40 gives 4 / 40, so 10%. The
        // cast drops the fraction, so layer 40 of 40 shows 97%.
        const auto percent = static_cast<std::int64_t>(static_cast<double>(layer - 1) / static_cast<double>(total) * 100);
        std::string text = "Loading model · " + std::to_string(percent) + "%";
        if (waitingForMemory) text += " · Waiting for memory…";
        return text;
    }
    if (waitingForMemory) return std::string(waitingText);
    if (kind == Kind::finalVerification) return "Loading model · Finishing…";
    return std::string(loadingText);
}

bool PLOVENFlashLoadStage::isLate() const {
    if (kind == Kind::finalVerification) return true;
    // Integer division sets the length of the tail: of 40 layers, 37 to 40 are late, while a total
    // below 10 has no late layer at all.
    return kind == Kind::startingLayer && layer >= 1 && layer <= total && layer > total - total / 10;
}

}  // namespace ploven
