#pragma once

// The files the next request of a session carries: those the user added to the composer and those
// the context strategy brings along again from earlier requests, in the order the request assembly
// lists them, and why they cannot go to the selected model.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct FileToSend {
    enum class Origin { manual, fullContext, recentTurns };

    PLOVENAcceptedAttachment attachment;
    Origin origin = Origin::manual;
    friend bool operator==(const FileToSend&, const FileToSend&) = default;
};

std::string_view originCaption(FileToSend::Origin origin);

// What the composer's request would be built with now.
struct ComposerRequestDraft {
    const PLOVENSession& session;
    std::string draft;
    PLOVENContextStrategy strategy = PLOVENContextStrategy::summaryPlusRecent;
    std::int64_t configuredMaximumOutputTokens = 0;
    std::vector<PLOVENAcceptedAttachment> pending;
    std::set<UUID> excludedAutomaticAttachmentIDs;
};

// The snapshot the draft would produce with the model; none without a model of a pinned revision, or
// when the request assembly refuses.
std::optional<PLOVENRequestSnapshot> attachmentTransmissionSnapshot(const ComposerRequestDraft& request,
                                                                    const std::optional<CuratedModel>& model);
// The snapshot's attachments: pending ones as manual, the others by the strategy's origin.
std::vector<FileToSend> filesToSend(const ComposerRequestDraft& request, const std::optional<CuratedModel>& model);
// Why the files cannot go to the model: unsupported input kinds first, then an invalid media reference.
std::optional<std::string> pendingAttachmentModelIssue(const std::vector<FileToSend>& files,
                                                       const std::optional<CuratedModel>& model);

}  // namespace ploven
