/*
 * Answers the commands that need a model or an allocator by throwing an EngineError, with a code
 * chosen per command. No body here reads its arguments or touches state, so the outcome is the
 * same in whatever order the calls come.
 */
#include "PLOVENDORUravuza/Engine/UnavailableRuntimeEngine.hpp"

#include "PLOVENDORUravuza/Engine/EngineError.hpp"

namespace ploven {

void UnavailableRuntimeEngine::load(const std::string&, const std::string&) {
    throw EngineError(EngineError::Code::unsupportedModelIdentity);
}

std::uint64_t UnavailableRuntimeEngine::configureAllocator(std::uint64_t, std::uint64_t, std::uint64_t,
                                                           std::uint64_t) {
    throw EngineError(EngineError::Code::allocatorConfigurationInvalid);
}

PreflightMeasurement UnavailableRuntimeEngine::measurePreflight(const PreflightMeasurementRequest&) {
    throw EngineError(EngineError::Code::modelNotLoaded);
}

RuntimeGenerationMetrics UnavailableRuntimeEngine::generate(const GenerationRequest&, const ProgressCallback&,
                                                            const ChunkCallback&) {
    throw EngineError(EngineError::Code::modelNotLoaded);
}

// Refused even when the flag asks for nothing to be kept, since load never leaves a model to apply
// it to.
void UnavailableRuntimeEngine::configureRetention(const std::string&, const std::string&, bool) {
    throw EngineError(EngineError::Code::modelNotLoaded);
}

}  // namespace ploven
