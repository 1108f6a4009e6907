/*
 * Stores each acknowledgement as its own JSON file and reads them all back. Recording checks the
 * consent and the model, builds the record with a digest of the terms, writes it under a temporary
 * name and then moves it to its final name without replacing anything. Reading collects the
 * ".json" files below the records folder, sorts their relative paths and decodes them in that
 * order. One mutex covers both operations within a store; between stores on the same root, the
 * move that refuses to replace is what protects a record.
 */
#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/CatalogueTextRules.hpp"
#include "PLOVENCore/Catalogue/ModelHub.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using AcknowledgementCode = ModelAcknowledgementError::Code;

// Stored in each record beside the digest, so it has to change together with the hash function
// that termsDigest calls.
constexpr std::string_view termsDigestAlgorithmName = "SHA-256";

// A JSON string as the digest input spells it: quotation mark, reverse solidus and solidus
// escaped, control characters as escapes, everything else as is.
void appendDigestString(std::string& text, std::string_view value) {
    text += '"';
    for (const char c : value) {
        switch (c) {
            case '"': text += "\\\""; break;
            case '\\': text += "\\\\"; break;
            case '/': text += "\\/"; break;
            case '\b': text += "\\b"; break;
            case '\f': text += "\\f"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            default:
                // Bytes of multi-byte UTF-8 are negative where char is signed. Without the cast
                // they would count as control characters and be escaped instead of copied.
                if (static_cast<unsigned char>(c) < 0x20) {
                    std::array<char, 8> escape{};
                    std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
                    text += escape.data();
                } else {
                    text += c;
                }
        }
    }
    text += '"';
}

// Changes ASCII letters only, so the file name made from an id does not depend on the locale.
std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// A new file of the owner's alone, whatever the umask: a record says what the user accepted and when.
void writePlain(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes an existing file, or a link of that name, an error instead of something to
    // write into.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, privateFileMode);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    const auto fail = [&](const std::string& what) {
        // close may overwrite errno, so the cause of the failure is kept first.
        const int error = errno;
        ::close(descriptor);
        throw std::system_error(error, std::generic_category(), what + path.string());
    };
    // The umask can take bits away from the mode given to open; this sets the mode exactly, before
    // any content is written.
    if (::fchmod(descriptor, privateFileMode) != 0) fail("cannot protect ");
    std::size_t written = 0;
    // One write may take fewer bytes than asked. If 600 of 1000 go through, the next round starts
    // at byte 600 with 400 left.
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        // Interrupted before anything was written, so the same range is tried again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) fail("cannot write ");
        written += static_cast<std::size_t>(count);
    }
    // Some file systems report a failed write only here, so the result counts as part of the
    // write. The fail helper is not used because it would close the descriptor a second time.
    if (::close(descriptor) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

}  // namespace

ModelAcknowledgementError::ModelAcknowledgementError(Code code)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code) {}

// The path is tidied as text only: no file is touched and no link is resolved.
ModelAcknowledgementStore::ModelAcknowledgementStore(const fs::path& rootURL) : rootURL_(rootURL.lexically_normal()) {}

fs::path ModelAcknowledgementStore::recordsFolder() const { return rootURL_ / "ModelAcknowledgements"; }

std::string ModelAcknowledgementStore::termsDigest(const CuratedModel& model, std::string_view acknowledgementVersion) {
    // The loop below writes the pairs as they stand, so the sorted order of the keys rests on this
    // list. Moving, adding or renaming an entry changes the digest of unchanged terms. A model
    // without a revision is digested as if its revision were empty.
    const std::array<std::pair<std::string_view, std::string_view>, 7> snapshot{{
        {"acknowledgementVersion", acknowledgementVersion},
        {"commercialUse", model.commercialUse},
        {"licence", model.licence},
        {"modelID", model.id},
        {"publisher", model.publisher},
        {"repository", model.repository},
        {"revision", model.revision ? std::string_view(*model.revision) : std::string_view()},
    }};
    // Built by hand with no spaces, because every byte counts towards the digest. With version "1"
    // the text begins {"acknowledgementVersion":"1","commercialUse":
    std::string text = "{";
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (i > 0) text += ',';
        appendDigestString(text, snapshot[i].first);
        text += ':';
        appendDigestString(text, snapshot[i].second);
    }
    text += '}';
    return SHA256::hex(text);
}

ModelAcknowledgementRecord ModelAcknowledgementStore::record(const CuratedModel& model,
                                                             const std::string& acknowledgementVersion,
                                                             const std::string& applicationVersion,
                                                             const std::string& applicationBuild,
                                                             const ModelAcknowledgementConsent& consent,
                                                             Date acknowledgedAt, const UUID& recordID) {
    // Held until the file is in place, so two calls on one store with the same id cannot both pass
    // the existence check.
    const std::lock_guard lock(mutex_);
    // Both confirmations are needed, and they are checked before anything touches the disk.
    if (!consent.acceptedTerms || !consent.authorizedNetworkDownload) {
        throw ModelAcknowledgementError(AcknowledgementCode::consentRequired);
    }
    // The order of these tests matters: the revision is known to be present before the next one
    // reads its length.
    if (model.eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence || !model.revision ||
        characterCount(*model.revision) != catalogueText::revisionLength || isBlank(acknowledgementVersion) ||
        isBlank(applicationVersion) || isBlank(applicationBuild)) {
        throw ModelAcknowledgementError(AcknowledgementCode::invalidRecord);
    }
    // The id names a folder: anything but one plain folder name would write elsewhere.
    if (!catalogueText::isSafePathComponent(model.id)) {
        throw ModelAcknowledgementError(AcknowledgementCode::invalidRecord);
    }

    // The two confirmations are written as plain true because a call lacking either has already
    // thrown.
    ModelAcknowledgementRecord result{
        .schemaVersion = 1,
        .id = recordID,
        .modelID = model.id,
        .repository = model.repository,
        .revision = *model.revision,
        .publisher = model.publisher,
        .licence = model.licence,
        .commercialUse = model.commercialUse,
        .termsDigestAlgorithm = std::string(termsDigestAlgorithmName),
        .termsDigestSHA256 = termsDigest(model, acknowledgementVersion),
        .acknowledgementVersion = acknowledgementVersion,
        .applicationVersion = applicationVersion,
        .applicationBuild = applicationBuild,
        .acknowledgedAt = acknowledgedAt,
        .acceptedTerms = true,
        .authorizedNetworkDownload = true,
        .networkHost = std::string(modelHubHost),
    };

    const fs::path folder = recordsFolder() / model.id;
    createDirectories(folder);
    const std::string lowerID = lowerCased(recordID.uuidString());
    const fs::path destination = folder / (lowerID + ".json");
    std::error_code error;
    // The status is that of the entry itself, so even a link pointing nowhere counts as an
    // existing record. This check gives the caller the specific error code; a file that appears
    // after it is left to the move below.
    if (fs::exists(fs::symlink_status(destination, error))) {
        throw ModelAcknowledgementError(AcknowledgementCode::recordAlreadyExists);
    }

    // The temporary file is in the destination's own folder, so the move stays within one
    // directory. Its random part keeps two writers of one id apart, and its ".tmp" ending keeps a
    // leftover out of records().
    const fs::path temporary = folder / ("." + lowerID + "." + UUID::random().uuidString() + ".tmp");
    try {
        // The final name appears only after the whole text is written and closed, so a reader does
        // not meet half a record.
        writePlain(temporary, documentText(result.toJSON()));
        catalogueFiles::moveWithoutReplacing(temporary, destination);
    } catch (...) {
        // A failure to remove goes into the error code, so the exception being handled is the one
        // the caller sees.
        fs::remove(temporary, error);
        throw;
    }
    return result;
}

std::vector<ModelAcknowledgementRecord> ModelAcknowledgementStore::records() {
    const std::lock_guard lock(mutex_);
    const fs::path folder = recordsFolder();
    std::error_code error;
    // No folder yet means nothing has been acknowledged, which is an empty list and not an error.
    if (!fs::exists(fs::symlink_status(folder, error))) return {};

    std::vector<std::string> paths;
    // Paths are kept relative to the records folder, as in "<modelID>/<id>.json", so sorting
    // groups the records by model and does not depend on the root.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = it->path().lexically_relative(folder).string();
        if (relative.ends_with(".json")) paths.push_back(std::move(relative));
    }
    // Byte order of UTF-8 text is code-point order.
    std::sort(paths.begin(), paths.end());

    std::vector<ModelAcknowledgementRecord> result;
    result.reserve(paths.size());
    for (const std::string& relative : paths) {
        // A record an earlier version left open to every user is made the owner's alone.
        ::chmod((folder / relative).c_str(), privateFileMode);
        const Json json = parseJSON(catalogueFiles::readWholeFile(folder / relative));
        result.push_back(ModelAcknowledgementRecord::fromJSON(json, JSONDecodingContext{.path = relative, .form = JSONForm::document}));
    }
    return result;
}

}  // namespace ploven
