/*
 * Implements the runtime engine interface with no model behind it. Queries and clean-up calls
 * answer in place with an empty value or do nothing, so they can be called at any time, while the
 * calls that need a model or an allocator throw an EngineError.
 */
#pragma once

#include "PLOVENDORUravuza/Engine/MLXRuntimeEngine.hpp"

namespace ploven {

// The model host of a service built without one: it approves no model, so every load is refused
// as unsupported and nothing is ever warm. The service still answers every command.
class UnavailableRuntimeEngine final : public MLXRuntimeEngine {
public:
    std::optional<ModelIdentity> loadedIdentity() const override { return std::nullopt; }
    std::optional<ModelIdentity> loadedIdentity(const std::optional<std::string>&,
                                                const std::optional<std::string>&) const override {
        return std::nullopt;
    }
    void load(const std::string& modelID, const std::string& revision) override;
    // Nothing can be loaded, so unloading is a no-op with an empty result and not an error.
    std::optional<std::string> unload(const std::string&, const std::string&) override { return std::nullopt; }
    std::vector<std::string> unloadAll() override { return {}; }
    std::vector<ModelIdentity> unloadEligibleIdleModels(LocalMemoryPressure) override { return {}; }
    std::uint64_t configureAllocator(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override;
    PreflightMeasurement measurePreflight(const PreflightMeasurementRequest& request) override;
    RuntimeGenerationMetrics generate(const GenerationRequest& request, const ProgressCallback& onProgress,
                                      const ChunkCallback& onChunk) override;
    // False for every request: generate throws before it starts one, so there is nothing to
    // cancel.
    bool cancelGeneration(const UUID&) override { return false; }
    void configureRetention(const std::string& modelID, const std::string& revision, bool keepInMemory) override;
    void setProtectedFallback(const std::optional<std::string>&, const std::optional<std::string>&) override {}
    std::optional<std::string> flashLoadStatusMessage() const override { return std::nullopt; }
    PLOVENFlashAttachmentPreflights& measuringFlashAttachments() override { return measuringFlashAttachments_; }
    void discardPreparedFlashInput(const UUID&) override {}

private:
    // Owned by the engine and handed out by reference, so that reference is valid only as long as
    // the engine lives.
    PLOVENFlashAttachmentPreflights measuringFlashAttachments_;
};

}  // namespace ploven
