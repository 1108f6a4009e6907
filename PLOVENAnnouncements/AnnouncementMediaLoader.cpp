/*
 * Supplies a media file named by the manifest from a disk cache, downloading it when the cached
 * copy is absent or does not match. A load first checks the cached bytes against the declared
 * length and hash, then falls back to a fetch whose host, type, length and hash must all agree
 * before anything is written. The cache directory is the state that lookups, loads and clearing
 * share. The manifest's path decides the file name, so it is checked before it is joined to that
 * directory.
 */
#include "PLOVENAnnouncements/AnnouncementMediaLoader.hpp"

#include "PLOVENAnnouncements/AnnouncementHTTPExchange.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ploven {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// The file's bytes when it is a regular file of exactly `length` bytes; none for any other file, which
// is then not read at all.
std::optional<std::vector<std::uint8_t>> readFileOfLength(const std::filesystem::path& path, std::int64_t length) {
    // Not blocking: opening a pipe for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // No file, or a symbolic link as the last path component, counts as not cached; other
        // failures to open are thrown.
        if (errno == ENOENT || errno == ELOOP) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "open " + path.string());
    }
    struct stat status {};
    // Checked on the open descriptor rather than by path, so the file examined is the file then
    // read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != length) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t count = ::read(fd, data.data() + done, data.size() - done);
        // A signal may interrupt the read before any byte arrives; nothing is lost and the read is
        // repeated.
        if (count < 0 && errno == EINTR) continue;
        // A count of zero means the file became shorter after fstat. It is reported as EIO, since
        // read sets no errno at end of file.
        if (count <= 0) {
            const int error = count < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "read " + path.string());
        }
        done += static_cast<std::size_t>(count);
    }
    ::close(fd);
    return data;
}

// The type without its parameters, trimmed and lower-cased: "Image/PNG ; charset=utf-8" is "image/png".
std::string servedType(const std::string& contentType) {
    std::string_view type(contentType);
    // Without a ";" find gives npos, and substr then keeps the whole text.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return lowercased(type);
}

}  // namespace

AnnouncementMediaError AnnouncementMediaError::unexpectedStatus(long status) {
    return {Kind::unexpectedStatus, "HTTP " + std::to_string(status)};
}

AnnouncementMediaError AnnouncementMediaError::mimeTypeMismatch(const std::string& declared, const std::string& served) {
    return {Kind::mimeTypeMismatch, "served type " + served + " does not match declared " + declared};
}

AnnouncementMediaError AnnouncementMediaError::lengthMismatch(std::int64_t declared, std::int64_t actual) {
    return {Kind::lengthMismatch, "served " + std::to_string(actual) + " bytes, manifest declares " + std::to_string(declared)};
}

AnnouncementMediaError AnnouncementMediaError::network(const std::string& message) { return {Kind::network, message}; }

AnnouncementMediaError AnnouncementMediaError::invalidPath() {
    return {Kind::invalidPath, "media path could not be resolved against the feed endpoint"};
}

AnnouncementMediaError AnnouncementMediaError::redirectRejected() { return {Kind::redirectRejected, "redirect rejected"}; }

AnnouncementMediaError AnnouncementMediaError::hashMismatch() {
    return {Kind::hashMismatch, "content hash does not match the signed manifest"};
}

AnnouncementMediaDownload URLSessionMediaFetcher::fetch(const std::string& url, std::int64_t maximumBytes) {
    // A negative maximum becomes 0; cast directly to size_t it would turn into a huge limit.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maximumBytes, 0));
    // The timeout is in seconds: 15 gives 15000 ms of allowed idleness and 60000 ms for the whole
    // exchange.
    const AnnouncementHTTPRequest request{
        .url = url,
        .headers = {"User-Agent: PLOVEN-Announcements/1"},
        .idleTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ * 1000.0)),
        .wholeTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(4 * timeout_ * 1000.0)),
        .maximumBodyBytes = limit,
        .stopOnAnnouncedExcess = true,
        .certificateAuthorityFile = certificateAuthorityFile_};
    AnnouncementHTTPResponse response;
    try {
        response = performAnnouncementGET(request);
    } catch (const AnnouncementHTTPFailure& failure) {
        throw AnnouncementMediaError::network(failure.what());
    }
    // Redirects are refused by status, before the general test, so they get their own error kind.
    if (response.status >= 300 && response.status <= 399) throw AnnouncementMediaError::redirectRejected();
    if (response.status != 200) throw AnnouncementMediaError::unexpectedStatus(response.status);
    // An announced length above the limit is an error whatever part of the body arrived. A
    // negative one becomes a very large unsigned number and is refused too.
    if (response.announcedLength && static_cast<std::uint64_t>(*response.announcedLength) > limit) {
        throw AnnouncementMediaError::lengthMismatch(maximumBytes, *response.announcedLength);
    }
    // Covers a body that ran past the limit without an announced excess; the size reported is what
    // was received, which may be less than the full file.
    if (response.bodyExceeded) throw AnnouncementMediaError::lengthMismatch(maximumBytes, static_cast<std::int64_t>(response.body.size()));
    const std::string* contentType = response.header("content-type");
    return {.data = {response.body.begin(), response.body.end()},
            .contentType = contentType != nullptr ? *contentType : std::string(),
            .finalHost = response.finalHost};
}

std::filesystem::path AnnouncementMediaLoader::defaultCache(const std::filesystem::path& applicationSupport) {
    return applicationSupport / "PLOVEN" / "Announcements" / "MediaCache";
}

std::optional<std::filesystem::path> AnnouncementMediaLoader::cacheFile(const AnnouncementMedia& media) const {
    // From the checked text itself, never through an address (which would decode "%2e%2e" to "..").
    if (!isAcceptableMediaPath(media.path, endpoint_.mediaPathPrefix)) return std::nullopt;
    // The prefix is cut off, so "/media/a/b.png" under the prefix "/media/" becomes "a/b.png"
    // inside the cache directory.
    const std::string relative = media.path.substr(endpoint_.mediaPathPrefix.size());
    // The prefix alone, or a path ending in "/", names a folder and not a file.
    if (relative.empty() || relative.ends_with('/')) return std::nullopt;
    const std::filesystem::path folder = cacheDirectory_.lexically_normal();
    const std::filesystem::path target = (folder / relative).lexically_normal();
    // Compared by path components, not as text: "/cache2/x" begins with "/cache" but gives
    // "../cache2/x" and is refused. A path such as "/media/." normalizes to the folder itself and
    // is refused as well.
    const std::filesystem::path inside = target.lexically_relative(folder);
    if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
    return target;
}

std::optional<std::filesystem::path> AnnouncementMediaLoader::cachedFile(const AnnouncementMedia& media) const {
    const auto file = cacheFile(media);
    std::error_code ignored;
    // symlink_status does not follow links, so even a dangling link counts as present. Only
    // presence is tested; load checks the contents.
    if (!file || !std::filesystem::exists(std::filesystem::symlink_status(*file, ignored))) return std::nullopt;
    return file;
}

std::optional<AnnouncementMediaError> AnnouncementMediaLoader::verify(const std::vector<std::uint8_t>& data,
                                                                      const AnnouncementMedia& media) {
    const auto actual = static_cast<std::int64_t>(data.size());
    // The length goes first because it is cheap and spares hashing data that cannot match.
    if (actual != media.byteLength) return AnnouncementMediaError::lengthMismatch(media.byteLength, actual);
    if (SHA256::hex(data) != media.sha256) return AnnouncementMediaError::hashMismatch();
    return std::nullopt;
}

// Returns a path whose contents matched the manifest during this call, either in the cache or in
// the download. A cached file that does not match is not an error: it is fetched again and
// replaced. Failures in reading or writing the cache are thrown.
std::filesystem::path AnnouncementMediaLoader::load(const AnnouncementMedia& media) const {
    if (const auto cached = cachedFile(media)) {
        // A file of another length is not read: it cannot match.
        const auto data = readFileOfLength(*cached, media.byteLength);
        // verify returns the mismatch, so no value means that the file matches.
        if (data && !verify(*data, media)) return *cached;
    }
    const auto target = cacheFile(media);
    const auto url = endpoint_.mediaURL(media);
    if (!target || !url) throw AnnouncementMediaError::invalidPath();

    // The declared length is also the download limit, so a longer body is refused by the fetcher
    // and a shorter one by verify.
    const AnnouncementMediaDownload download = fetcher_->fetch(*url, media.byteLength);
    // A response that ended on a host other than the endpoint's is treated as a redirect even when
    // its status is 200.
    if (download.finalHost && *download.finalHost != endpoint_.host().value_or("")) throw AnnouncementMediaError::redirectRejected();
    const std::string served = servedType(download.contentType);
    // Both sides are compared in lower case, but only the served type loses its parameters; a
    // declared type containing ";" would not match.
    if (served != lowercased(media.mimeType)) throw AnnouncementMediaError::mimeTypeMismatch(media.mimeType, served);
    if (auto mismatch = verify(download.data, media)) throw std::move(*mismatch);

    // Written beside the target under a fresh name, then renamed over it: the cache never holds a
    // partial or unchecked file under a media name.
    writeFileAtomically(*target, std::span<const std::uint8_t>(download.data), fileMode, folderMode);
    return *target;
}

// Removes the directory itself with everything in it; a directory that does not exist is not an
// error.
void AnnouncementMediaLoader::clearCache() const { std::filesystem::remove_all(cacheDirectory_); }

}  // namespace ploven
