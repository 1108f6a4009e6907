/*
 * Times named stages by running each body, evaluating its result and adding the elapsed seconds to
 * that stage's total.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpMoEStageProfiler.hpp"

#include <chrono>

namespace ploven {

tensor::Array Qwen4ExpMoEStageProfiler::time(const std::string& stage, const std::function<tensor::Array()>& body) {
    const auto start = std::chrono::steady_clock::now();
    tensor::Array result = body();
    result.eval();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // try_emplace keeps an existing total, so a stage enters stageOrder_ only once.
    const auto [entry, inserted] = totalSeconds_.try_emplace(stage, 0.0);
    if (inserted) {
        stageOrder_.push_back(stage);
    }
    entry->second += elapsed;
    return result;
}

} // namespace ploven
