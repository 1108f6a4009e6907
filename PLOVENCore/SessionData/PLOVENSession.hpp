#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENSessionSummary.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"
#include "PLOVENCore/SessionData/PLOVENCompanionCharacter.hpp"
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// One conversation, the unit the session stores hold. `id` and `createdAt` are fixed once made;
// the owner writes every other field, and the record itself changes `updatedAt` only when it
// recovers interrupted replies.
struct PLOVENSession {
    static constexpr std::string_view interruptedGenerationMessage =
        "This Local response was interrupted before PLOVEN shut down. The partial response was preserved.";

    UUID id;
    std::string title;
    Date createdAt;
    Date updatedAt;
    bool isPinned = false;
    bool isArchived = false;
    // The notebook holding the session, and the folder inside it.
    std::optional<UUID> projectID;
    std::optional<UUID> folderID;
    std::optional<std::string> selectedModelID;
    std::optional<std::string> selectedModelRevision;
    // Set for a companion conversation or call.
    std::optional<PLOVENCompanionCharacter> companionCharacter;
    std::optional<RuntimeZuvozEvorRequest> qwen4Configuration;
    std::optional<PLOVENSessionSummary> contextSummary;
    // In intake order.
    std::vector<PLOVENAcceptedAttachment> attachments;
    std::vector<PLOVENRejectedAttachment> attachmentRejections;
    // Oldest first.
    std::vector<PLOVENTurn> turns;

    // After an unclean shut-down: closes every reply still streaming as failed, keeping its partial
    // output, and returns how many it closed. A closed reply ends when it was last known to run (never
    // after `at`); the session is updated at `at`. Run once per session when the store is loaded;
    // decoding never runs it.
    std::size_t recoverInterruptedAssistantTurns(const Date& at);

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENSession fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENSession&, const PLOVENSession&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENSession> : ploven::RecordHash<ploven::PLOVENSession> {};
