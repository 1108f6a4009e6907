#pragma once

// The composer's rules and texts, without a window: the pickers' choices, the request status, the
// send control's state and help, the file texts and the capacity pop-over's rows. The view model
// feeds them the workspace's state; the views only show what they answer.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENInputCapacityEstimator.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentReason.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct ComposerPopUpOption {
    std::string id;
    std::string title;
    friend bool operator==(const ComposerPopUpOption&, const ComposerPopUpOption&) = default;
};

namespace composerPresentation {

// The four strategies in their order, identified by their raw values.
std::vector<ComposerPopUpOption> contextStrategyOptions();
// One option per model of a pinned revision, in the library's order.
std::vector<ComposerPopUpOption> modelOptions(const std::vector<CuratedModel>& installedAvailableModels);
std::vector<CuratedModel> installedAvailableModels(const std::vector<CuratedModel>& enabledInstalledModels);
// A session's stored choice that no offered model serves (not installed yet, disabled, another revision):
// "Unavailable · " and the model's name, kept in the picker under an id no model has, so that choosing it
// changes nothing. None without a whole choice or when an offered model serves it.
std::optional<ComposerPopUpOption> unavailableModelOption(const std::optional<std::string>& modelID,
                                                          const std::optional<std::string>& revision,
                                                          const std::vector<CuratedModel>& offered,
                                                          const std::vector<CuratedModel>& catalogue);

std::string sessionModelStatusText(const std::string& modelDisplayName, const WorkspaceSessionRequestPhase& phase);
// The symbol of a phase other than idle.
std::string_view phaseImage(const WorkspaceSessionRequestPhase& phase);

struct SessionFacts {
    bool isArchived = false;
    bool anotherSessionIsActive = false;
    bool hasSelectedModel = false;
    // Installed models the picker offers; with some, there is nothing to install first.
    bool hasInstalledModels = false;
    // Why this build can install no model at all; the call to install one would send the user nowhere.
    std::optional<std::string> installationUnavailableReason;
    bool selectedModelIsLoaded = false;
    bool phaseIsIdle = true;
};
struct StatusLabel {
    std::string text;
    std::string image;
    std::string identifier;
    friend bool operator==(const StatusLabel&, const StatusLabel&) = default;
};
// The workspace composer's status label; none when it shows nothing.
std::optional<StatusLabel> workspaceStatusLabel(const SessionFacts& facts, const std::string& modelStatusText,
                                                std::string_view phaseImage);

struct SendFacts {
    bool isArchived = false;
    bool canSend = false;
    bool isPreparingAttachmentsForSend = false;
    bool anotherSessionIsActive = false;
    std::string draft;
    std::optional<std::string> pendingAttachmentModelIssue;
};
bool isSendEnabled(const SendFacts& facts);
std::string sendHelp(const SendFacts& facts);
// The companion's Send help: its model issue, else the pending files' issue, else "Send message".
std::string companionSendHelp(const std::optional<std::string>& companionModelIssue,
                              const std::optional<std::string>& pendingAttachmentModelIssue);
// Why files may not be chosen nor a request sent: the companion's model could not be applied.
std::string companionModelBusyNotice(CompanionCharacter character);
// Why a prepared companion request was not sent.
std::string companionModelChangedNotice(CompanionCharacter character);

// The attach row's text: the model's supported input for no files, else how many are ready.
std::string pendingAttachmentStatus(std::int64_t count, const std::string& attachmentHint);

// What the attach row says beside Attach Files, where the user looks after choosing files.
struct AttachRowFacts {
    // Files attached for the next message, and files an earlier turn carried that the context sends again.
    std::int64_t attached = 0;
    std::int64_t fromConversation = 0;
    // The names of the files that were refused.
    std::vector<std::string> refused;
    std::string attachmentHint;
};
struct AttachRowStatus {
    std::string text;
    // A refusal stands: the line is drawn as a warning.
    bool warns = false;
};
// The refusal first ("Not added: <name>", or "<n> files not added"), then the files ready (as
// `pendingAttachmentStatus`), then those the conversation carries, joined by " · "; the hint when there
// is none of them.
AttachRowStatus attachRowStatus(const AttachRowFacts& facts);
// What the user can do about a refused file, in plain words; shown with the refusal's message.
std::string_view rejectionAdvice(PLOVENAttachmentReason reason);
// "Supported input: " and the model's input kinds; empty without a model.
std::string attachmentHint(const std::optional<CuratedModel>& model);
std::string_view formatDisplayName(PLOVENAttachmentFormat format);
std::string_view formatIcon(PLOVENAttachmentFormat format);
// The format, the size and the facts of its kind, joined by " · ".
std::string attachmentSummaryText(const PLOVENAcceptedAttachment& attachment);
// "<n> files · <size> · <characters> extracted characters".
std::string filesToSendUsage(const std::vector<PLOVENAcceptedAttachment>& attachments);

struct CapacityRow {
    std::string title;
    std::string value;
    friend bool operator==(const CapacityRow&, const CapacityRow&) = default;
};
// The pop-over's labelled values for the selected model.
std::vector<CapacityRow> capacityRows(const CuratedModel& model, const std::optional<PLOVENInputCapacityEstimate>& estimate,
                                      std::int64_t configuredMaximumOutputTokens);

}  // namespace composerPresentation
}  // namespace ploven
