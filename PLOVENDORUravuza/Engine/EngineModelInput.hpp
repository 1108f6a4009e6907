#pragma once

// What one request puts before a library model, shared by preflight measurement and generation so that
// a request is counted on the input it is generated from: the chat-template context, the persona
// delivery of companion instructions, the library's user input, and managed media verified beneath the
// session's attachment folder.

#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"
#include "PLOVENCore/Catalogue/PLOVENModelInputModality.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "Libraries/LM/UserInput.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ploven::EngineModelInput {

enum class PersonaDeliveryMode { system, framedUser };

inline constexpr const char* processorProbePrompt = "PLOVEN processor role probe";
inline constexpr const char* systemProbeInstructions = "PLOVEN system role probe";

// One verified managed file, read from the descriptor opened beneath the attachment folder; the model
// gets the bytes that were hashed, never the path again. Images carry those bytes and the open file;
// video and audio carry no bytes and, as `descriptor`, a sealed in-memory copy of them, which nothing can
// change once checked. The pinned model's resolver holds no image or document whole: those carry the
// verified open file and no bytes.
struct ResolvedMedia {
    RuntimeMediaReference reference;
    std::filesystem::path url;
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<FileDescriptor> descriptor;
};

// The prompt and instructions after the persona delivery choice.
struct Delivery {
    std::string prompt;
    std::optional<std::string> instructions;
};

// {"enable_thinking": …} for the models whose templates read it; throws `EngineError`
// (unsupportedModelIdentity) for a thinking switch or contract the model does not take.
std::optional<nlohmann::ordered_json> templateContext(const std::string& modelID,
                                                      const std::optional<PLOVENReasoningOutputContract>& contract,
                                                      const std::optional<bool>& modelThinkingEnabled);

// "<model id>|<revision>|<true, false or none>".
std::string personaKey(const std::string& modelID, const std::string& revision,
                       const std::optional<nlohmann::ordered_json>& context);
Delivery applyPersona(PersonaDeliveryMode mode, const std::string& prompt, const std::string& instructions);

// The instructions as a system message, then the prompt as the user message with the media in their
// kinds' lists; images decoded from the verified bytes.
lm::UserInput userInput(const std::string& prompt, const std::vector<ResolvedMedia>& media,
                        const std::optional<std::string>& instructions,
                        const std::optional<nlohmann::ordered_json>& additionalContext);

// The images, videos and audio of the media, in order, as the library takes them.
struct MediaLists {
    std::vector<lm::UserInput::Image> images;
    std::vector<lm::UserInput::Video> videos;
    std::vector<lm::UserInput::Audio> audios;
};
MediaLists mediaLists(const std::vector<ResolvedMedia>& media);

// "<data root>/PLOVENFaldimere/Sessions/<session UUID>/Attachments".
std::filesystem::path sessionAttachmentFolder(const UUID& sessionID);

// Every reference validated, its modality and duration checked, then each file opened beneath the
// attachment folder without following a link, its size checked and its bytes hashed. Throws `EngineError`
// (invalidMediaReference, unsupportedInputModality, mediaIntegrityMismatch).
std::vector<ResolvedMedia> resolveMediaReferences(const std::vector<RuntimeMediaReference>& references,
                                                  const UUID& sessionID,
                                                  const std::set<PLOVENModelInputModality>& supportedModalities);

// The pinned model's resolver: the same checks (PDFs pass where documents are supported), then each file
// streamed through the bounded verifier beneath `attachmentRootOverride` or the session's attachment
// folder. `beforeHashAllocation` hears the read buffer's size before each file and at every 16 MiB and
// may refuse by throwing; `cancellationCheck` throws to stop before each file and between chunks.
std::vector<ResolvedMedia> resolveQwen4MediaReferences(
    const std::vector<RuntimeMediaReference>& references, const UUID& sessionID,
    const std::set<PLOVENModelInputModality>& supportedModalities,
    const std::optional<std::filesystem::path>& attachmentRootOverride,
    const std::function<void(std::uint64_t bytes)>& beforeHashAllocation, const std::function<void()>& cancellationCheck);

}  // namespace ploven::EngineModelInput
