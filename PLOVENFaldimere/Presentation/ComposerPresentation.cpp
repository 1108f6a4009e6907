/*
 * Works out the composer's choices, labels and enabled states as plain functions of the facts
 * passed in, keeping no state between calls. Where several conditions can hold at once, as in the
 * status label and the send help, the tests run in order of precedence and the first match gives
 * the answer. File and capacity texts are put together from optional facts, with a fallback
 * wording or value for what is absent.
 */
#include "PLOVENFaldimere/Presentation/ComposerPresentation.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentSizeText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ploven::composerPresentation {

namespace {

template <typename Case>
bool holds(const WorkspaceSessionRequestPhase& phase) {
    return std::holds_alternative<Case>(phase.value);
}

std::string tokens(std::int64_t count) { return PLOVENInputCapacityEstimator::formattedTokenCount(count); }

// The format must take exactly one double. The buffer holds 63 characters and the terminator, and
// snprintf cuts off a longer result.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// 1500 milliseconds give "1.50 s", while an absent value gives "Unknown duration" rather than
// zero.
std::string durationText(const std::optional<std::int64_t>& milliseconds) {
    return milliseconds ? formatted("%.2f s", static_cast<double>(*milliseconds) / 1000.0) : "Unknown duration";
}

}  // namespace

std::vector<ComposerPopUpOption> contextStrategyOptions() {
    return {{"noMemory", "No memory"},
            {"fullContext", "Full context"},
            {"recentTurns", "Recent turns"},
            {"summaryPlusRecent", "Summary plus recent"}};
}

// A model without a revision is left out, because a stored choice is matched by identifier and
// revision together.
std::vector<CuratedModel> installedAvailableModels(const std::vector<CuratedModel>& enabledInstalledModels) {
    std::vector<CuratedModel> models;
    std::ranges::copy_if(enabledInstalledModels, std::back_inserter(models), [](const CuratedModel& m) { return m.revision.has_value(); });
    return models;
}

std::vector<ComposerPopUpOption> modelOptions(const std::vector<CuratedModel>& models) {
    std::vector<ComposerPopUpOption> options;
    for (const auto& model : models) options.push_back({model.id, model.displayName});
    return options;
}

// For a stored choice "m" at "r1" with only "m" at "r2" offered, serves matches nothing, so the
// option gets the id "m@r1". A choice lacking either half yields none.
std::optional<ComposerPopUpOption> unavailableModelOption(const std::optional<std::string>& modelID,
                                                          const std::optional<std::string>& revision,
                                                          const std::vector<CuratedModel>& offered,
                                                          const std::vector<CuratedModel>& catalogue) {
    if (!modelID || !revision) return std::nullopt;
    const auto serves = [&](const CuratedModel& model) { return model.id == *modelID && model.revision == revision; };
    if (std::ranges::any_of(offered, serves)) return std::nullopt;
    // The name is looked up by identifier alone, so a catalogue entry of another revision still
    // supplies it. A model the catalogue does not know is shown by its identifier.
    const auto known = std::ranges::find(catalogue, *modelID, &CuratedModel::id);
    const std::string name = known == catalogue.end() ? *modelID : known->displayName;
    return ComposerPopUpOption{*modelID + "@" + *revision, "Unavailable \u00b7 " + name};
}

// Waiting is fetched by pointer because its text needs the queue position; the other phases only
// need a type test. A phase not tested here, such as idle, leaves the bare model name.
std::string sessionModelStatusText(const std::string& modelDisplayName, const WorkspaceSessionRequestPhase& phase) {
    if (const auto* waiting = std::get_if<WorkspaceSessionRequestPhase::Waiting>(&phase.value)) {
        return modelDisplayName + " waiting for Local memory · position " + std::to_string(waiting->record.position);
    }
    if (holds<WorkspaceSessionRequestPhase::ReleasingModel>(phase)) return modelDisplayName + " releasing model…";
    if (holds<WorkspaceSessionRequestPhase::PreparingModel>(phase)) return modelDisplayName + " selected; preparing runtime";
    if (holds<WorkspaceSessionRequestPhase::Preflighting>(phase)) return modelDisplayName + " calculating exact token budget";
    if (holds<WorkspaceSessionRequestPhase::Generating>(phase)) return modelDisplayName + " generating";
    return modelDisplayName;
}

// Follows the same phases as sessionModelStatusText, so a new phase needs a line in both to get
// its own text and symbol. An empty result means no symbol.
std::string_view phaseImage(const WorkspaceSessionRequestPhase& phase) {
    if (holds<WorkspaceSessionRequestPhase::Waiting>(phase)) return "clock";
    if (holds<WorkspaceSessionRequestPhase::ReleasingModel>(phase)) return "arrow.down.circle";
    if (holds<WorkspaceSessionRequestPhase::PreparingModel>(phase)) return "shippingbox";
    if (holds<WorkspaceSessionRequestPhase::Preflighting>(phase)) return "number.circle";
    if (holds<WorkspaceSessionRequestPhase::Generating>(phase)) return "waveform";
    return "";
}

// Archived wins over another active session, which wins over a missing model; the request's own
// phase comes last. An archived session with no model therefore shows only the restore guidance.
std::optional<StatusLabel> workspaceStatusLabel(const SessionFacts& facts, const std::string& modelStatusText,
                                                std::string_view image) {
    if (facts.isArchived) {
        return StatusLabel{"Restore this Session to continue.", "arrow.uturn.backward.circle", "archived-session-guidance"};
    }
    if (facts.anotherSessionIsActive) {
        return StatusLabel{"Another Session is using Local inference. Wait for it to finish or stop it before sending here.",
                           "hourglass", "another-session-local-request-guidance"};
    }
    if (!facts.hasSelectedModel) {
        // With installed models the user only has to pick one. Without them, a reason why
        // installation is impossible replaces the advice to install.
        return StatusLabel{facts.hasInstalledModels               ? "Select an installed model above."
                           : facts.installationUnavailableReason ? *facts.installationUnavailableReason
                                                                 : "Install a model in Settings > Models, then select it above.",
                           "shippingbox", "choose-local-model-guidance"};
    }
    // A loaded selected model hides the phase text even while a request runs; the text appears
    // only for a model not yet loaded in a phase other than idle.
    if (facts.selectedModelIsLoaded || facts.phaseIsIdle) return std::nullopt;
    return StatusLabel{modelStatusText, std::string(image), ""};
}

// All four conditions must hold. A draft of nothing but blanks counts as empty, and a pending
// attachment issue blocks sending even when canSend is true.
bool isSendEnabled(const SendFacts& facts) {
    return facts.canSend && !facts.isPreparingAttachmentsForSend && !isBlank(facts.draft) && !facts.pendingAttachmentModelIssue;
}

// Specific obstacles are tested before canSend, so an attachment issue is explained even when
// canSend is true. The draft and the preparation of attachments are not looked at, so the send
// text can also appear while isSendEnabled answers false.
std::string sendHelp(const SendFacts& facts) {
    if (facts.isArchived) return "Restore this Session before sending a message";
    if (facts.pendingAttachmentModelIssue) return *facts.pendingAttachmentModelIssue;
    if (facts.anotherSessionIsActive) return "Wait for the Local request in the other Session to finish or stop it";
    if (facts.canSend) return "Send message (Ctrl+Return)";
    return "Install and select a compatible Local model";
}

std::string companionSendHelp(const std::optional<std::string>& companionModelIssue,
                              const std::optional<std::string>& pendingAttachmentModelIssue) {
    if (companionModelIssue) return *companionModelIssue;
    if (pendingAttachmentModelIssue) return *pendingAttachmentModelIssue;
    return "Send message";
}

std::string companionModelBusyNotice(CompanionCharacter character) {
    return "The companion model is busy or unavailable. Review the model in " + std::string(displayName(character)) +
           "\u2019s Model and message options before sending.";
}

std::string companionModelChangedNotice(CompanionCharacter character) {
    return "The companion model changed while preparing this message. Review the model in " +
           std::string(displayName(character)) + "\u2019s Model and message options and send again.";
}

// Zero and negative counts both give the hint; one has its own wording for the singular.
std::string pendingAttachmentStatus(std::int64_t count, const std::string& hint) {
    if (count <= 0) return hint;
    if (count == 1) return "1 attachment ready";
    return std::to_string(count) + " attachments ready";
}

// One refused "a.zip" and two attached files give "Not added: a.zip · 2 attachments ready" with
// warns set. With two or more refusals the names give way to their number.
AttachRowStatus attachRowStatus(const AttachRowFacts& facts) {
    std::vector<std::string> parts;
    const auto refused = static_cast<std::int64_t>(facts.refused.size());
    if (refused == 1) parts.push_back("Not added: " + facts.refused.front());
    if (refused > 1) parts.push_back(std::to_string(refused) + " files not added");
    // The empty hint passed here never shows, since the count is above zero.
    if (facts.attached > 0) parts.push_back(pendingAttachmentStatus(facts.attached, {}));
    if (facts.fromConversation > 0) {
        parts.push_back(countedNoun(static_cast<long long>(facts.fromConversation), "file", "files") +
                        " from this conversation included");
    }
    // No parts also means no refusal, so the hint is never drawn as a warning.
    if (parts.empty()) return {facts.attachmentHint, false};
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " \u00B7 ") + part;
    return {text, refused > 0};
}

// The switch has no default, which lets a compiler warn when a new reason lacks its advice. A
// value matching no case falls through to the empty text at the end.
std::string_view rejectionAdvice(PLOVENAttachmentReason reason) {
    using Reason = PLOVENAttachmentReason;
    switch (reason) {
        case Reason::unsupportedType: return "Save the file in a supported format, or attach a different file.";
        case Reason::binaryContent: return "Attach a text, document, image, audio or video file instead.";
        case Reason::executableContent:
            return "Programs cannot be attached. Attach a document or a media file instead.";
        case Reason::archiveContent: return "Unpack the archive and attach the files inside it.";
        case Reason::typeMismatch:
            return "Check that the file\u2019s extension matches what it holds, then attach it again.";
        case Reason::malformedContent:
            return "Open the file in its own application, save it again and attach the saved copy.";
        case Reason::unsupportedEncoding: return "Save the text as UTF-8, then attach it again.";
        case Reason::attachmentCountLimit:
            return "Attach fewer files at a time, or send the others with another message.";
        case Reason::perFileBytesLimit: return "Attach a smaller file, or only the part you need.";
        case Reason::aggregateBytesLimit:
            return "Remove some files from this message, or send them with separate messages.";
        case Reason::extractedCharacterLimit: return "Attach a shorter document, or only the part you need.";
        case Reason::emptyContent: return "Attach a file that has content.";
        case Reason::unreadableContent:
            return "Check that the file is still there and that you can open it, then attach it again.";
        case Reason::encryptedPDF: return "Remove the PDF\u2019s password, then attach it again.";
        case Reason::noSearchablePDFText:
            return "Choose a model that reads images to read scanned pages, or attach a PDF with selectable text.";
        case Reason::managedCopyFailed: return "Make sure there is free disk space, then attach the file again.";
        case Reason::invalidPolicy: return "Restart PLOVEN, then attach the file again.";
        case Reason::modelModalityUnsupported:
            return "Choose a model that accepts this kind of file in the Model menu, then attach it again.";
        case Reason::mediaDecodeFailed:
            return "Check that the file opens in another application, then attach a new copy of it.";
        case Reason::mediaReferenceInvalid:
        case Reason::mediaIntegrityMismatch: return "Attach the original file again.";
    }
    return {};
}

// No model and a model without input kinds both give an empty text, so the prefix never stands
// alone.
std::string attachmentHint(const std::optional<CuratedModel>& model) {
    if (!model) return {};
    std::vector<std::string> kinds;
    for (const auto modality : model->supportedInputModalities()) kinds.emplace_back(enumText(modality));
    std::string description;
    for (const auto& kind : kinds) description += (description.empty() ? "" : ", ") + kind;
    if (description.empty()) return {};
    // This addition depends on the model's identifier and revision together, not on its list of
    // modalities, and comes after the empty check.
    if (PLOVENQwen4Policy::matches(model->id, model->revision)) description += ", Visual PDF";
    return "Supported input: " + description;
}

// The format's numeric value is the index, so the names must keep the enum's order, starting at
// zero. A format added or moved there needs the same change here, together with the array's size.
std::string_view formatDisplayName(PLOVENAttachmentFormat format) {
    static constexpr std::array<std::string_view, 12> names{"Plain text", "Source code",    "Markdown",   "JSON",
                                                            "YAML",       "XML",            "CSV",        "Searchable PDF",
                                                            "Visual PDF", "Image",          "Audio",      "Video"};
    return names[static_cast<std::size_t>(format)];
}

// Formats without a case of their own get the plain document symbol, and so would a newly added
// one.
std::string_view formatIcon(PLOVENAttachmentFormat format) {
    switch (format) {
        case PLOVENAttachmentFormat::searchablePDF:
        case PLOVENAttachmentFormat::scannedPDF: return "doc.richtext";
        case PLOVENAttachmentFormat::image: return "photo";
        case PLOVENAttachmentFormat::audio: return "waveform";
        case PLOVENAttachmentFormat::video: return "film";
        default: return "doc.text";
    }
}

// Scanned PDFs, images, audio and video return early with their own facts when metadata is
// present. Without metadata they break out of the switch and, like the text formats, end with the
// extracted character count.
std::string attachmentSummaryText(const PLOVENAcceptedAttachment& attachment) {
    std::string text = std::string(formatDisplayName(attachment.format)) + " · " + binaryAttachmentSize(attachment.byteCount);
    const auto& metadata = attachment.mediaMetadata;
    // A number missing from otherwise present metadata is shown as 0.
    const auto value = [](const std::optional<std::int64_t>& number) { return std::to_string(number.value_or(0)); };
    switch (attachment.format) {
        case PLOVENAttachmentFormat::scannedPDF:
            if (metadata) return text + " · " + value(attachment.pageCount) + " pages";
            break;
        case PLOVENAttachmentFormat::image:
            if (metadata) return text + " · " + value(metadata->pixelWidth) + "×" + value(metadata->pixelHeight);
            break;
        case PLOVENAttachmentFormat::audio:
            if (metadata) {
                const double rate = metadata->sampleRateHz.value_or(0.0);
                // Converting a double outside the integer's range is undefined in C++, so
                // infinite, NaN and huge rates become 0. The limit lies just below the 64-bit
                // maximum of about 9.22e18. The cast drops fractions: 44100.7 becomes 44100.
                const std::int64_t hertz = std::isfinite(rate) && std::abs(rate) < 9.0e18 ? static_cast<std::int64_t>(rate) : 0;
                return text + " · " + durationText(metadata->durationMilliseconds) + " · " + std::to_string(hertz) + " Hz · " +
                       value(metadata->channelCount) + " channel(s)";
            }
            break;
        case PLOVENAttachmentFormat::video:
            if (metadata) {
                return text + " · " + durationText(metadata->durationMilliseconds) + " · " + value(metadata->pixelWidth) + "×" +
                       value(metadata->pixelHeight) + " · " + formatted("%.2f", metadata->nominalFrameRate.value_or(0.0)) +
                       " fps";
            }
            break;
        default: break;
    }
    return text + " · " + std::to_string(attachment.extractedCharacterCount) + " characters";
}

// Sums sizes and characters over all files before formatting, so the units are chosen for the
// totals. An empty list still gives a text, built from zeros.
std::string filesToSendUsage(const std::vector<PLOVENAcceptedAttachment>& attachments) {
    std::int64_t bytes = 0;
    std::int64_t characters = 0;
    for (const auto& attachment : attachments) {
        bytes += attachment.byteCount;
        characters += attachment.extractedCharacterCount;
    }
    return countedNoun(static_cast<long long>(attachments.size()), "file", "files") + " · " + binaryAttachmentSize(bytes) + " · " + tokens(characters) +
           " extracted characters";
}

// The first two rows describe the model and always appear; the others need an estimate.
std::vector<CapacityRow> capacityRows(const CuratedModel& model, const std::optional<PLOVENInputCapacityEstimate>& estimate,
                                      std::int64_t configuredMaximumOutputTokens) {
    std::vector<CapacityRow> rows;
    rows.push_back({"Context window", model.contextWindowTokens ? tokens(*model.contextWindowTokens) + " tokens"
                                                                : "Not independently established"});
    // Stands unless the model declares a limit. An absent estimated flag counts as false, so the
    // suffix appears only when the flag is explicitly true.
    std::string output = "Not independently declared";
    if (model.maximumOutputTokens) {
        output = tokens(*model.maximumOutputTokens) + " tokens";
        if (model.maximumOutputTokensIsEstimated.value_or(false)) output += " (estimated)";
    }
    rows.push_back({"Maximum model output", output});
    if (estimate) {
        // With a window of 8000 and an input of 7000, 1000 tokens remain, and a reserve of 2048 is
        // cut to an allowance of 1000. An input larger than the window gives 0 rather than a
        // negative remainder.
        const std::int64_t remaining = std::max<std::int64_t>(0, estimate->contextWindowTokens - estimate->estimatedInputTokens);
        const std::int64_t allowance = std::min(remaining, estimate->outputReserveTokens);
        const auto approximately = [](std::int64_t count) { return "approximately " + tokens(count) + " tokens"; };
        rows.push_back({"Estimated input", approximately(estimate->estimatedInputTokens)});
        rows.push_back({"Remaining shared context", approximately(remaining)});
        // The configured maximum only chooses the title, with zero meaning automatic; the value
        // comes from the estimate's reserve in both cases.
        rows.push_back({configuredMaximumOutputTokens != 0 ? "Current manual output cap" : "Automatic output allowance",
                        approximately(allowance)});
        // An estimate without media tokens gets no row instead of one showing zero.
        if (estimate->estimatedMediaTokens >= 1) rows.push_back({"Media allowance", approximately(estimate->estimatedMediaTokens)});
    }
    return rows;
}

}  // namespace ploven::composerPresentation
