#pragma once

// The network side of one approved file: its download URL, the rule that judges the server's
// answer, the reading of Retry-After, and the blocking transfer that resumes, downloads and verifies
// the file in its staging folder.

#include "PLOVENFaldimere/ModelInstallation/LocalModelInstallStage.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelChunkedDownloader.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferSession.hpp"

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/Date.hpp"
#endif

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct ManagedModelFileTransfer {
    // Letters, digits and ! $ & ' ( ) * + , - . / : = @ _ ~ stay; every other byte becomes %XX.
    static std::string percentEncodedPath(std::string_view path);
    // The same without "/", for one segment of a URL path.
    static std::string percentEncodedSegment(std::string_view segment);

    // Throws ManagedModelInstallError::invalidResponse when no valid https URL can be formed.
    static std::string downloadURL(const ManagedModelTransferSession& session,
                                   const std::optional<std::string>& fixtureBaseURL, const CuratedModelFile& file,
                                   const CuratedModel& model, const std::string& revision);

    // Append, restart or refuse the answer to a request for `file` that resumes at `offset`. A body whose
    // Content-Length would take the file past its approved size is refused with `sizeMismatch`.
    static ManagedModelChunkedDownloader::ResponseDisposition judgeResponse(
        const ManagedModelChunkedDownloader::Response& response, std::int64_t offset, const CuratedModelFile& file);

    // The server's Retry-After delay in seconds, 0 to 3600; none without a usable header.
    static std::optional<double> retryAfterSeconds(const ManagedModelChunkedDownloader::Response& response,
                                                   Date now = Date::now());

    // Brings `file` into `target` inside `staging` and verifies its size and SHA-256; answers its size.
    // Blocking: runs on a transfer thread. `stage` and `progress` are called on that thread. Throws
    // ManagedModelInstallError, ManagedModelTransferError, std::system_error or TaskCancelled; the
    // staging file is never deleted.
    static std::int64_t run(const ManagedModelTransferSession& session, const CuratedModelFile& file,
                            const std::string& url, const std::filesystem::path& staging,
                            std::int64_t completedBytes, double totalBytes,
                            const std::function<void(const LocalModelInstallStage&)>& stage,
                            const std::function<void(double)>& progress, const std::atomic<bool>* cancelled);
};

}  // namespace ploven
