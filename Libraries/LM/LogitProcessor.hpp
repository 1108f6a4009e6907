#pragma once

// Changes logits before sampling from what was generated so far: repetition, presence and frequency penalties,
// each over its own window of the most recent tokens (prompt tokens included).

#include "Libraries/LM/GenerateParameters.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lm {

class LogitProcessor {
public:
    virtual ~LogitProcessor() = default;
    // The prompt, once before the first token.
    virtual void prompt(std::span<const int> tokens) = 0;
    // Adjusts one row of logits over the vocabulary in place.
    virtual void process(std::span<float> logits) = 0;
    // The token just chosen.
    virtual void didSample(int token) = 0;
};

// The three penalties of the parameters, each off when absent:
// - repetition p: a positive logit of a token in the window is divided by p, a negative one multiplied by it;
// - presence p: p is subtracted once from the logit of every distinct token in the window;
// - frequency p: p times its count in the window is subtracted from every token's logit.
class PenaltyProcessor : public LogitProcessor {
public:
    explicit PenaltyProcessor(const GenerateParameters& parameters);
    void prompt(std::span<const int> tokens) override;
    void process(std::span<float> logits) override;
    void didSample(int token) override;

private:
    GenerateParameters settings_;
    // The newest tokens, as many as the largest active window.
    std::deque<int> recent_;
    std::size_t capacity_ = 0;
};

// The penalty processor when any penalty is set, else none.
std::unique_ptr<LogitProcessor> makeLogitProcessor(const GenerateParameters& parameters);

} // namespace lm
