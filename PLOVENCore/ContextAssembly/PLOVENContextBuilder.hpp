#pragma once

#include "PLOVENCore/ContextAssembly/PLOVENContextBuildError.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENContextBuildPolicy.hpp"
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENSessionSummary.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#include "PLOVENCore/SessionData/PLOVENPersonaSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"
#include "PLOVENCore/SessionData/PLOVENTurnRole.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ploven {

// Turns one chat request into its snapshot: the exact text transmitted to the model, the earlier
// turns and attachments that went into it, what was left out and why, and the first values of its
// parameters and budget. Pure and stateless; reads no file.
class PLOVENContextBuilder {
public:
    PLOVENContextBuilder() = delete;

    static constexpr std::int64_t assemblyVersion = 1;

    // The framing of the transmitted text. The input-capacity estimate counts these same pieces.
    static constexpr std::string_view sessionContextHeader = "[Session context]\n";
    static constexpr std::string_view sessionSummaryHeader = "[Session summary]\n";
    static constexpr std::string_view recentContextHeader = "\n\n[Recent context]\n";
    static constexpr std::string_view currentRequestHeader = "\n\n[Current request]\n";
    static constexpr std::string_view attachmentsHeader = "[Attachments]\n";
    static constexpr std::string_view attachmentSeparator = "\n\n";
    static constexpr std::string_view attachmentNameOpening = "--- Attachment: ";
    static constexpr std::string_view attachmentNameClosing = " ---\n";
    static constexpr std::string_view attachmentFormatLabel = "Format: ";
    static constexpr std::string_view attachmentDigestLabel = "SHA-256: ";
    static constexpr std::string_view attachmentClosing = "\n--- End attachment ---";
    // Between the prompt and the attachment block.
    static constexpr std::string_view promptSeparator = "\n\n";

    // "User: " or "PLOVEN: ", the start of a turn's line.
    static std::string_view turnLinePrefix(PLOVENTurnRole role);
    // Attachments whose content travels inside the text; media attachments travel as files.
    static bool isTextual(PLOVENAttachmentFormat format);
    // Whether the summary's text holds anything but white space and line breaks.
    static bool isUsable(const std::optional<PLOVENSessionSummary>& summary);
    // Throws `invalidPolicy` unless both limits are at least 1.
    static void requireValid(const PLOVENContextBuildPolicy& policy);

    // The turns that may reach the model: the completed ones, in session order, pointing into `turns`.
    static std::vector<const PLOVENTurn*> compatibleTurns(const std::vector<PLOVENTurn>& turns);
    // The turns the summary does not cover, in order.
    static std::vector<const PLOVENTurn*> uncoveredTurns(const std::vector<const PLOVENTurn*>& turns,
                                                         const PLOVENSessionSummary& summary);
    // The last `limit` turns, or all when there are fewer.
    static std::vector<const PLOVENTurn*> newestTurns(const std::vector<const PLOVENTurn*>& turns, std::int64_t limit);

    // How many of the newest candidates fit: walking from the newest (index `count` − 1) back, a
    // candidate fits while the running total, starting at `base`, plus `cost(i)` stays within
    // `maximum`; the first one that does not fit ends the walk. The taken candidates are always
    // the last ones.
    template <class Cost>
    static std::size_t newestFittingCount(std::size_t count, std::int64_t base, std::int64_t maximum, Cost cost) {
        std::int64_t running = base;
        std::size_t taken = 0;
        while (taken < count) {
            const std::int64_t next = cost(count - 1 - taken);
            if (running > maximum || next > maximum - running) break;
            running += next;
            ++taken;
        }
        return taken;
    }

    // The snapshot of a request. `session` holds only the turns before it; `attachments` are the
    // ones attached to this request, `excludedAutomaticAttachmentIDs` the stored ones the user
    // removed from it; `maxOutputTokens` 0 means automatic. The policy only limits how many earlier
    // turns are carried: the prompt and its attachments always go out whole. Throws
    // `PLOVENContextBuildError` (`invalidPolicy`) and nothing else.
    static PLOVENRequestSnapshot buildSnapshot(
        const UUID& requestID, const Date& capturedAt, const std::string& modelID, const std::string& modelRevision,
        const PLOVENSession& session, const std::string& directPrompt, PLOVENContextStrategy strategy,
        std::int64_t maxOutputTokens, const std::vector<PLOVENAcceptedAttachment>& attachments,
        const std::unordered_set<UUID>& excludedAutomaticAttachmentIDs, const PLOVENContextBuildPolicy& policy,
        const std::optional<UUID>& retryOfRequestID, const std::optional<PLOVENPersonaSnapshot>& persona);

private:
    using Turns = std::vector<const PLOVENTurn*>;

    static std::vector<PLOVENAcceptedAttachment> deduplicatedAttachments(
        const std::vector<PLOVENAcceptedAttachment>& attachments);
    static std::string renderedAttachments(const std::vector<PLOVENAcceptedAttachment>& attachments);
    static std::string fullContextText(const Turns& turns, std::string_view directPrompt);
    static std::string summaryContextText(const PLOVENSessionSummary& summary, const Turns& turns,
                                          std::string_view directPrompt);
    static std::pair<std::vector<PLOVENAcceptedAttachment>, std::vector<std::string>> automaticAttachments(
        const Turns& includedTurns, const PLOVENSession& session, const std::unordered_set<UUID>& excluding,
        const std::vector<PLOVENAcceptedAttachment>& alreadySelected);
};

}  // namespace ploven
