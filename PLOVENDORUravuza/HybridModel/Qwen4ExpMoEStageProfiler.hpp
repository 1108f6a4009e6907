#pragma once

// Accumulated wall time per stage of the mixtures of experts it is attached to (shared by every layer given
// it). Each timed body is evaluated before the clock is read again. Not synchronised: one forward pass at a time.

#include "Libraries/Tensor/Array.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ploven {

class Qwen4ExpMoEStageProfiler {
public:
    tensor::Array time(const std::string& stage, const std::function<tensor::Array()>& body);
    void countCall() { callCount_ += 1; }

    const std::map<std::string, double>& totalSeconds() const { return totalSeconds_; }
    // Stages in the order they were first timed.
    const std::vector<std::string>& stageOrder() const { return stageOrder_; }
    std::int64_t callCount() const { return callCount_; }

private:
    std::map<std::string, double> totalSeconds_;
    std::vector<std::string> stageOrder_;
    std::int64_t callCount_ = 0;
};

} // namespace ploven
