#pragma once

// An announcement's image or video: downloaded from the feed's host on demand, accepted only when the
// served type, the length and the SHA-256 digest are the signed ones, and kept in a private cache
// folder (0700, files 0600), one file per media path, so that it is downloaded once. A cached file
// is trusted only after the same checks.

#include "PLOVENAnnouncements/AnnouncementFeedEndpoint.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven {

class AnnouncementMediaError final : public std::runtime_error {
public:
    enum class Kind { unexpectedStatus, mimeTypeMismatch, lengthMismatch, network, invalidPath, redirectRejected, hashMismatch };

    // "HTTP 404".
    static AnnouncementMediaError unexpectedStatus(long status);
    // "served type image/jpeg does not match declared image/png".
    static AnnouncementMediaError mimeTypeMismatch(const std::string& declared, const std::string& served);
    // "served 999 bytes, manifest declares 1000".
    static AnnouncementMediaError lengthMismatch(std::int64_t declared, std::int64_t actual);
    static AnnouncementMediaError network(const std::string& message);
    // "media path could not be resolved against the feed endpoint".
    static AnnouncementMediaError invalidPath();
    // "redirect rejected".
    static AnnouncementMediaError redirectRejected();
    // "content hash does not match the signed manifest".
    static AnnouncementMediaError hashMismatch();

    Kind kind() const { return kind_; }

    friend bool operator==(const AnnouncementMediaError& a, const AnnouncementMediaError& b) {
        return a.kind_ == b.kind_ && std::string(a.what()) == b.what();
    }

private:
    AnnouncementMediaError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
};

struct AnnouncementMediaDownload {
    std::vector<std::uint8_t> data;
    // The Content-Type field; empty when the answer had none.
    std::string contentType;
    // The host of the address that answered, when known.
    std::optional<std::string> finalHost;
};

class AnnouncementMediaFetching {
public:
    virtual ~AnnouncementMediaFetching() = default;
    // Never returns more than `maximumBytes` bytes. Blocks; call it off the GUI thread.
    virtual AnnouncementMediaDownload fetch(const std::string& url, std::int64_t maximumBytes) = 0;
};

// The media fetcher over the feed's HTTPS exchange: no redirect followed, no cookie, no cache, and a
// body abandoned as soon as it is longer than allowed.
class URLSessionMediaFetcher final : public AnnouncementMediaFetching {
public:
    // `timeout` bounds the wait for the next byte (seconds); the whole download may take four times
    // as long. `certificateAuthorityFile` replaces the system's authorities; only tests pass one.
    explicit URLSessionMediaFetcher(double timeout, std::optional<std::filesystem::path> certificateAuthorityFile = std::nullopt)
        : timeout_(timeout), certificateAuthorityFile_(std::move(certificateAuthorityFile)) {}

    double timeout() const { return timeout_; }

    // Throws AnnouncementMediaError.
    AnnouncementMediaDownload fetch(const std::string& url, std::int64_t maximumBytes) override;

private:
    double timeout_;
    std::optional<std::filesystem::path> certificateAuthorityFile_;
};

class AnnouncementMediaLoader {
public:
    // Creates nothing on disk.
    AnnouncementMediaLoader(AnnouncementFeedEndpoint endpoint, std::filesystem::path cacheDirectory,
                            std::shared_ptr<AnnouncementMediaFetching> fetcher)
        : endpoint_(std::move(endpoint)), cacheDirectory_(std::move(cacheDirectory)), fetcher_(std::move(fetcher)) {}

    // "<applicationSupport>/PLOVEN/Announcements/MediaCache".
    static std::filesystem::path defaultCache(const std::filesystem::path& applicationSupport);

    const AnnouncementFeedEndpoint& endpoint() const { return endpoint_; }
    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }

    // The cache file of the item when one exists there (its content unchecked); none otherwise, and
    // for a path that names no file inside the cache folder.
    std::optional<std::filesystem::path> cachedFile(const AnnouncementMedia& media) const;
    // The cache file, once its length and digest match the item: the cached one, or a download that
    // passed every check and then replaced it. Throws AnnouncementMediaError, std::system_error.
    std::filesystem::path load(const AnnouncementMedia& media) const;
    // None when `data` has the item's length and digest.
    static std::optional<AnnouncementMediaError> verify(const std::vector<std::uint8_t>& data, const AnnouncementMedia& media);
    // Removes the cache folder and all it holds; no folder is no error.
    void clearCache() const;

private:
    // The file an acceptable path names, built from the path's own text below the cache folder.
    std::optional<std::filesystem::path> cacheFile(const AnnouncementMedia& media) const;

    AnnouncementFeedEndpoint endpoint_;
    std::filesystem::path cacheDirectory_;
    std::shared_ptr<AnnouncementMediaFetching> fetcher_;
};

}  // namespace ploven
