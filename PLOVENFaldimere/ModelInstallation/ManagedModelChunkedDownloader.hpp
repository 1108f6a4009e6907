#pragma once

// One HTTP GET of one model file into its staging file, as the bytes arrive: the response head is
// judged by the caller's rule (append, restart from zero, or refuse), every chunk goes straight to
// the file, and overall progress is reported at most once a second. One downloader per attempt.

#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferSession.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ploven {

class ManagedModelChunkedDownloader {
public:
    // The final response head, after redirects. Header names in lower case.
    struct Response {
        long statusCode = 0;
        std::map<std::string, std::string> headers;

        const std::string* header(const std::string& lowerCaseName) const;
    };

    struct ResponseDisposition {
        enum class Kind { reject, append, restart };
        Kind kind = Kind::reject;
        std::exception_ptr error;  // for `reject`

        static ResponseDisposition append() { return {Kind::append, nullptr}; }
        static ResponseDisposition restart() { return {Kind::restart, nullptr}; }
        static ResponseDisposition reject(std::exception_ptr error) { return {Kind::reject, std::move(error)}; }
    };

    struct Request {
        std::string url;
        // "Range: bytes=<offset>-" when present.
        std::optional<std::int64_t> rangeStart;
    };

    struct Result {
        Response response;
        // The bytes the file holds, or, when the body would have taken it past `maximumBytes`, what
        // it would have held: a count above the maximum, with nothing past the maximum written.
        std::int64_t targetBytes = 0;
    };

    // `progress` is called on the transfer's thread with the overall fraction, capped at 0.999.
    // `cancelled` stops the transfer promptly once set; `run` then throws TaskCancelled. A chunk that
    // would take the file past `maximumBytes` is not written and ends the exchange.
    ManagedModelChunkedDownloader(const ManagedModelTransferSession& session, Request request,
                                  std::filesystem::path target, std::int64_t existingBytes,
                                  std::int64_t maximumBytes, std::int64_t completedBytesBeforeFile, double totalBytes,
                                  std::function<ResponseDisposition(const Response&)> responseDisposition,
                                  std::function<void(double)> progress, const std::atomic<bool>* cancelled);

    // Blocking. The accepted response and the file's byte count, or the refusal's error, the file's
    // error, TaskCancelled or ManagedModelTransferError. The staging file is never deleted.
    Result run();

private:
    struct Exchange;

    const ManagedModelTransferSession& session_;
    Request request_;
    std::filesystem::path target_;
    std::int64_t existingBytes_;
    std::int64_t maximumBytes_;
    std::int64_t completedBytesBeforeFile_;
    double totalBytes_;
    std::function<ResponseDisposition(const Response&)> responseDisposition_;
    std::function<void(double)> progress_;
    const std::atomic<bool>* cancelled_;
};

}  // namespace ploven
