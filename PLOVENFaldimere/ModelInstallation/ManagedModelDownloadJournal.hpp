#pragma once

#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJob.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct CuratedModel;

// The job journal ".download-<model id>-<revision>.json" in the models folder. Stateless; callable
// from any thread.
class ManagedModelDownloadJournal {
public:
    ManagedModelDownloadJournal() = delete;

    // SHA-256 (64 lower-case hex digits) of the record's compact JSON with sorted keys and the solidus
    // escaped: any change of any field of the record changes it. Throws JSONEncodingError.
    static std::string manifestSHA256(const CuratedModel& model);

    // The sum of the approved file sizes, staying at the largest signed 64-bit value past it.
    static std::int64_t expectedTotalBytes(const CuratedModel& model);

    // The journal file of the model's pinned revision; none without one.
    static std::optional<std::filesystem::path> journalPath(const CuratedModel& model,
                                                            const std::filesystem::path& root);

    // The stored job when it is whole and still describes this exact record with a safe staging
    // folder; none otherwise. Never throws; never touches the file.
    static std::optional<ManagedModelDownloadJob> load(const CuratedModel& model, const std::filesystem::path& root);
    // Atomic write, replacing any earlier journal. Throws std::system_error or JSONEncodingError.
    static void save(const ManagedModelDownloadJob& job, const std::filesystem::path& root);
    // Deletes the journal of the model's pinned revision; every failure is ignored.
    static void remove(const CuratedModel& model, const std::filesystem::path& root);
};

// The queue file ".download-queue.json" in the models folder.
class ManagedModelDownloadQueueStore {
public:
    ManagedModelDownloadQueueStore() = delete;

    static constexpr std::string_view fileName = ".download-queue.json";

    // Atomic write of the whole queue (an empty queue too). Throws std::system_error.
    static void save(const std::vector<ManagedModelDownloadQueueItem>& items, const std::filesystem::path& root);
    // The stored items in order; none when the file is missing, unreadable, malformed in any item or
    // of another schema version. The library applies its restore rules to the answer.
    static std::optional<std::vector<ManagedModelDownloadQueueItem>> read(const std::filesystem::path& root);
};

}  // namespace ploven
