/*
 * Fetches one file over HTTPS with libcurl and writes the body to an existing staging file,
 * appending or starting over as the caller's disposition decides. run() configures the handle and
 * blocks in curl_easy_perform, whose callbacks share one Exchange: onHeader collects a response
 * head, judgeHead opens and positions the file, onBody writes and onTransferInfo watches for
 * cancellation. Body bytes are written once a head has been accepted. Callbacks record an error in
 * the Exchange and abort the transfer; run() rethrows it afterwards.
 */
#include "PLOVENFaldimere/ModelInstallation/ManagedModelChunkedDownloader.hpp"

#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstallError.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferError.hpp"

#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ploven {

namespace {

using ProgressClock = std::chrono::steady_clock;
using TransferCode = ManagedModelTransferError::Code;

// Keeps reported progress below 1, so a finished transfer is not mistaken for a finished
// installation.
constexpr double maximumReportedFraction = 0.999;

// curl's global setup is process-wide, so call_once keeps downloaders on several threads from
// running it twice or at the same time.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header names are case-insensitive in HTTP; storing them in lower case makes the map lookup work.
// The unsigned char parameter matters because std::tolower is undefined for negative values.
std::string lowerCasedHeaderName(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// curl passes header lines with their line ending, so " bytes\r\n" becomes "bytes". A value of
// nothing but blanks becomes empty.
std::string trimmedHeaderValue(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Other 3xx answers, such as 304, are not followed and go to judgeHead() like a final response.
bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect flag matters for one code: after a redirect, an unsupported protocol means the new
// location was not HTTPS; without one it stays unknown.
TransferCode transferCode(CURLcode code, bool redirected) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return TransferCode::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return TransferCode::cannotFindHost;
        case CURLE_COULDNT_CONNECT: return TransferCode::cannotConnectToHost;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return TransferCode::networkConnectionLost;
        case CURLE_SSL_CONNECT_ERROR: return TransferCode::secureConnectionFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return TransferCode::serverCertificateUntrusted;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return redirected ? TransferCode::insecureRedirect : TransferCode::unknown;
        case CURLE_TOO_MANY_REDIRECTS: return TransferCode::tooManyRedirects;
        case CURLE_WEIRD_SERVER_REPLY: return TransferCode::badServerResponse;
        default: return TransferCode::unknown;
    }
}

}  // namespace

// The name must be given in lower case. The pointer refers into this response's map and is null
// when the header is absent.
const std::string* ManagedModelChunkedDownloader::Response::header(const std::string& lowerCaseName) const {
    const auto it = headers.find(lowerCaseName);
    return it == headers.end() ? nullptr : &it->second;
}

// The state of one exchange, touched by curl's callbacks on the calling thread.
struct ManagedModelChunkedDownloader::Exchange {
    ManagedModelChunkedDownloader& owner;
    CURL* curl = nullptr;
    Response pending;  // the head being read
    std::optional<Response> response;  // the accepted head
    bool redirected = false;
    // Stays without a descriptor until a head is accepted; onBody() uses that to tell a wanted
    // body from one to discard.
    FileDescriptor handle;
    // Counts the bytes kept from earlier runs too, since the size limit and the progress apply to
    // the whole file.
    std::int64_t targetBytes = 0;
    bool passedMaximum = false;
    std::exception_ptr terminalError;
    ProgressClock::time_point lastProgress = ProgressClock::time_point::min();

    explicit Exchange(ManagedModelChunkedDownloader& downloader)
        : owner(downloader), targetBytes(downloader.existingBytes_) {}

    // A null flag means the transfer cannot be cancelled.
    bool isCancelled() const { return owner.cancelled_ && owner.cancelled_->load(std::memory_order_acquire); }

    void fail(std::exception_ptr error) { terminalError = std::move(error); }

    // Call it directly after the failed system call, before anything else can change errno.
    void failWithErrno(const char* what) {
        fail(std::make_exception_ptr(std::system_error(errno, std::generic_category(), what)));
    }

    // The end of a response head that is not a redirect curl follows: judge it.
    bool judgeHead() {
        // Without O_CREAT the staging file must already exist, and O_NOFOLLOW refuses a symbolic
        // link as the last path component. Nothing is truncated yet, so a rejected response leaves
        // earlier bytes intact.
        const int fd = ::open(owner.target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            failWithErrno("Could not open the staging file");
            return false;
        }
        FileDescriptor file(fd);
        struct stat status {};
        // Checks the opened descriptor, not the path, so the file examined is the one written to.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            fail(std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::invalid_argument),
                                                           "The staging file is not a regular file")));
            return false;
        }
        const ResponseDisposition disposition = owner.responseDisposition_(pending);
        switch (disposition.kind) {
            case ResponseDisposition::Kind::append:
                // The file was opened at offset 0; without this seek the new bytes would overwrite
                // the retained ones.
                if (::lseek(fd, 0, SEEK_END) < 0) {
                    failWithErrno("Could not position the staging file");
                    return false;
                }
                break;
            case ResponseDisposition::Kind::restart:
                // The counter below must be reset together with the file, or discarded bytes would
                // still count towards the limit.
                if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
                    failWithErrno("Could not truncate the staging file");
                    return false;
                }
                targetBytes = 0;
                break;
            case ResponseDisposition::Kind::reject: fail(disposition.error); return false;
        }
        // Handle and response are set together, after the file is positioned, so an open handle
        // implies an accepted response.
        handle = std::move(file);
        response = pending;
        return true;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* context) {
        auto& exchange = *static_cast<Exchange*>(context);
        const size_t length = size * count;
        const std::string_view line(data, length);
        // Each status line begins a new head. Starting from an empty response keeps headers of a
        // redirect or interim answer out of the final one.
        if (line.starts_with("HTTP/")) {
            exchange.pending = Response{};
            long status = 0;
            curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
            exchange.pending.statusCode = status;
            return length;
        }
        if (line == "\r\n" || line == "\n") {
            const long status = exchange.pending.statusCode;
            if (status < 200) return length;  // an interim answer
            // A redirect status without a location cannot be followed, so it is judged as the
            // final answer.
            if (isFollowedRedirect(status) && exchange.pending.header("location") != nullptr) {
                exchange.redirected = true;
                return length;
            }
            // Returning fewer bytes than were delivered makes curl abort; judgeHead() has already
            // recorded why.
            return exchange.judgeHead() ? length : 0;
        }
        const auto colon = line.find(':');
        // Splits at the first colon, so later colons remain in the value. A repeated header
        // replaces the earlier one.
        if (colon != std::string_view::npos) {
            exchange.pending.headers[lowerCasedHeaderName(std::string(line.substr(0, colon)))] = trimmedHeaderValue(line.substr(colon + 1));
        }
        return length;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* context) {
        auto& exchange = *static_cast<Exchange*>(context);
        const size_t length = size * count;
        if (exchange.isCancelled()) {
            exchange.fail(std::make_exception_ptr(TaskCancelled()));
            return CURL_WRITEFUNC_ERROR;
        }
        // With no accepted head this is the body of an answer being passed over, such as a
        // redirect; claiming the full length lets curl carry on.
        if (exchange.handle.get() < 0) return length;
        // With a limit of 100 and 90 bytes present, a chunk of 20 exceeds the remaining 10. None
        // of it is written, yet the count becomes 110, which shows the caller that the limit was
        // passed.
        if (static_cast<std::int64_t>(length) > exchange.owner.maximumBytes_ - exchange.targetBytes) {
            // A server sending more than was approved: stop here rather than fill the disk.
            exchange.targetBytes += static_cast<std::int64_t>(length);
            exchange.passedMaximum = true;
            return CURL_WRITEFUNC_ERROR;
        }
        size_t written = 0;
        // write() may accept part of the chunk, so the loop continues from there, and an
        // interrupted call is repeated.
        while (written < length) {
            const ssize_t n = ::write(exchange.handle.get(), data + written, length - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                exchange.failWithErrno("Could not write the staging file");
                return CURL_WRITEFUNC_ERROR;
            }
            written += static_cast<size_t>(n);
        }
        exchange.targetBytes += static_cast<std::int64_t>(length);
        exchange.reportProgress();
        return length;
    }

    // curl calls this even while no data arrives, so a stalled transfer can be cancelled too. A
    // nonzero result aborts it.
    static int onTransferInfo(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& exchange = *static_cast<Exchange*>(context);
        if (!exchange.isCancelled()) return 0;
        exchange.fail(std::make_exception_ptr(TaskCancelled()));
        return 1;
    }

    void reportProgress() {
        const auto now = ProgressClock::now();
        // Reports at most once a second, the first one immediately. The sentinel is tested first
        // because subtracting time_point::min() would overflow.
        if (lastProgress != ProgressClock::time_point::min() && now - lastProgress < std::chrono::seconds(1)) return;
        lastProgress = now;
        // With 300 bytes done before this file, 200 in it and a total of 1000, this gives 0.5. A
        // zero total gives infinity or NaN, which the next line replaces with the cap.
        double fraction = static_cast<double>(owner.completedBytesBeforeFile_ + targetBytes) / owner.totalBytes_;
        if (!std::isfinite(fraction)) fraction = maximumReportedFraction;
        fraction = std::min(fraction, maximumReportedFraction);
        if (owner.progress_) owner.progress_(fraction);
    }
};

// The cancellation flag is kept as a pointer, so it must outlive run().
ManagedModelChunkedDownloader::ManagedModelChunkedDownloader(
    const ManagedModelTransferSession& session, Request request, std::filesystem::path target,
    std::int64_t existingBytes, std::int64_t maximumBytes, std::int64_t completedBytesBeforeFile, double totalBytes,
    std::function<ResponseDisposition(const Response&)> responseDisposition, std::function<void(double)> progress,
    const std::atomic<bool>* cancelled)
    : session_(session),
      request_(std::move(request)),
      target_(std::move(target)),
      existingBytes_(existingBytes),
      maximumBytes_(maximumBytes),
      completedBytesBeforeFile_(completedBytesBeforeFile),
      totalBytes_(totalBytes),
      responseDisposition_(std::move(responseDisposition)),
      progress_(std::move(progress)),
      cancelled_(cancelled) {}

ManagedModelChunkedDownloader::Result ManagedModelChunkedDownloader::run() {
    if (cancelled_ && cancelled_->load(std::memory_order_acquire)) throw TaskCancelled();
    initialiseCurlOnce();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw ManagedModelTransferError(TransferCode::unknown, "curl_easy_init failed");
    Exchange exchange(*this);
    exchange.curl = curl.get();

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    // A start of 500 asks for "bytes=500-", everything from that offset on. Whether the server
    // honoured it is for the disposition to decide.
    if (request_.rangeStart) {
        const std::string range = "Range: bytes=" + std::to_string(*request_.rangeStart) + "-";
        headers.reset(curl_slist_append(nullptr, range.c_str()));
    }

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // HTTPS only, also after redirects; peers and host names always verified; no cookie engine.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, session_.maximumRedirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (session_.certificateAuthorityFile) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, session_.certificateAuthorityFile->c_str());
    }
    // Keeps curl from using signals for timeouts, which would disturb a multithreaded program.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(session_.idleTimeout.count()));
    // Gives up when less than one byte per second arrives throughout the idle timeout. No total
    // time limit is set, so a slow but moving download may continue.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(session_.idleTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
    // curl keeps a pointer to this list and does not copy it, so the list has to live until the
    // transfer ends.
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Exchange::onTransferInfo);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    // Without this, curl leaves the transfer-info callback uncalled.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(handle);
    // Closes the staging file before a result or an exception reaches the caller.
    exchange.handle.reset();

    // A reason recorded by the exchange itself (a refusal, a cancellation, a file error) wins over
    // the generic error curl reports for an aborted transfer.
    if (exchange.terminalError) std::rethrow_exception(exchange.terminalError);
    // Comes before the check of curl's code, since stopping at the limit makes curl report a write
    // error. The caller recognises this case by targetBytes exceeding its maximum.
    if (exchange.passedMaximum) return Result{.response = *exchange.response, .targetBytes = exchange.targetBytes};
    if (code != CURLE_OK) throw ManagedModelTransferError(transferCode(code, exchange.redirected), curl_easy_strerror(code));
    if (!exchange.response) {
        // A body-less answer whose head curl never ended with a blank line.
        throw ManagedModelInstallError(ManagedModelInstallError::Code::invalidResponse);
    }
    return Result{.response = *exchange.response, .targetBytes = exchange.targetBytes};
}

}  // namespace ploven
