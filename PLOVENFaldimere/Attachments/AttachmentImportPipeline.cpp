// The import pipeline: every picked file is opened once, routed by its type, checked against the
// count, its route's byte bound and the model's input kinds, extracted, and then given its journal
// record and managed copy. Each file's failure is its own refusal; the batch always runs to its end.

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentIngestion.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentTypeRegistry.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentFileName.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentSourceFile.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentStoragePaths.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentStorage.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"

#include <QByteArray>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using Reason = PLOVENAttachmentReason;

constexpr std::uint64_t mebibyte = 1048576;
// Refused before reading: no real file reaches it.
constexpr std::uint64_t absoluteFileBytesBound = std::uint64_t{1} << 62;
// The bytes the type is told from.
constexpr std::uint64_t typeSniffBytes = 4096;

// How a file is handled. Text files are admitted together in phase 2; each other route has its own
// extractor. Text is also where a type goes that no other route claims.
enum class Route { pdf, image, audio, video, text };

// What a route asks of a file before it is collected: a modality the model must support and a size
// it may not exceed. The word only fills the refusal message.
struct RouteRule {
    PLOVENModelInputModality modality;
    std::string_view kindWord;
    // The largest file the route reads. Text and PDFs are parsed from memory, so their bound is
    // what memory can take; media are only probed and streamed.
    std::uint64_t maximumBytes;
};

RouteRule rule(Route route) {
    switch (route) {
        case Route::pdf: return {PLOVENModelInputModality::document, "document", 1024 * mebibyte};
        case Route::image: return {PLOVENModelInputModality::image, "image", 512 * mebibyte};
        case Route::audio: return {PLOVENModelInputModality::audio, "audio", 1024 * mebibyte};
        // 4096 * 1048576 is 4294967296, one more than an unsigned 32-bit number holds, so the
        // product relies on `mebibyte` being 64 bits wide.
        case Route::video: return {PLOVENModelInputModality::video, "video", 4096 * mebibyte};
        case Route::text: return {PLOVENModelInputModality::text, "text", 16 * mebibyte};
    }
    // Reached only by a value outside the enumerators, which then gets the text rule, the one with
    // the smallest bound.
    return {PLOVENModelInputModality::text, "text", 16 * mebibyte};
}

// The type of the file from its name and its first bytes, as the desktop's type database tells it.
QMimeType resolvedType(const std::string& displayName, const AttachmentSourceFile& file) {
    // A file shorter than 4096 bytes gets a buffer of its own size, so a 10-byte file is judged by
    // 10 bytes and an empty one by none.
    QByteArray head(static_cast<qsizetype>(std::min(file.size(), typeSniffBytes)), '\0');
    // `pread` reads from offset 0 without moving the descriptor's position, so the later reads of
    // the same open file are not shifted by this one.
    const ssize_t got = ::pread(file.descriptor(), head.data(), static_cast<std::size_t>(head.size()), 0);
    // A failed read returns -1 and is no refusal here: the head becomes empty and the lookup goes
    // on with the name.
    head.resize(got > 0 ? got : 0);
    return QMimeDatabase().mimeTypeForFileNameAndData(QString::fromStdString(displayName), head);
}

// PDF is matched by inheritance, so types derived from it count as well; the media routes look
// only at the prefix of the type's name. Whatever is left becomes text: an "application/zip" file
// is held to the 16 MiB text bound and then has to pass the text admission.
Route routeOf(const QMimeType& type) {
    if (type.inherits(QStringLiteral("application/pdf"))) return Route::pdf;
    const QString name = type.name();
    if (name.startsWith(QLatin1String("image/"))) return Route::image;
    if (name.startsWith(QLatin1String("audio/"))) return Route::audio;
    if (name.startsWith(QLatin1String("video/"))) return Route::video;
    return Route::text;
}

std::string modalityMessage(const std::optional<std::string>& modelDisplayName, std::string_view kindWord,
                            const std::set<PLOVENModelInputModality>& supported) {
    std::vector<std::string> names;
    for (const auto modality : supported) names.emplace_back(enumText(modality));
    // The set is ordered by enumerator value, so the names are sorted again as text: "text" and
    // "image" are listed as "image, text".
    std::ranges::sort(names);
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
    return modelDisplayName.value_or("The selected model") + " does not support " + std::string(kindWord) +
           " input in PLOVEN. Known supported input types: " + list + ".";
}

// One file the import keeps after its first phase.
struct CollectedFile {
    UUID id;
    std::string displayName;
    std::optional<std::string> declaredMIMEType;
    Route route;
    // The name the managed copy gets. It exists only if `checked` accepted the raw name, so a
    // collected file can always be given its path component.
    AttachmentFileName storedName;
    // Keeps the file open from phase 1 until the copy in phase 5. Type, contents and copy all come
    // from this one open file, even if the path has come to name another file in the meantime.
    std::shared_ptr<const AttachmentSourceFile> file;

    AttachmentImportService::ExtractionInput extractionInput() const { return {id, displayName, declaredMIMEType, *file}; }
};

// The id is the one drawn for the file in phase 1, so a refusal from a later phase still belongs
// to the same picked file.
PLOVENRejectedAttachment refusal(const UUID& id, const std::string& displayName, Reason reason, std::string message) {
    return PLOVENRejectedAttachment{.id = id, .displayName = displayName, .reason = reason, .message = std::move(message)};
}

std::string unreadableMessage(std::string_view description) {
    return "PLOVEN could not read this selected file: " + std::string(description);
}

std::string copyFailedMessage(std::string_view description) {
    return "PLOVEN could not create its managed Session copy: " + std::string(description);
}

// `total + amount` when it stays within the import's ceiling.
std::optional<std::int64_t> withinTotal(std::int64_t total, std::int64_t amount) {
    const auto sum = checkedAdd(total, amount);
    // Fails both when the sum overflows and when it passes the ceiling. A sum that lands exactly
    // on `maximumTotal` is still accepted.
    if (!sum || *sum > AttachmentImportService::maximumTotal) return std::nullopt;
    return sum;
}

}  // namespace

// Built on the first call and kept for the life of the program. The text extensions come from the
// registry, so a format added there appears here too, while those of PDFs and media are listed by
// hand. The filter restricts nothing for good: "All files" lets any file be picked, so the import
// has to check each one itself.
const std::vector<std::string>& AttachmentImportService::allowedFileNameFilters() {
    static const std::vector<std::string> filters = [] {
        std::vector<std::string> patterns;
        for (const auto& [extension, format] : PLOVENAttachmentTypeRegistry::textualV1().formatsByExtension()) {
            patterns.push_back("*." + extension);
        }
        for (const char* extension : {"pdf", "png", "jpg", "jpeg", "gif", "bmp", "webp", "wav", "mp3", "m4a", "aac",
                                      "flac", "ogg", "opus", "mp4", "m4v", "mov", "webm", "mkv"}) {
            patterns.push_back(std::string("*.") + extension);
        }
        std::string all;
        // Joins the patterns with single spaces, as a Qt file dialog expects inside the
        // parentheses: "*.txt" and "*.pdf" become "(*.txt *.pdf)".
        for (const auto& pattern : patterns) all += (all.empty() ? "" : " ") + pattern;
        return std::vector<std::string>{"Supported attachments (" + all + ")", "All files (*)"};
    }();
    return filters;
}

// What the existing attachments leave for the text admission. Each limit is at least 1, so none
// becomes zero or negative when a budget is used up. For the count this admits nothing extra,
// because phase 1 has by then refused every file of a full selection.
PLOVENAttachmentLimits AttachmentImportService::limitsAfter(const std::vector<PLOVENAcceptedAttachment>& existing) {
    std::int64_t bytes = 0;
    std::int64_t characters = 0;
    for (const auto& attachment : existing) {
        // A sum too large for 64 bits is taken as the whole budget, so an overflow can never look
        // like free space.
        bytes = checkedAdd(bytes, attachment.byteCount).value_or(maximumTotal);
        characters = checkedAdd(characters, attachment.extractedCharacterCount).value_or(maximumTotal);
    }
    const auto count = static_cast<std::int64_t>(existing.size());
    const std::int64_t aggregate = std::max<std::int64_t>(maximumTotal - std::min(bytes, maximumTotal), 1);
    return PLOVENAttachmentLimits{.maximumCount = std::max<std::int64_t>(maximumAttachmentCount - count, 1),
                                  .maximumPerFileBytes = std::min(aggregate, maximumTotal),
                                  .maximumAggregateBytes = aggregate,
                                  .maximumExtractedCharacters =
                                      std::max<std::int64_t>(maximumTotal - std::min(characters, maximumTotal), 1)};
}

// Reads, extracts and copies in the calling thread, which is why `importFiles` runs it as blocking
// work. Results are ordered by phase and not by selection: accepted texts come first, then PDFs,
// then media.
PLOVENAttachmentImportResult AttachmentImportService::performImport(
    const std::vector<fs::path>& files, const UUID& sessionID, const std::vector<PLOVENAcceptedAttachment>& existing,
    const std::set<PLOVENModelInputModality>& supportedInputModalities, const std::optional<std::string>& modelDisplayName,
    bool allowsVisualPDF, const StorageOverride& applicationSupportOverride) {
    PLOVENAttachmentImportResult result;
    std::vector<CollectedFile> collected;
    std::vector<PLOVENAttachmentInput> textInputs;

    // Phase 1: per file, the checks that need no extraction.
    for (const fs::path& path : files) {
        // Drawn before the first check, so that even a file refused at once has an id to be
        // reported under.
        const UUID id = UUID::random();
        // The raw name is what gets checked and stored, the display name is what messages and
        // records carry. A path that ends in a slash has an empty file name, which `checked`
        // refuses.
        const std::string rawName = path.filename().string();
        const std::string displayName = displayableFileName(rawName);
        const auto refuse = [&](Reason reason, std::string message) {
            result.rejected.push_back(refusal(id, displayName, reason, std::move(message)));
        };
        // Only files already collected take a place, so one refused in this phase leaves its place
        // to the next, whereas one refused in a later phase has used it up. Were the maximum 5,
        // with 3 existing and 2 collected, 5 > 4 would refuse the next file.
        if (static_cast<std::int64_t>(existing.size() + collected.size()) > maximumAttachmentCount - 1) {
            refuse(Reason::attachmentCountLimit, "No more than " + std::to_string(maximumAttachmentCount) +
                                                     " attachments may be selected for one request.");
            continue;
        }
        // The name becomes a path component of the managed copy: checked before anything is opened.
        const auto storedName = AttachmentFileName::checked(rawName);
        if (!storedName) {
            refuse(Reason::managedCopyFailed,
                   copyFailedMessage("the file name cannot be stored safely. Rename the file and attach it again."));
            continue;
        }
        std::shared_ptr<const AttachmentSourceFile> file;
        try {
            file = std::make_shared<const AttachmentSourceFile>(AttachmentSourceFile::open(path));
        } catch (const std::exception& error) {
            refuse(Reason::unreadableContent, unreadableMessage(error.what()));
            continue;
        }
        // Sizes below this bound also fit the signed 64-bit numbers in which the byte totals are
        // kept.
        if (file->size() >= absoluteFileBytesBound) {
            refuse(Reason::perFileBytesLimit, "The file exceeds the configured per-file limit.");
            continue;
        }
        const QMimeType type = resolvedType(displayName, *file);
        const Route route = routeOf(type);
        const RouteRule routeRule = rule(route);
        // Tested before the size, so a large video given to a model without video input is refused
        // for its kind and not for its length.
        if (!supportedInputModalities.contains(routeRule.modality)) {
            refuse(Reason::modelModalityUnsupported, modalityMessage(modelDisplayName, routeRule.kindWord, supportedInputModalities));
            continue;
        }
        // A file of exactly the bound passes: 16777216 bytes are accepted for text, 16777217 are
        // not.
        if (file->size() > routeRule.maximumBytes) {
            refuse(Reason::perFileBytesLimit, "The file exceeds the configured per-file limit.");
            continue;
        }
        std::optional<std::string> declaredMIMEType;
        // The default type, "application/octet-stream", only says that nothing was recognised, so
        // it is not passed on as a declared type.
        if (type.isValid() && !type.isDefault()) declaredMIMEType = type.name().toStdString();
        // Only texts are loaded whole here, because phase 2 admits them in a single call. The
        // other routes hand their open file to an extractor later.
        if (route == Route::text) {
            try {
                textInputs.push_back({id, displayName, declaredMIMEType, file->readAll(routeRule.maximumBytes)});
            } catch (const std::exception& error) {
                refuse(Reason::unreadableContent, unreadableMessage(error.what()));
                continue;
            }
        }
        // Comes after the last check, so a text that could not be read is neither collected nor
        // counted. `file` is moved from and must not be used below this line.
        collected.push_back({id, displayName, declaredMIMEType, route, *storedName, std::move(file)});
    }

    std::vector<PLOVENAcceptedAttachment> accepted;
    std::int64_t byteTotal = 0;
    std::int64_t characterTotal = 0;
    // The totals start with what is already attached, so the ceiling holds for old and new files
    // together.
    for (const auto& attachment : existing) {
        byteTotal = checkedAdd(byteTotal, attachment.byteCount).value_or(maximumTotal);
        characterTotal = checkedAdd(characterTotal, attachment.extractedCharacterCount).value_or(maximumTotal);
    }

    // Phase 2: text admission.
    const PLOVENAttachmentAdmission admission =
        PLOVENAttachmentIngestion::admit(textInputs, limitsAfter(existing), PLOVENAttachmentTypeRegistry::textualV1());
    // The raw inputs are no longer needed once admitted, so they are dropped before the extractors
    // start.
    textInputs.clear();
    result.rejected.insert(result.rejected.end(), admission.rejected.begin(), admission.rejected.end());
    accepted.insert(accepted.end(), admission.accepted.begin(), admission.accepted.end());
    byteTotal = checkedAdd(byteTotal, admission.aggregateBytes).value_or(maximumTotal);
    characterTotal = checkedAdd(characterTotal, admission.aggregateExtractedCharacters).value_or(maximumTotal);

    // Phase 3: PDFs, then phase 4: media, each in input order.
    for (const bool pdfPhase : {true, false}) {
        for (const CollectedFile& file : collected) {
            // The first pass takes only PDFs, the second only images, audio and video; texts were
            // settled in phase 2. An image picked before a PDF is therefore still weighed after
            // it, and if only one of them fits, the PDF is accepted.
            if (file.route == Route::text || pdfPhase != (file.route == Route::pdf)) continue;
            ExtractionResult extracted = [&] {
                switch (file.route) {
                    case Route::pdf: return extractPDF(file.extractionInput(), allowsVisualPDF);
                    case Route::image: return extractImage(file.extractionInput());
                    case Route::audio: return extractAudio(file.extractionInput());
                    // Only video gets here, since text files were skipped above.
                    default: return extractVideo(file.extractionInput());
                }
            }();
            if (auto* refused = std::get_if<PLOVENRejectedAttachment>(&extracted)) {
                result.rejected.push_back(std::move(*refused));
                continue;
            }
            auto& attachment = std::get<PLOVENAcceptedAttachment>(extracted);
            // The new total is kept aside until the file has passed every check, so a refused file
            // uses no budget. With a ceiling of 100 and 60 used, a file of 50 is refused, and a
            // following one of 40 still fits.
            const auto bytes = withinTotal(byteTotal, attachment.byteCount);
            if (pdfPhase) {
                const auto characters = withinTotal(characterTotal, attachment.extractedCharacterCount);
                // Bytes are tested before characters, so a PDF that breaks both limits is reported
                // for its bytes. Media are held to the byte limit alone.
                if (!bytes) {
                    result.rejected.push_back(refusal(file.id, file.displayName, Reason::aggregateBytesLimit,
                                                      "Accepting this PDF would exceed the provisional aggregate byte limit."));
                    continue;
                }
                if (!characters) {
                    result.rejected.push_back(refusal(file.id, file.displayName, Reason::extractedCharacterLimit,
                                                      "Accepting this PDF would exceed the configured extracted-text limit."));
                    continue;
                }
                characterTotal = *characters;
            } else if (!bytes) {
                result.rejected.push_back(refusal(file.id, file.displayName, Reason::aggregateBytesLimit,
                                                  "Accepting this media file would exceed the configured aggregate byte limit."));
                continue;
            }
            byteTotal = *bytes;
            accepted.push_back(std::move(attachment));
        }
    }

    // Phase 5: journal record first, then the managed copy, from the same open file, proved to be the
    // bytes examined above.
    for (auto& attachment : accepted) {
        // Finds the open file behind an accepted attachment. The result is used as it is, so
        // admission and extractors must hand back the id they were given.
        const auto source = std::ranges::find(collected, attachment.id, &CollectedFile::id);
        try {
            // Written before the folder exists, so an import cut short during the copy leaves a
            // record that names the attachment. On success the record stays; only a failure
            // removes it here.
            writePendingAttachmentCommit(attachment, sessionID, applicationSupportOverride);
            const fs::path root = PLOVENManagedAttachmentStorage::applicationRoot(applicationSupportOverride, true);
            // Each attachment has a folder of its own, so two files with the same name do not
            // collide.
            const fs::path folder = attachmentStoragePaths::attachmentsFolder(root, sessionID) / attachment.id.uuidString();
            createDirectories(folder);
            // The digest and length are those found when the contents were examined, so a file
            // changed since then does not match them.
            source->file->copyVerified(folder, source->storedName,
                                       {attachment.contentSHA256, static_cast<std::uint64_t>(attachment.byteCount)});
            result.accepted.push_back(std::move(attachment));
        } catch (const std::exception& error) {
            // The removal can throw too. Caught here, it neither ends the batch nor hides the
            // first error, which is the one reported.
            try {
                removePendingAttachmentCommit(attachment.id, sessionID, applicationSupportOverride);
            } catch (const std::exception&) {
                // The audit reports a record left behind.
                logIgnoredFailure(*applicationLogger(attachmentsLogCategory), "Removing a pending attachment record", spdlog::level::warn);
            }
            result.rejected.push_back(
                refusal(source->id, source->displayName, Reason::managedCopyFailed, copyFailedMessage(error.what())));
        }
    }
    return result;
}

QCoro::Task<PLOVENAttachmentImportResult> AttachmentImportService::importFiles(
    std::vector<fs::path> files, UUID sessionID, std::vector<PLOVENAcceptedAttachment> existing,
    std::set<PLOVENModelInputModality> supportedInputModalities, std::optional<std::string> modelDisplayName,
    std::optional<CuratedModel> selectedModel, StorageOverride applicationSupportOverride) {
    // Settled before the work starts, so the model itself need not be handed over. Without a
    // selected model it is false.
    const bool allowsVisualPDF = selectedModel && PLOVENQwen4Policy::validates(*selectedModel);
    // Not a coroutine itself: the work owns the arguments, moved in once.
    return awaitBlockingWork([files = std::move(files), sessionID, existing = std::move(existing),
                              modalities = std::move(supportedInputModalities), name = std::move(modelDisplayName),
                              allowsVisualPDF, root = std::move(applicationSupportOverride)] {
        return performImport(files, sessionID, existing, modalities, name, allowsVisualPDF, root);
    });
}

}  // namespace ploven
