#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeErrorCode.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"
#include "PLOVENCore/SessionData/PLOVENAttachmentReference.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#include "PLOVENCore/SessionData/PLOVENGenerationParameters.hpp"
#include "PLOVENCore/SessionData/PLOVENPersonaSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestBudget.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

// The exact record of what one generation request transmitted. A record of the past: once made,
// only `persona` and `qwen4Configuration` are assigned; every other change derives a new snapshot.
// It never travels to the service.
struct PLOVENRequestSnapshot {
    static constexpr std::int64_t currentSchemaVersion = 4;

    // Any value is accepted and kept; `retried` keeps an older one.
    std::int64_t schemaVersion = currentSchemaVersion;
    // Also the `requestID` of the turns that record the request.
    UUID requestID;
    Date capturedAt;
    std::string modelID;
    std::string modelRevision;
    PLOVENContextStrategy contextStrategy = PLOVENContextStrategy::noMemory;
    std::string directPrompt;
    // The prompt together with the included history, summary and rendered attachments.
    std::string transmittedText;
    std::vector<UUID> includedTurnIDs;
    std::vector<PLOVENAttachmentReference> attachmentReferences;
    // Absent means none were recorded.
    std::optional<std::vector<RuntimeMediaReference>> mediaReferences;
    PLOVENGenerationParameters parameters;
    PLOVENRequestBudget budget;
    // One English sentence for each thing that was not transmitted.
    std::vector<std::string> omissions;
    std::optional<UUID> retryOfRequestID;
    std::optional<UUID> includedSummaryID;
    std::optional<std::int64_t> contextAssemblyVersion;
    std::optional<UUID> fallbackFromRequestID;
    std::optional<std::string> fallbackFromModelID;
    std::optional<std::string> fallbackFromModelRevision;
    std::optional<RuntimeErrorCode> fallbackReasonCode;
    std::optional<std::string> fallbackReason;
    std::optional<PLOVENPersonaSnapshot> persona;
    std::optional<RuntimeZuvozEvorRequest> qwen4Configuration;

    // A text-only request with no history and no attachments. Nothing is checked.
    static PLOVENRequestSnapshot directTextNoMemory(const UUID& requestID, const Date& capturedAt,
                                                    const std::string& modelID, const std::string& modelRevision,
                                                    const std::string& prompt, std::int64_t maxOutputTokens,
                                                    const std::optional<UUID>& retryOfRequestID);
    // The same request again, under a new identity.
    PLOVENRequestSnapshot retried(const UUID& requestID, const Date& capturedAt, const UUID& retryOfRequestID) const;
    // The same request for another model; the caller then assigns the rebound persona and the
    // model's configuration, and admits it again.
    PLOVENRequestSnapshot fallingBack(const UUID& requestID, const Date& capturedAt, const std::string& modelID,
                                      const std::string& modelRevision, RuntimeErrorCode reasonCode,
                                      const std::string& reason) const;
    // A copy carrying the admitted output budget; the prompt and transmitted sizes and the
    // policy's character limit stay those measured at assembly.
    PLOVENRequestSnapshot applying(const PLOVENOutputBudgetResolution& outputBudget) const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENRequestSnapshot fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENRequestSnapshot&, const PLOVENRequestSnapshot&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENRequestSnapshot> : ploven::RecordHash<ploven::PLOVENRequestSnapshot> {};
