#pragma once

// What of a session changes while an answer streams or ends: the transcript follows its end again
// whenever this value changes. Changes inside earlier turns, or to the last turn's metadata alone,
// leave it as it is.

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENCore/SessionData/PLOVENTurnState.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

struct SessionTranscriptFollowRevision {
    UUID sessionID;
    std::int64_t turnCount = 0;
    std::optional<UUID> latestTurnID;
    std::optional<PLOVENTurnState> latestTurnState;
    // UTF-8 bytes of the last turn's complete model output, so reasoning moves it before any answer.
    std::int64_t latestOutputUTF8Count = 0;
    std::int64_t latestErrorUTF8Count = 0;

    explicit SessionTranscriptFollowRevision(const PLOVENSession& session);

    // Every field, joined by ":"; equal texts for equal revisions only.
    std::string text() const;

    void hash(Hasher& hasher) const;
    friend bool operator==(const SessionTranscriptFollowRevision&, const SessionTranscriptFollowRevision&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::SessionTranscriptFollowRevision> : ploven::RecordHash<ploven::SessionTranscriptFollowRevision> {};
