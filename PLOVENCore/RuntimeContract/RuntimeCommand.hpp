#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningRequest.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

enum class RuntimeCommandKind {
    negotiate,
    load,
    modelLoadStatus,
    preflight,
    queueStatus,
    invalidateSessionQueue,
    generate,
    cancel,
    unload,
    configureMemory,
    configureExternalMemoryHeadroom,
    configureFallback,
    configureModelRetention,
};

template <>
struct EnumNames<RuntimeCommandKind> {
    static constexpr std::array<std::string_view, 13> names{
        "negotiate", "load",   "modelLoadStatus", "preflight",       "queueStatus",
        "invalidateSessionQueue", "generate", "cancel", "unload", "configureMemory",
        "configureExternalMemoryHeadroom", "configureFallback", "configureModelRetention"};
};

// One command from the application to the inference service. Which optional fields a command
// needs depends on its kind; `validate()` holds those rules, and both sides run it: the sender
// before it encodes, the receiver after it decodes.
struct RuntimeCommand {
    static constexpr std::int64_t largestGenerationTokenLimit = 262144;
    static constexpr std::uint64_t smallestConfiguredMemoryBytes = 4294967296ULL;
    static constexpr std::size_t maximumInstructionsBytes = 8192;
    // What the text of one command from another process may hold, read as a whole (a service
    // frame, a worker line) or in part (its Zuvoz-Evor configuration): far beyond any command the
    // application sends, and a few megabytes of values at most once read.
    static constexpr JSONInputLimits inputLimits{
        .perObject = 1024, .perDocument = 65536, .keyBytesPerObject = 65536, .valuesPerDocument = 262144};

    std::int64_t protocolVersion = 0;
    UUID requestID;
    RuntimeCommandKind kind = RuntimeCommandKind::negotiate;
    std::optional<UUID> sessionID;
    std::optional<std::string> modelID;
    std::optional<std::string> revision;
    std::optional<std::string> prompt;
    std::optional<std::int64_t> maxTokens;
    std::optional<std::uint64_t> configuredMemoryBytes;
    std::optional<std::uint64_t> externalMemoryHeadroomBytes;
    std::optional<bool> keepInMemory;
    std::optional<std::vector<RuntimeMediaReference>> media;
    std::optional<RuntimeReasoningRequest> reasoning;
    std::optional<std::string> instructions;
    std::optional<RuntimeZuvozEvorRequest> zuvozEvor;

    // Throws the first broken rule as a `RuntimeContractError` (or, for a Zuvoz-Evor
    // configuration that cannot be canonicalised, that error unchanged).
    void validate() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static RuntimeCommand fromJSON(const Json& value, const JSONDecodingContext& context = {});

    friend bool operator==(const RuntimeCommand&, const RuntimeCommand&) = default;
    void hash(Hasher& hasher) const;
};

}  // namespace ploven

template <>
struct std::hash<ploven::RuntimeCommand> : ploven::RecordHash<ploven::RuntimeCommand> {};
