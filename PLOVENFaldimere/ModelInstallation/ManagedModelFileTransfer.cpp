/*
 * Brings one model file to its approved size and SHA-256 in the staging folder, resuming a partial
 * file where it can. The size found on disk becomes the range start of the request, the offset
 * against which the response is judged, and the downloader's starting count. While an accepted
 * response is appended, a second thread hashes the same file from the disk; the two share only the
 * file and the cancellation flag. A restarted body, or a hash that thread couldn't finish, is
 * instead hashed in full afterwards. The transfer returns only after the digest has matched; all
 * other outcomes are exceptions.
 */
#include "PLOVENFaldimere/ModelInstallation/ManagedModelFileTransfer.hpp"

#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstallError.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferError.hpp"

#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using Disposition = ManagedModelChunkedDownloader::ResponseDisposition;
using InstallCode = ManagedModelInstallError::Code;

constexpr double maximumRetryAfterSeconds = 3600;

// Characters such as '?', '#' and '%' are not in the list, so they get encoded and can't begin a
// query or fragment. A path that already holds "%20" therefore becomes "%2520": callers must pass
// plain text.
bool staysInPath(unsigned char c, bool allowSlash) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    if (c == '/') return allowSlash;
    return std::string_view("!$&'()*+,-.:=@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncoded(std::string_view text, bool allowSlash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char character : text) {
        // The cast matters for bytes above 0x7F: as a negative char the shift would give a
        // negative index into the digits. Byte 0xC3 gives 12 and 3, hence "%C3"; a space, 0x20,
        // gives "%20".
        const auto c = static_cast<unsigned char>(character);
        if (staysInPath(c, allowSlash)) {
            result += character;
        } else {
            result += '%';
            result += digits[c >> 4];
            result += digits[c & 0xF];
        }
    }
    return result;
}

bool parsesAsHTTPSURL(const std::string& text) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // With no flags set, libcurl neither guesses a missing scheme nor accepts one it doesn't know,
    // so text without "https" at the front fails here or at the comparison below.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    // Compared before curl_free, since the view points into the string that libcurl allocated.
    const bool https = std::string_view(scheme) == "https";
    curl_free(scheme);
    return https;
}

std::string withoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// ---- HTTP dates ----

int monthIndex(std::string_view name) {
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (months[i] == name) return static_cast<int>(i);
    }
    // unixTime refuses a negative month, so an unknown name ends as no date at all. The match is
    // case-sensitive.
    return -1;
}

std::optional<double> unixTime(int year, int month, int day, int hour, int minute, int second) {
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the parts as UTC, whereas mktime would shift the result by the machine's time
    // zone.
    return static_cast<double>(::timegm(&parts));
}

// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or "Sun Nov  6 08:49:37 1994".
std::optional<double> parseHTTPDate(const std::string& text) {
    // Each buffer is one longer than the width in its scan format, for the terminating null: 15, 3
    // and 7 characters at most.
    char weekday[16] = {};
    char month[4] = {};
    char zone[8] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // %n stores how many characters were read but isn't counted in the result, hence 8 for the
    // eight real fields. Comparing that count with the text's length refuses trailing characters.
    // The weekday is read but not checked against the date.
    if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %7s%n", weekday, &day, month, &year,
                    &hour, &minute, &second, zone, &consumed) == 8 &&
        consumed == static_cast<int>(text.size()) && std::string_view(zone) == "GMT") {
        return unixTime(year, monthIndex(month), day, hour, minute, second);
    }
    // Cleared so that a count left by the previous attempt can't pass for this one's.
    consumed = 0;
    if (std::sscanf(text.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %7s%n", weekday, &day, month, &year,
                    &hour, &minute, &second, zone, &consumed) == 8 &&
        consumed == static_cast<int>(text.size()) && std::string_view(zone) == "GMT") {
        // Two-digit years turn at 70: 94 becomes 1994, 69 becomes 2069.
        return unixTime(year < 70 ? 2000 + year : 1900 + year, monthIndex(month), day, hour, minute, second);
    }
    consumed = 0;
    if (std::sscanf(text.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", weekday, month, &day, &hour, &minute,
                    &second, &year, &consumed) == 7 &&
        consumed == static_cast<int>(text.size())) {
        return unixTime(year, monthIndex(month), day, hour, minute, second);
    }
    return std::nullopt;
}

// ---- Staging files ----

// Makes the folders between `staging` and the file, refusing any that is not a real folder, so that
// no link can lead a write out of the staging folder.
void createContainedFolders(const fs::path& staging, const std::string& manifestPath) {
    // The staging folder itself must already exist, as mkdir makes one level at a time. For
    // "a/b/c.bin" the loop handles "a" and then "a/b"; for "c.bin" it has nothing to do.
    fs::path folder = staging;
    const fs::path relative = fs::path(manifestPath).parent_path();
    for (const auto& piece : relative) {
        folder /= piece;
        // EEXIST says only that the name is taken, perhaps by a file or a link. The lstat below
        // decides, and it must not be stat, which would follow a link and report the folder behind
        // it.
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "Could not create " + folder.string());
        }
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                                    "The staging folder holds something other than a folder at " + folder.string());
        }
    }
}

// Opens (creating it when absent) the staging file without following a link, and answers its size.
std::int64_t prepareStagingFile(const fs::path& target, std::int64_t approvedBytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "Could not write " + target.string());
    }
    const FileDescriptor file(fd);
    struct stat status {};
    // Asks about the opened descriptor, not the path, so the answer holds for the very file that
    // was opened even if the name is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "The staging entry is not a regular file: " + target.string());
    }
    // A file longer than approved can't be a prefix of the right one, so it is emptied and fetched
    // from zero: 120 bytes where 100 are approved answers 0. Exactly 100 is kept and goes straight
    // to verification.
    if (status.st_size > approvedBytes) {
        if (::ftruncate(fd, 0) != 0) {
            throw std::system_error(errno, std::generic_category(), "Could not empty " + target.string());
        }
        return 0;
    }
    return status.st_size;
}

void verifyDigest(const fs::path& target, const CuratedModelFile& file, const std::atomic<bool>* cancelled) {
    SHA256 digest;
    ManagedModelInstaller::hashExistingFile(target, digest, cancelled);
    if (digest.finalizeHex() != file.sha256) throw ManagedModelInstallError::hashMismatch(file.path);
}

// The whole staged file hashed from the disk while the transfer appends to it: a thread reads what has
// been written so far, so that when the transfer ends only its last piece is left to read. Started only
// for a transfer that appends (a restart empties the file under it).
class FollowingFileDigest {
public:
    FollowingFileDigest(fs::path file, const std::atomic<bool>* cancelled)
        : file_(std::move(file)), cancelled_(cancelled) {}
    // The thread holds a pointer to this object, so a copy would leave it working on the original.
    FollowingFileDigest(const FollowingFileDigest&) = delete;
    FollowingFileDigest& operator=(const FollowingFileDigest&) = delete;
    // Reached with the thread still running when the transfer throws. The join waits until the
    // loop has read to the end of the file or sees the cancellation, because the thread uses the
    // members until then.
    ~FollowingFileDigest() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }

    // On the transfer's thread, before its first byte is written.
    void start() {
        if (thread_.joinable()) return;
        thread_ = std::jthread([this](std::stop_token stop) { follow(stop); });
    }

    // Once the transfer has ended: the digest of the whole file, its rest read now; nothing when it was
    // never started or could not read the file.
    std::optional<std::string> finish() {
        if (!thread_.joinable()) return std::nullopt;
        thread_.request_stop();
        // The join also makes digest_ readable without a lock: the thread writes it just before it
        // ends, and nothing reads it earlier.
        thread_.join();
        return digest_;
    }

private:
    void follow(const std::stop_token& stop) {
        // Reading begins at the file's first byte, so the part kept from an earlier attempt is
        // hashed along with the new bytes.
        const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        const FileDescriptor handle(fd);
        SHA256 digest;
        std::vector<std::uint8_t> piece(std::size_t{1} << 20);
        for (;;) {
            if (cancelled_ && cancelled_->load(std::memory_order_acquire)) return;
            // Read once more after the stop: the transfer has written its last byte by then.
            const bool last = stop.stop_requested();
            const ssize_t n = ::read(fd, piece.data(), piece.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (n > 0) {
                digest.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)));
                continue;
            }
            // End of file means the end only once the stop was seen before this read; until then
            // the transfer may just be slower than the disk, so the loop waits briefly and tries
            // again.
            if (last) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Set only on this path. Cancellation, a failed open or a failed read returns earlier and
        // leaves it empty, which finish passes on as nothing.
        digest_ = digest.finalizeHex();
    }

    fs::path file_;
    const std::atomic<bool>* cancelled_;
    std::optional<std::string> digest_;
    std::jthread thread_;
};

}  // namespace

std::string ManagedModelFileTransfer::percentEncodedPath(std::string_view path) { return percentEncoded(path, true); }

std::string ManagedModelFileTransfer::percentEncodedSegment(std::string_view segment) {
    return percentEncoded(segment, false);
}

std::string ManagedModelFileTransfer::downloadURL(const ManagedModelTransferSession& session,
                                                  const std::optional<std::string>& fixtureBaseURL,
                                                  const CuratedModelFile& file, const CuratedModel& model,
                                                  const std::string& revision) {
    if (!ManagedModelInstaller::isSafeManifestPath(file.path)) throw ManagedModelInstallError(InstallCode::invalidResponse);
    const std::string path = percentEncodedPath(file.path);
    std::string url;
    if (fixtureBaseURL) {
        url = withoutTrailingSlashes(*fixtureBaseURL) + "/" + percentEncodedSegment(model.id) + "/" + path;
    } else {
        const auto slash = model.repository.find('/');
        if (slash == std::string::npos) throw ManagedModelInstallError(InstallCode::invalidResponse);
        // Splits at the first slash only: "org/name" gives two path segments, while "a/b/c" gives
        // "a" and "b%2Fc". The revision is encoded as one segment too, but the file path keeps its
        // slashes.
        url = withoutTrailingSlashes(session.hubBaseURL) + "/" +
              percentEncodedSegment(model.repository.substr(0, slash)) + "/" +
              percentEncodedSegment(model.repository.substr(slash + 1)) + "/resolve/" +
              percentEncodedSegment(revision) + "/" + path + "?download=true";
    }
    // Applies to both branches, so a fixture base must be HTTPS as well.
    if (!parsesAsHTTPSURL(url)) throw ManagedModelInstallError(InstallCode::invalidResponse);
    return url;
}

Disposition ManagedModelFileTransfer::judgeResponse(const ManagedModelChunkedDownloader::Response& response,
                                                    std::int64_t offset, const CuratedModelFile& file) {
    const long status = response.statusCode;
    // These statuses may pass with time, so they become a recoverable error carrying the server's
    // requested wait, if it gave one. Other refusals below are not marked recoverable.
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
        return Disposition::reject(std::make_exception_ptr(ManagedModelInstallError::recoverableNetwork(
            "The model server returned HTTP " + std::to_string(status) + ".", retryAfterSeconds(response))));
    }
    // Where the body's first byte lands in the file.
    std::int64_t bodyStart = 0;
    Disposition accepted = Disposition::append();
    if (status == 206 && offset >= 1) {
        const std::string* range = response.header("content-range");
        // The server must continue at exactly the byte asked for, or the appended body would
        // corrupt the file. With offset 400 the header has to begin "bytes 400-"; the dash keeps
        // "bytes 4000-" from matching.
        if (!range || !range->starts_with("bytes " + std::to_string(offset) + "-")) {
            return Disposition::reject(std::make_exception_ptr(ManagedModelInstallError(InstallCode::invalidResponse)));
        }
        bodyStart = offset;
    } else if (status == 200) {
        // A 200 carries the whole file even though a range was asked for, so the bytes on disk
        // must give way. At offset 0 the file is empty and append does the same job, which also
        // lets the hashing thread run.
        if (offset >= 1) accepted = Disposition::restart();
    } else {
        // Also takes a 206 when no range was requested.
        return Disposition::reject(std::make_exception_ptr(ManagedModelInstallError(InstallCode::invalidResponse)));
    }
    if (const std::string* length = response.header("content-length")) {
        std::int64_t bodyBytes = 0;
        const auto [stop, error] = std::from_chars(length->data(), length->data() + length->size(), bodyBytes);
        // Refuses an oversized body before a byte of it is written. For a file of 1000 bytes
        // resumed at 400, a length of 600 passes and 601 is refused; after a 200 the limit is the
        // full 1000. A missing or unreadable length passes, leaving the size to the downloader's
        // maximum and the check after the transfer.
        if (error == std::errc() && stop == length->data() + length->size() && bodyBytes > file.sizeBytes - bodyStart) {
            return Disposition::reject(std::make_exception_ptr(ManagedModelInstallError::sizeMismatch(file.path)));
        }
    }
    return accepted;
}

std::optional<double> ManagedModelFileTransfer::retryAfterSeconds(const ManagedModelChunkedDownloader::Response& response,
                                                                  Date now) {
    const std::string* header = response.header("retry-after");
    if (header == nullptr) return std::nullopt;
    double seconds = 0;
    const char* begin = header->data();
    const char* end = begin + header->size();
    const auto [stop, error] = std::from_chars(begin, end, seconds);
    // The whole header must be a number: "120" gives 120 and "7200" is cut to 3600. A negative
    // number falls through to the date parser, which finds no date in it.
    if (error == std::errc() && stop == end && seconds >= 0) return std::min(seconds, maximumRetryAfterSeconds);
    const auto date = parseHTTPDate(*header);
    if (!date) return std::nullopt;
    // A date already past gives 0, an immediate retry, not a negative wait.
    return std::clamp(*date - now.unixSeconds(), 0.0, maximumRetryAfterSeconds);
}

std::int64_t ManagedModelFileTransfer::run(const ManagedModelTransferSession& session, const CuratedModelFile& file,
                                           const std::string& url, const fs::path& staging,
                                           std::int64_t completedBytes, double totalBytes,
                                           const std::function<void(const LocalModelInstallStage&)>& stage,
                                           const std::function<void(double)>& progress,
                                           const std::atomic<bool>* cancelled) {
    createContainedFolders(staging, file.path);
    const fs::path target = staging / file.path;
    const std::int64_t existing = prepareStagingFile(target, file.sizeBytes);
    // A partial file is checked only as a whole, as its rest arrives.
    if (existing >= 1 && existing == file.sizeBytes) {
        stage(LocalModelInstallStage::verifying(file.path));
        verifyDigest(target, file, cancelled);
        return file.sizeBytes;
    }

    ManagedModelChunkedDownloader::Request request{.url = url, .rangeStart = std::nullopt};
    if (existing >= 1) request.rangeStart = existing;
    // Declared before the downloader, whose callback refers to it, and destroyed on every exit, so
    // an exception from the transfer still stops and joins the thread.
    FollowingFileDigest follower(target, cancelled);
    ManagedModelChunkedDownloader downloader(
        session, request, target, existing, file.sizeBytes, completedBytes, totalBytes,
        [existing, &file, &follower](const ManagedModelChunkedDownloader::Response& response) {
            Disposition disposition = judgeResponse(response, existing, file);
            // Started from inside the callback because only the response tells whether the
            // existing bytes stay. The thread must not run on a restart, where it could hash old
            // bytes before the file is emptied.
            if (disposition.kind == Disposition::Kind::append) follower.start();
            return disposition;
        },
        progress, cancelled);
    ManagedModelChunkedDownloader::Result result;
    try {
        result = downloader.run();
    } catch (const ManagedModelTransferError& error) {
        // Cancelling can itself surface as a transfer error, so the flag is looked at first;
        // otherwise a user's stop could be reported as a network failure to be retried.
        if (cancelled && cancelled->load(std::memory_order_acquire)) throw TaskCancelled();
        if (ManagedModelTransferError::isRecoverable(error.code())) {
            throw ManagedModelInstallError::recoverableNetwork(error.what());
        }
        throw;
    } catch (...) {
        if (cancelled && cancelled->load(std::memory_order_acquire)) throw TaskCancelled();
        throw;
    }

    stage(LocalModelInstallStage::verifying(file.path));
    // Catches a body that ended early as well as one that went past the limit, since the
    // downloader then reports a count above the approved size. It comes before the digest so that
    // a wrong length is reported as such.
    if (result.targetBytes != file.sizeBytes) throw ManagedModelInstallError::sizeMismatch(file.path);
    if (const std::optional<std::string> digest = follower.finish()) {
        if (*digest != file.sha256) throw ManagedModelInstallError::hashMismatch(file.path);
    } else {
        // Taken after a restart, or when the following thread gave no digest; the file is then
        // read again from its start.
        verifyDigest(target, file, cancelled);
    }
    return file.sizeBytes;
}

}  // namespace ploven
