#include "Libraries/LM/LogitProcessor.hpp"

#include <algorithm>
#include <unordered_map>

namespace lm {

PenaltyProcessor::PenaltyProcessor(const GenerateParameters& parameters) : settings_(parameters) {
    if (settings_.repetitionPenalty) {
        capacity_ = std::max(capacity_, std::size_t(std::max(settings_.repetitionContextSize, 0)));
    }
    if (settings_.presencePenalty) {
        capacity_ = std::max(capacity_, std::size_t(std::max(settings_.presenceContextSize, 0)));
    }
    if (settings_.frequencyPenalty) {
        capacity_ = std::max(capacity_, std::size_t(std::max(settings_.frequencyContextSize, 0)));
    }
}

void PenaltyProcessor::prompt(std::span<const int> tokens) {
    recent_.clear();
    const std::size_t start = tokens.size() > capacity_ ? tokens.size() - capacity_ : 0;
    recent_.insert(recent_.end(), tokens.begin() + std::ptrdiff_t(start), tokens.end());
}

void PenaltyProcessor::didSample(int token) {
    recent_.push_back(token);
    while (recent_.size() > capacity_) {
        recent_.pop_front();
    }
}

void PenaltyProcessor::process(std::span<float> logits) {
    // Counts of each token within the newest `window` tokens.
    const auto countsOver = [&](int window) {
        std::unordered_map<int, int> counts;
        const std::size_t take = std::min(recent_.size(), std::size_t(std::max(window, 0)));
        for (auto it = recent_.end() - std::ptrdiff_t(take); it != recent_.end(); ++it) {
            if (*it >= 0 && std::size_t(*it) < logits.size()) {
                ++counts[*it];
            }
        }
        return counts;
    };
    if (settings_.repetitionPenalty) {
        const float penalty = *settings_.repetitionPenalty;
        for (const auto& [token, count] : countsOver(settings_.repetitionContextSize)) {
            float& logit = logits[std::size_t(token)];
            logit = logit < 0 ? logit * penalty : logit / penalty;
        }
    }
    if (settings_.presencePenalty) {
        for (const auto& [token, count] : countsOver(settings_.presenceContextSize)) {
            logits[std::size_t(token)] -= *settings_.presencePenalty;
        }
    }
    if (settings_.frequencyPenalty) {
        for (const auto& [token, count] : countsOver(settings_.frequencyContextSize)) {
            logits[std::size_t(token)] -= *settings_.frequencyPenalty * float(count);
        }
    }
}

std::unique_ptr<LogitProcessor> makeLogitProcessor(const GenerateParameters& parameters) {
    if (!parameters.repetitionPenalty && !parameters.presencePenalty && !parameters.frequencyPenalty) {
        return nullptr;
    }
    return std::make_unique<PenaltyProcessor>(parameters);
}

} // namespace lm
