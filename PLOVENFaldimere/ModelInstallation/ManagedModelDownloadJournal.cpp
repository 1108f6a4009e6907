/*
 * Stores download state as JSON files in the models folder: one journal for each model revision,
 * and one file for the whole queue. Writes go through an atomic replace and throw on failure,
 * while reads answer nothing for whatever they can't accept. A journal is tied to its catalogue
 * record by a digest and a byte total, both computed again on load, so a changed record makes the
 * old journal unusable. File names are formed only from identities that have passed the
 * installer's check.
 */
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"

#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <fstream>
#include <limits>
#include <sstream>

namespace ploven {

namespace {

namespace fs = std::filesystem;

const JSONDecodingContext journalDecodingContext{.path = {}, .form = JSONForm::document};

// Journal files are a few hundred bytes; anything far larger is not one of ours.
constexpr std::streamsize maximumFileBytes = 16 * 1024 * 1024;

// Asks for one byte more than the limit so that an oversized file shows itself: 16777217 bytes
// read means too large, 16777216 is still accepted. A shorter file sets the stream's end and fail
// bits, which is normal here, so only bad() counts as an error. An empty file gives an empty
// string, not nothing, and is left to the JSON parser.
std::optional<std::string> readSmallFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text(static_cast<std::size_t>(maximumFileBytes) + 1, '\0');
    stream.read(text.data(), maximumFileBytes + 1);
    if (stream.bad() || stream.gcount() > maximumFileBytes) return std::nullopt;
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return text;
}

// Checks nothing itself: both callers, journalPath and save, test the identity first, since a
// slash in either part would change the folder. Model "m1" at revision "abc" gives
// ".download-m1-abc.json".
fs::path journalPathFor(const std::string& modelID, const std::string& revision, const fs::path& root) {
    return root / (".download-" + modelID + "-" + revision + ".json");
}

}  // namespace

std::string ManagedModelDownloadJournal::manifestSHA256(const CuratedModel& model) {
    // The compact sorted form leaves the solidus as it is; the digest's form escapes it. Outside
    // strings compact JSON holds no solidus, so every one is a string's.
    const std::string canonical = canonicalText(model.toJSON(JSONForm::plain));
    std::string escaped;
    escaped.reserve(canonical.size() + 16);
    for (const char c : canonical) {
        // "org/name" is hashed as "org\/name". Dropping this step would change the digest of a
        // record holding a slash, and load would then turn down its stored journals.
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return SHA256::hex(escaped);
}

std::int64_t ManagedModelDownloadJournal::expectedTotalBytes(const CuratedModel& model) {
    std::int64_t total = 0;
    for (const auto& file : model.files) {
        // Tests before adding, because signed overflow is undefined. With a total 10 below the
        // maximum, a file of 11 bytes returns the maximum and one of 10 is still added. The test
        // for a positive size comes first since subtracting a negative one from the maximum would
        // itself overflow.
        if (file.sizeBytes > 0 && total > std::numeric_limits<std::int64_t>::max() - file.sizeBytes) {
            return std::numeric_limits<std::int64_t>::max();
        }
        total += file.sizeBytes;
    }
    return total;
}

std::optional<fs::path> ManagedModelDownloadJournal::journalPath(const CuratedModel& model, const fs::path& root) {
    if (!model.revision || !ManagedModelInstaller::hasSafeIdentity(model)) return std::nullopt;
    return journalPathFor(model.id, *model.revision, root);
}

std::optional<ManagedModelDownloadJob> ManagedModelDownloadJournal::load(const CuratedModel& model,
                                                                        const fs::path& root) {
    const auto path = journalPath(model, root);
    if (!path) return std::nullopt;
    try {
        const std::string digest = manifestSHA256(model);
        const auto text = readSmallFile(*path);
        if (!text) return std::nullopt;
        const auto job = ManagedModelDownloadJob::fromJSON(parseJSON(*text), journalDecodingContext);
        const std::int64_t expectedTotal = expectedTotalBytes(model);
        // The dereference of the revision relies on journalPath having answered, which it does
        // only for a model with one. The acknowledgement version need only be non-empty; it isn't
        // compared with anything here. Retained bytes may equal the total, so a fully fetched job
        // still loads.
        if (job.schemaVersion != 1 || job.modelID != model.id || job.repository != model.repository ||
            job.revision != *model.revision || job.manifestSHA256 != digest || job.acknowledgementVersion.empty() ||
            job.totalBytes != expectedTotal || job.retainedBytes < 0 || job.retainedBytes > expectedTotal) {
            return std::nullopt;
        }
        if (!ManagedModelInstaller::hasSafeStaging(model, root)) return std::nullopt;
        return job;
    } catch (const std::exception&) {
        // Malformed JSON, a missing key and a failed digest all end here and look to the caller
        // like an absent journal.
        return std::nullopt;
    }
}

void ManagedModelDownloadJournal::save(const ManagedModelDownloadJob& job, const fs::path& root) {
    // The journal's name is formed from the job's own identity, which must be as strict as a model's.
    CuratedModel identity;
    // Only the three identity fields are filled in, enough for the check below; this record is
    // never stored.
    identity.id = job.modelID;
    identity.repository = job.repository;
    identity.revision = job.revision;
    if (!ManagedModelInstaller::hasSafeIdentity(identity)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "The download journal names an unsafe model identity");
    }
    createDirectories(root);
    writeFileAtomically(journalPathFor(job.modelID, job.revision, root), documentText(job.toJSON()) + "\n");
}

void ManagedModelDownloadJournal::remove(const CuratedModel& model, const fs::path& root) {
    const auto path = journalPath(model, root);
    if (!path) return;
    std::error_code ignored;
    // The error_code overload keeps a filesystem failure from throwing, and a file that is already
    // gone is no error to it.
    fs::remove(*path, ignored);
}

void ManagedModelDownloadQueueStore::save(const std::vector<ManagedModelDownloadQueueItem>& items,
                                          const fs::path& root) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item.toJSON());
    Json record = Json::object();
    // This version covers the wrapper object and is separate from the one inside each item; read
    // tests this one before it touches the items.
    record["schemaVersion"] = 1;
    record["items"] = std::move(list);
    createDirectories(root);
    writeFileAtomically(root / fileName, documentText(record) + "\n");
}

std::optional<std::vector<ManagedModelDownloadQueueItem>> ManagedModelDownloadQueueStore::read(const fs::path& root) {
    try {
        const auto text = readSmallFile(root / fileName);
        if (!text) return std::nullopt;
        const Json json = parseJSON(*text);
        const JSONObjectReader reader(json, journalDecodingContext);
        if (reader.required<std::int64_t>("schemaVersion") != 1) return std::nullopt;
        return reader.required<std::vector<ManagedModelDownloadQueueItem>>("items");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace ploven
