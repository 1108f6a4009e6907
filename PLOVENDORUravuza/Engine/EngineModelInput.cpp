/*
 * Builds a request's model input in two stages: media references are resolved into checked bytes
 * or descriptors, and these, with the prompt, instructions and template context, become the
 * library's user input. Both resolvers check the whole list of references before touching the
 * disk, so a bad last reference costs no file reads. One resolver reads and hashes files itself,
 * the other streams them through the shared verifier. No state is kept between calls, but the
 * resolved media must stay alive while the model reads them, because video and audio are named by
 * their open descriptor.
 */
#include "PLOVENDORUravuza/Engine/EngineModelInput.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/PLOVENBeneathDirectory.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/SealedMemoryFile.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENManagedMediaVerifier.hpp"
#include "PLOVENDORUravuza/Engine/EngineAllocatorLimits.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/MediaSource.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <system_error>

namespace ploven::EngineModelInput {

namespace {

// The limits are inclusive: audio of exactly 30000 ms passes and 30001 ms is refused.
constexpr std::int64_t audioLimitMilliseconds = 30000;
constexpr std::int64_t videoLimitMilliseconds = 60000;

// What a media kind demands: the modality the model must support, the name used in a refusal, and
// the longest duration. Without a limit the duration is not looked at.
struct KindRule {
    PLOVENModelInputModality modality;
    const char* name;
    std::optional<std::int64_t> durationLimit;
};

KindRule kindRule(PLOVENMediaKind kind) {
    switch (kind) {
        case PLOVENMediaKind::image: return {PLOVENModelInputModality::image, "image", std::nullopt};
        case PLOVENMediaKind::audio: return {PLOVENModelInputModality::audio, "audio", audioLimitMilliseconds};
        case PLOVENMediaKind::video: return {PLOVENModelInputModality::video, "video", videoLimitMilliseconds};
        case PLOVENMediaKind::pdf: break;
    }
    return {PLOVENModelInputModality::document, "pdf", std::nullopt};
}

[[noreturn]] void throwInvalidReference() { throw EngineError(EngineError::Code::invalidMediaReference); }

// A link, a path leaving the folder or a malformed name is the reference's fault; anything else is the
// file system's.
[[noreturn]] void throwOpenFailure(int error, const std::string& what) {
    // A missing file counts as the reference's fault too, while an error such as EACCES or EMFILE
    // reaches the caller as a `std::system_error`.
    if (error == ELOOP || error == ENOTDIR || error == EXDEV || error == EINVAL || error == ENOENT) {
        throwInvalidReference();
    }
    throw std::system_error(error, std::generic_category(), what);
}

// The attachment folder opened from "/" one component at a time, so no link anywhere on its path leads
// elsewhere.
FileDescriptor openFolder(const std::filesystem::path& folder) {
    const FileDescriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) throw std::system_error(errno, std::generic_category(), "open /");
    // The path has to be relative to the root descriptor, so the leading slash is dropped:
    // "/data/Attachments" becomes "data/Attachments". Normalising folds "." and ".." as text,
    // without consulting the disk.
    const std::string relative = folder.lexically_normal().relative_path().string();
    FileDescriptor opened(PLOVENBeneathDirectory::openBeneath(root.get(), relative, O_RDONLY | O_DIRECTORY));
    if (opened.get() < 0) throwOpenFailure(errno, "open attachment folder");
    return opened;
}

// Video and audio are read by the library through a path: it gets a sealed copy of the bytes hashed, which
// nothing can rewrite after the check, not the managed file itself.
bool readByPath(PLOVENMediaKind kind) { return kind == PLOVENMediaKind::video || kind == PLOVENMediaKind::audio; }

// Reads the file to its end, handing each piece on, and returns the count. A file that grew past its
// recorded size fails the count check, so reading stops once past it.
std::uint64_t readAll(int fd, std::uint64_t expected, const std::function<void(std::span<const std::uint8_t>)>& consume) {
    std::uint8_t buffer[1 << 16];
    std::uint64_t total = 0;
    // The `<=` makes one more read after exactly `expected` bytes, which finds either the end or
    // growth. With 100 recorded, a file of 100 reads 100, then 0, and returns 100; one that has
    // grown to 105 returns more than 100 and fails the caller's comparison.
    while (total <= expected) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // An interrupted read has delivered nothing, so it is simply repeated.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read managed media");
        }
        if (count == 0) break;
        consume({buffer, static_cast<std::size_t>(count)});
        total += static_cast<std::uint64_t>(count);
    }
    return total;
}

// Sizes and hashes one file through a single descriptor, so both checks see the same file even if
// its name is pointed elsewhere meanwhile. A wrong type or size at the start is an invalid
// reference; content that differs once read is an integrity mismatch.
ResolvedMedia resolveOne(int folder, const std::filesystem::path& folderPath, const RuntimeMediaReference& reference) {
    auto descriptor = std::make_shared<FileDescriptor>(
        PLOVENBeneathDirectory::openBeneath(folder, reference.managedRelativePath, O_RDONLY | O_NOFOLLOW));
    if (descriptor->get() < 0) throwOpenFailure(errno, "open managed media");
    struct stat status {};
    if (::fstat(descriptor->get(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "stat managed media");
    }
    // The sign is tested before the cast, since a negative size would become a huge unsigned
    // number.
    if (!S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) != reference.byteCount) {
        throwInvalidReference();
    }
    SHA256 digest;
    std::vector<std::uint8_t> bytes;
    std::optional<SealedMemoryFile> copy;
    if (readByPath(reference.kind)) {
        copy.emplace("ploven-verified-media");
    } else {
        // The check above has tied `byteCount` to the real file size, so the reservation cannot
        // exceed what the file held when it was examined.
        bytes.reserve(static_cast<std::size_t>(reference.byteCount));
    }
    // The digest and the kept copy are fed the same piece, so the hash covers exactly the bytes
    // handed on and not a second read of the file.
    const std::uint64_t count = readAll(descriptor->get(), reference.byteCount, [&](std::span<const std::uint8_t> piece) {
        digest.update(piece);
        if (copy) {
            copy->append(piece);
        } else {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
    });
    // The count is compared first, so a file that shrank or grew is refused without finishing the
    // digest. The hashes are compared as text, so `sha256` must use the same hex spelling as
    // `finalizeHex()`.
    if (count != reference.byteCount || digest.finalizeHex() != reference.sha256) {
        throw EngineError(EngineError::Code::mediaIntegrityMismatch);
    }
    // For video and audio the sealed copy replaces the managed file's descriptor. An image keeps
    // the managed file's descriptor, whose read position is now at the end.
    if (copy) descriptor = std::make_shared<FileDescriptor>(copy->seal());
    return {reference, (folderPath / reference.managedRelativePath).lexically_normal(), std::move(bytes),
            std::move(descriptor)};
}

// Needs `bytes` to be filled, as `resolveMediaReferences` does for images; the pinned model's
// resolver leaves it empty. The shape is rows first: an image 640 wide and 480 high becomes {480,
// 640, 3}.
lm::UserInput::Image decodedImage(const ResolvedMedia& media) {
    const platform::RGBImage image = platform::decodeImage(platform::MediaSource::borrowedBytes(media.bytes));
    return tensor::Array(image.pixels, tensor::Shape{image.height, image.width, 3});
}

// The library reads video and audio by name: it gets the sealed copy of the bytes hashed, not the path.
std::filesystem::path openFilePath(const ResolvedMedia& media) {
    // The name works only in this process and while the descriptor is open, so `media` must
    // outlive the library's use of the path. Descriptor 17 gives "/proc/self/fd/17".
    return "/proc/self/fd/" + std::to_string(media.descriptor->get());
}

// PDFs reach only the pinned model, which turns their pages into text or images itself.
enum class PDFPolicy { refused, passesWithDocument };

// Every reference validated first, then each one's modality and duration.
void checkReferences(const std::vector<RuntimeMediaReference>& references,
                     const std::set<PLOVENModelInputModality>& supportedModalities, PDFPolicy pdf) {
    for (const RuntimeMediaReference& reference : references) {
        if (!reference.validate()) throwInvalidReference();
    }
    // A second loop, so that a malformed reference anywhere in the list is reported ahead of an
    // unsupported modality earlier in it.
    for (const RuntimeMediaReference& reference : references) {
        const KindRule rule = kindRule(reference.kind);
        if (!supportedModalities.contains(rule.modality)) throw EngineError::unsupportedInputModality(rule.name);
        // Reached only when the model supports documents; without that support the line above has
        // already refused the file as "pdf".
        if (reference.kind == PLOVENMediaKind::pdf && pdf == PDFPolicy::refused) {
            throw EngineError::unsupportedInputModality("PDF");
        }
        const auto duration = reference.metadata.durationMilliseconds;
        // For audio and video a missing duration is refused just like one that is too long.
        if (rule.durationLimit && (!duration || *duration > *rule.durationLimit)) throwInvalidReference();
    }
}

// The entry itself, without following a link: a regular file of the recorded size.
void checkManagedEntry(int folder, const RuntimeMediaReference& reference) {
    struct stat status {};
    // Nothing is read here, so a wrong type or size is refused before the verifier asks for its
    // hash buffer.
    if (PLOVENBeneathDirectory::lstatBeneath(folder, reference.managedRelativePath, status) != 0) {
        throwOpenFailure(errno, "stat managed media");
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) != reference.byteCount) {
        throwInvalidReference();
    }
}

// The verifier's refusals in the engine's terms; every other failure passes unchanged.
PLOVENManagedMediaVerifier::VerifiedFile verifyManagedFile(const std::filesystem::path& folderPath,
                                                           const RuntimeMediaReference& reference,
                                                           const std::function<void(std::uint64_t)>& beforeHashAllocation,
                                                           const std::function<void()>& cancellationCheck) {
    try {
        // The byte count given to the progress callback is dropped; the call serves only as the
        // point between chunks where cancellation can throw. Kinds later opened by path ask for a
        // sealed copy, the others for the open file.
        return PLOVENManagedMediaVerifier::verify(folderPath, reference, beforeHashAllocation,
                                                  [&](std::uint64_t) { cancellationCheck(); },
                                                  readByPath(reference.kind)
                                                      ? PLOVENManagedMediaVerifier::HandedOn::sealedCopy
                                                      : PLOVENManagedMediaVerifier::HandedOn::openFile);
    } catch (const PLOVENManagedMediaVerificationError& error) {
        if (error.code() == PLOVENManagedMediaVerificationError::Code::digestMismatch) {
            throw EngineError(EngineError::Code::mediaIntegrityMismatch);
        }
        throwInvalidReference();
    } catch (const PLOVENBoundedFileHashError& error) {
        // A file that changed during hashing is treated like one with the wrong digest.
        if (error.code() == PLOVENBoundedFileHashError::Code::fileChanged) {
            throw EngineError(EngineError::Code::mediaIntegrityMismatch);
        }
        throw;
    }
}

}  // namespace

std::optional<nlohmann::ordered_json> templateContext(const std::string& modelID,
                                                      const std::optional<PLOVENReasoningOutputContract>& contract,
                                                      const std::optional<bool>& modelThinkingEnabled) {
    const auto uses = [&](PLOVENReasoningRuntimeAdapter adapter) {
        return contract && contract->runtimeAdapter == adapter;
    };
    if (modelID == EngineAllocatorLimits::nemotronModelID) {
        // Having no contract is accepted here; a contract for another adapter is not.
        if (contract && !uses(PLOVENReasoningRuntimeAdapter::nemotronThinking)) {
            throw EngineError(EngineError::Code::unsupportedModelIdentity);
        }
        // Without an explicit choice the switch is written as false rather than left out, so
        // `personaKey` yields "false" for this model and not "none".
        return nlohmann::ordered_json{{"enable_thinking", modelThinkingEnabled.value_or(false)}};
    }
    // For other models the mere presence of the switch is refused, even when it is set to false.
    if (modelThinkingEnabled) throw EngineError(EngineError::Code::unsupportedModelIdentity);
    if (uses(PLOVENReasoningRuntimeAdapter::gemmaThoughtChannel)) return nlohmann::ordered_json{{"enable_thinking", true}};
    return std::nullopt;
}

std::string personaKey(const std::string& modelID, const std::string& revision,
                       const std::optional<nlohmann::ordered_json>& context) {
    // Stays "none" for an absent context, a context that is not an object, or a switch that is not
    // a boolean. Model "m" at revision "r1" with the switch on gives "m|r1|true".
    std::string thinking = "none";
    if (context && context->is_object()) {
        const auto found = context->find("enable_thinking");
        if (found != context->end() && found->is_boolean()) thinking = found->get<bool>() ? "true" : "false";
    }
    return modelID + "|" + revision + "|" + thinking;
}

// In system mode the instructions stay separate and become a system message in `userInput`.
// Otherwise they are framed ahead of the prompt and returned as absent, so they are not sent
// twice.
Delivery applyPersona(PersonaDeliveryMode mode, const std::string& prompt, const std::string& instructions) {
    if (mode == PersonaDeliveryMode::system) return {prompt, instructions};
    return {"[Companion identity]\n" + instructions + "\n[End companion identity]\n\n" + prompt, std::nullopt};
}

// Order is kept within a kind but not between kinds: image A, audio B, image C gives images {A, C}
// and audios {B}. A PDF adds nothing to the lists.
MediaLists mediaLists(const std::vector<ResolvedMedia>& media) {
    MediaLists lists;
    for (const ResolvedMedia& item : media) {
        switch (item.reference.kind) {
            case PLOVENMediaKind::image: lists.images.push_back(decodedImage(item)); break;
            case PLOVENMediaKind::video: lists.videos.push_back(openFilePath(item)); break;
            case PLOVENMediaKind::audio: lists.audios.push_back(openFilePath(item)); break;
            case PLOVENMediaKind::pdf: break;
        }
    }
    return lists;
}

lm::UserInput userInput(const std::string& prompt, const std::vector<ResolvedMedia>& media,
                        const std::optional<std::string>& instructions,
                        const std::optional<nlohmann::ordered_json>& additionalContext) {
    std::vector<lm::UserInput::Message> messages;
    // Only presence is tested, so an empty but present string still produces a system message.
    if (instructions) messages.push_back({lm::UserInput::Role::system, *instructions, {}, {}, {}});
    MediaLists lists = mediaLists(media);
    messages.push_back({lm::UserInput::Role::user, prompt, std::move(lists.images), std::move(lists.videos),
                        std::move(lists.audios)});
    lm::UserInput input(std::move(messages));
    input.additionalContext = additionalContext;
    return input;
}

std::filesystem::path sessionAttachmentFolder(const UUID& sessionID) {
    return (Locations::dataRoot() / "PLOVENFaldimere" / "Sessions" / sessionID.uuidString() / "Attachments")
        .lexically_normal();
}

std::vector<ResolvedMedia> resolveMediaReferences(const std::vector<RuntimeMediaReference>& references,
                                                  const UUID& sessionID,
                                                  const std::set<PLOVENModelInputModality>& supportedModalities) {
    checkReferences(references, supportedModalities, PDFPolicy::refused);
    const std::filesystem::path folderPath = sessionAttachmentFolder(sessionID);
    // Returning before the folder is opened lets a request without media succeed in a session that
    // has no attachment folder.
    if (references.empty()) return {};
    // Needed only while the loop runs, as each result owns its own descriptor. The first file that
    // fails throws, and no partial list is returned.
    const FileDescriptor folder = openFolder(folderPath);
    std::vector<ResolvedMedia> resolved;
    for (const RuntimeMediaReference& reference : references) {
        resolved.push_back(resolveOne(folder.get(), folderPath, reference));
    }
    return resolved;
}

std::vector<ResolvedMedia> resolveQwen4MediaReferences(
    const std::vector<RuntimeMediaReference>& references, const UUID& sessionID,
    const std::set<PLOVENModelInputModality>& supportedModalities,
    const std::optional<std::filesystem::path>& attachmentRootOverride,
    const std::function<void(std::uint64_t bytes)>& beforeHashAllocation, const std::function<void()>& cancellationCheck) {
    checkReferences(references, supportedModalities, PDFPolicy::passesWithDocument);
    // The override is taken as the attachment folder itself; no session part is appended to it.
    const std::filesystem::path folderPath =
        attachmentRootOverride ? attachmentRootOverride->lexically_normal() : sessionAttachmentFolder(sessionID);
    if (references.empty()) return {};
    const FileDescriptor folder = openFolder(folderPath);
    std::vector<ResolvedMedia> resolved;
    for (const RuntimeMediaReference& reference : references) {
        cancellationCheck();
        checkManagedEntry(folder.get(), reference);
        PLOVENManagedMediaVerifier::VerifiedFile verified =
            verifyManagedFile(folderPath, reference, beforeHashAllocation, cancellationCheck);
        // The empty braces are `bytes`: for each kind the content is reachable through the
        // descriptor alone.
        resolved.push_back({reference, (folderPath / reference.managedRelativePath).lexically_normal(), {},
                            std::make_shared<FileDescriptor>(std::move(verified.file))});
    }
    return resolved;
}

}  // namespace ploven::EngineModelInput
