/*
 * Works out which files a request would carry by building a trial snapshot and matching its
 * attachment references to the session's and the pending attachments. The resulting list can then
 * be checked against the model, which gives one sentence on the first kind of problem found, or
 * none. Nothing is kept between calls, so results hold only for the draft and model passed in.
 */
#include "PLOVENFaldimere/Composer/FilesToSend.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENContextBuildPolicy.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENContextBuilder.hpp"
#include "PLOVENCore/Foundation/Date.hpp"

#include <map>
#include <unordered_set>

namespace ploven {

namespace {

// The word of a format's input kind in the model-issue sentence.
std::string_view inputWord(PLOVENAttachmentFormat format) {
    switch (format) {
        case PLOVENAttachmentFormat::searchablePDF: return "document";
        case PLOVENAttachmentFormat::scannedPDF: return "visual PDF";
        case PLOVENAttachmentFormat::image: return "image";
        case PLOVENAttachmentFormat::audio: return "audio";
        case PLOVENAttachmentFormat::video: return "video";
        // A format without its own case is called text, so a new one needs a case if that word
        // does not fit.
        default: return "text";
    }
}

bool isSupported(PLOVENAttachmentFormat format, const CuratedModel& model) {
    if (!model.supportedInputModalities().contains(inputModality(format))) return false;
    // A scanned PDF needs more than the right modality: the model's id and revision must also
    // match the Qwen4 policy.
    return format != PLOVENAttachmentFormat::scannedPDF || PLOVENQwen4Policy::matches(model.id, model.revision);
}

}  // namespace

std::string_view originCaption(FileToSend::Origin origin) {
    switch (origin) {
        case FileToSend::Origin::manual: return "Added manually";
        case FileToSend::Origin::fullContext: return "Included by Full Context";
        case FileToSend::Origin::recentTurns: return "Included from Recent Turns";
    }
    return "Added manually";
}

std::optional<PLOVENRequestSnapshot> attachmentTransmissionSnapshot(const ComposerRequestDraft& request,
                                                                    const std::optional<CuratedModel>& model) {
    // The revision is dereferenced in the build call below, so it must be checked first.
    if (!model || !model->revision) return std::nullopt;
    const std::unordered_set<UUID> excluded(request.excludedAutomaticAttachmentIDs.begin(),
                                            request.excludedAutomaticAttachmentIDs.end());
    try {
        // The id and time are new on each call, so two snapshots of an unchanged draft differ in
        // them.
        return PLOVENContextBuilder::buildSnapshot(UUID::random(), Date::now(), model->id, *model->revision, request.session,
                                                   request.draft, request.strategy, request.configuredMaximumOutputTokens,
                                                   request.pending, excluded, PLOVENContextBuildPolicy::provisionalV1,
                                                   std::nullopt, std::nullopt);
    } catch (const std::exception&) {
        // A refusal ends as an empty list in filesToSend, just as a missing model does.
        return std::nullopt;
    }
}

std::vector<FileToSend> filesToSend(const ComposerRequestDraft& request, const std::optional<CuratedModel>& model) {
    const auto snapshot = attachmentTransmissionSnapshot(request, model);
    if (!snapshot) return {};
    std::set<UUID> pendingIDs;
    std::map<UUID, PLOVENAcceptedAttachment> byID;
    for (const auto& attachment : request.session.attachments) byID.insert_or_assign(attachment.id, attachment);
    // Pending attachments go in after the session's, so for an id found in both the pending copy
    // wins and the file counts as manual.
    for (const auto& attachment : request.pending) {
        byID.insert_or_assign(attachment.id, attachment);
        pendingIDs.insert(attachment.id);
    }
    // Every strategy other than fullContext, summaryPlusRecent included, is labelled recentTurns.
    const FileToSend::Origin automatic = request.strategy == PLOVENContextStrategy::fullContext
                                             ? FileToSend::Origin::fullContext
                                             : FileToSend::Origin::recentTurns;
    std::vector<FileToSend> files;
    for (const auto& reference : snapshot->attachmentReferences) {
        const auto found = byID.find(reference.id);
        // A reference with no known attachment is skipped, so the list can be shorter than the
        // snapshot's references.
        if (found == byID.end()) continue;
        files.push_back({found->second, pendingIDs.contains(reference.id) ? FileToSend::Origin::manual : automatic});
    }
    return files;
}

std::optional<std::string> pendingAttachmentModelIssue(const std::vector<FileToSend>& files,
                                                       const std::optional<CuratedModel>& model) {
    if (files.empty() || !model) return std::nullopt;
    // The set removes repeats and sorts the words: two unsupported images and one audio file read
    // "audio, image".
    std::set<std::string> unsupported;
    for (const auto& file : files) {
        if (!isSupported(file.attachment.format, *model)) unsupported.emplace(inputWord(file.attachment.format));
    }
    if (!unsupported.empty()) {
        std::string words;
        for (const auto& word : unsupported) words += (words.empty() ? "" : ", ") + word;
        return model->displayName + " does not support the pending " + words +
               " input in PLOVEN. Remove it or select a compatible installed model.";
    }
    for (const auto& file : files) {
        // Formats without a media kind need no runtime reference and skip this check.
        if (!mediaKind(file.attachment.format)) continue;
        const auto reference = file.attachment.runtimeMediaReference();
        if (!reference || !reference->validate()) {
            return "One or more pending media attachments has an invalid managed reference. Remove and import the affected "
                   "file again.";
        }
    }
    return std::nullopt;
}

}  // namespace ploven
