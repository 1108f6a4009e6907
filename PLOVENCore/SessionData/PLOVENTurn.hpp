#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningPresentationSnapshot.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningSegment.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeErrorCode.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeGenerationMetrics.hpp"
#include "PLOVENCore/SessionData/PLOVENGenerationMetrics.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENTurnOrigin.hpp"
#include "PLOVENCore/SessionData/PLOVENTurnRole.hpp"
#include "PLOVENCore/SessionData/PLOVENTurnState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

// One message of a session's transcript: what the user sent, or the reply to it. A plain value;
// `id`, `requestID`, `role`, `modelID`, `modelRevision`, `createdAt` and `requestSnapshot` are
// fixed once made. The operations accept any state and either role: keeping streamed output away
// from a turn that is no longer the current reply is the caller's duty.
struct PLOVENTurn {
    UUID id;
    // Shared by the user turn and the reply of one request, and by its request snapshot.
    UUID requestID;
    PLOVENTurnRole role = PLOVENTurnRole::user;
    // The prompt as sent, or the reply as shown.
    std::string text;
    PLOVENTurnState state = PLOVENTurnState::completed;
    std::string modelID;
    std::string modelRevision;
    Date createdAt;
    // Absent while a reply streams.
    std::optional<Date> completedAt;
    std::optional<RuntimeErrorCode> errorCode;
    std::optional<std::string> errorMessage;
    std::optional<PLOVENRequestSnapshot> requestSnapshot;
    std::optional<PLOVENGenerationMetrics> generationMetrics;
    std::optional<PLOVENReasoningPresentationSnapshot> reasoningPresentation;
    // In output order.
    std::optional<std::vector<PLOVENReasoningSegment>> reasoningSegments;
    // Held while a reply streams with its reasoning split out; afterwards only when the retention
    // rule keeps it.
    std::optional<std::string> rawModelOutput;
    std::optional<PLOVENTurnOrigin> origin;

    // The answer as shown and read aloud.
    std::string finalAnswerText() const;
    // The reasoning as shown; only with separation on.
    std::optional<std::string> reasoningText() const;
    // Everything the model wrote.
    std::string completeModelOutput() const;
    // Present when separation is on and part of the output could not be separated.
    std::optional<std::string> reasoningSeparationNotice() const;
    std::string exportText() const;

    // A streamed chunk with the service's reasoning updates.
    void applyRuntimeReasoningOutput(const std::string& rawChunk, const std::vector<RuntimeReasoningOutputUpdate>& updates);
    // Splits the whole output so far again; the caller passes the retained raw output (or `text`
    // when there is none) with the new text appended.
    void projectReasoningOutput(const std::string& rawOutput);
    // Run once after the reply reached its final state: whether the raw output stays.
    void finalizeReasoningOutputRetention();

    // Metrics of a reply; on a user turn these change nothing. Chunk operations only measure:
    // they never change `text`.
    void recordGenerationStarted(const Date& at);
    void recordStreamedChunk(const std::string& chunk, const Date& at);
    // A negative chunk count adds none.
    void recordStreamedBatch(const std::string& batch, std::int64_t chunkCount, const Date& firstChunkAt,
                             const Date& lastChunkAt);
    void recordTerminal(const Date& at);
    void recordRuntimeCompletion(const RuntimeGenerationMetrics& metrics);

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENTurn fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENTurn&, const PLOVENTurn&) = default;

private:
    bool separationOn() const;
    bool segmented() const;
    PLOVENGenerationMetrics* assistantMetrics();
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENTurn> : ploven::RecordHash<ploven::PLOVENTurn> {};
