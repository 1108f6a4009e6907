#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

enum class ManagedModelDownloadJobState { downloading, waitingForNetwork, retryScheduled, pausedByUser, needsAttention };

template <>
struct EnumNames<ManagedModelDownloadJobState> {
    static constexpr std::array<std::string_view, 5> names{"downloading", "waitingForNetwork", "retryScheduled",
                                                           "pausedByUser", "needsAttention"};
};

// The journal of one model revision's download, kept in the models folder until the download ends,
// so that it can be picked up again after a pause, a lost network or a restart.
struct ManagedModelDownloadJob {
    std::int64_t schemaVersion = 1;
    UUID jobID;
    std::string modelID;
    std::string repository;
    std::string revision;
    std::string manifestSHA256;
    std::string acknowledgementVersion;
    std::int64_t totalBytes = 0;
    std::int64_t retainedBytes = 0;
    ManagedModelDownloadJobState state = ManagedModelDownloadJobState::downloading;
    bool automaticResumeEnabled = false;
    std::int64_t retryCount = 0;
    std::optional<std::string> lastError;
    std::optional<Date> nextRetryAt;
    Date createdAt;
    Date updatedAt;

    // Dates as ISO 8601 with whole seconds and "Z"; absent optionals left out.
    Json toJSON(JSONForm form = JSONForm::document) const;
    // Every key but `lastError` and `nextRetryAt` required; unknown keys ignored.
    static ManagedModelDownloadJob fromJSON(const Json& json, const JSONDecodingContext& context = {});

    friend bool operator==(const ManagedModelDownloadJob&, const ManagedModelDownloadJob&) = default;
};

// One entry of the persistent download queue.
struct ManagedModelDownloadQueueItem {
    std::int64_t schemaVersion = 1;
    UUID id;
    std::string modelID;
    std::string repository;
    std::string revision;
    std::string manifestSHA256;
    std::string acknowledgementVersion;
    Date enqueuedAt;

    Json toJSON(JSONForm form = JSONForm::document) const;
    static ManagedModelDownloadQueueItem fromJSON(const Json& json, const JSONDecodingContext& context = {});

    friend bool operator==(const ManagedModelDownloadQueueItem&, const ManagedModelDownloadQueueItem&) = default;
};

}  // namespace ploven
