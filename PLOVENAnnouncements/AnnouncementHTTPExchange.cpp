/*
 * Runs one blocking GET on its own curl handle and turns the outcome into a response or an
 * exception. Curl gets a pointer to a local Exchange, whose callbacks collect the header fields,
 * decide at the end of the head whether the body is wanted, and store the body up to its bound. A
 * callback that ends the transfer on purpose sets a flag first. After the transfer these flags
 * tell a wanted stop, which still returns a response, from an idle time-out or a failure, which
 * throw.
 */
#include "PLOVENAnnouncements/AnnouncementHTTPExchange.hpp"

#include "PLOVENAnnouncements/AnnouncementAddress.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace ploven {

namespace {

using Clock = std::chrono::steady_clock;

// 8 MiB. A larger bound reserves only this much at first, and the string grows as data arrives.
constexpr std::size_t initialBodyReservation = 8u << 20;

// Calls that arrive together wait here until the one global initialisation is done, so no handle
// is created before it.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The state of one exchange, touched by curl's callbacks on the calling thread.
struct Exchange {
    // Held by reference: the request must outlive the exchange, which it does because both last
    // until performAnnouncementGET returns.
    const AnnouncementHTTPRequest& request;
    CURL* curl = nullptr;
    AnnouncementHTTPResponse response;
    // Reading ended on purpose: the body is not wanted, or is too long.
    bool stopped = false;
    bool idleTimedOut = false;
    Clock::time_point lastArrival = Clock::now();
    curl_off_t arrived = 0;

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
        auto& exchange = *static_cast<Exchange*>(context);
        const std::string_view line(data, size * count);
        exchange.lastArrival = Clock::now();
        if (line.starts_with("HTTP/")) {
            // A new response (after a 100 Continue, say): its fields replace those before.
            exchange.response.headers.clear();
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first colon splits, so a value may hold more of them: "X-Time: 10:30"
            // becomes "x-time" and "10:30". Names are lowered here because header() compares them
            // exactly.
            std::string name(trimmed(line.substr(0, colon)));
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            exchange.response.headers.emplace_back(std::move(name), std::string(trimmed(line.substr(colon + 1))));
        } else if (trimmed(line).empty() && !exchange.endOfHead()) {
            // A count other than the line's size makes curl end the transfer with
            // CURLE_WRITE_ERROR.
            return 0;
        }
        return line.size();
    }

    // The head is complete: whether to read the body.
    bool endOfHead() {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer is not recorded; returning true lets curl go on to the final head.
        if (status >= 100 && status < 200) return true;
        response.status = status;
        // Curl reports -1 for an unknown length. The announced length then stays empty and cannot
        // count as too long, which leaves the bound to onBody.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) response.announcedLength = length;
        const bool tooLong = request.stopOnAnnouncedExcess && length >= 0 &&
                             static_cast<std::uint64_t>(length) > request.maximumBodyBytes;
        // Status and announced length are stored before this point, so a stopped response still
        // carries them.
        if (status != 200 || tooLong) {
            stopped = true;
            return false;
        }
        response.body.reserve(std::min(request.maximumBodyBytes, initialBodyReservation));
        return true;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
        auto& exchange = *static_cast<Exchange*>(context);
        const std::size_t total = size * count;
        exchange.lastArrival = Clock::now();
        std::string& body = exchange.response.body;
        // One byte beyond the bound is let in to tell a full body from one that is too long. With
        // a bound of 10 and 8 bytes held, room is 3: a chunk of 5 adds 3, reaches 11 and stops the
        // reading, while a chunk of 2 ends at 10 and is accepted.
        const std::size_t room = exchange.request.maximumBodyBytes + 1 - body.size();
        body.append(data, std::min(total, room));
        if (body.size() > exchange.request.maximumBodyBytes) {
            exchange.response.bodyExceeded = true;
            exchange.stopped = true;
            return 0;
        }
        return total;
    }

    // Curl calls this regularly even while no data moves, which is why silence is noticed here and
    // not in the data callbacks.
    static int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto& exchange = *static_cast<Exchange*>(context);
        const auto now = Clock::now();
        if (downloaded + uploaded != exchange.arrived) {
            exchange.arrived = downloaded + uploaded;
            exchange.lastArrival = now;
        }
        if (now - exchange.lastArrival > exchange.request.idleTimeout) {
            exchange.idleTimedOut = true;
            // A value other than zero aborts the transfer.
            return 1;
        }
        return 0;
    }
};

}  // namespace

const std::string* AnnouncementHTTPResponse::header(std::string_view lowerCaseName) const {
    // With a repeated field the first one wins. The pointer refers into this response and must not
    // be used after the response is gone or its headers change.
    const auto found = std::find_if(headers.begin(), headers.end(), [&](const auto& field) { return field.first == lowerCaseName; });
    return found == headers.end() ? nullptr : &found->second;
}

AnnouncementHTTPResponse performAnnouncementGET(const AnnouncementHTTPRequest& request) {
    initialiseCurlOnce();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw AnnouncementHTTPFailure("the transfer could not be set up");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const std::string& line : request.headers) {
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (appended == nullptr) throw AnnouncementHTTPFailure("the transfer could not be set up");
        // The returned list normally starts with the same node that is already owned. Without the
        // release, reset would free the list just extended. A failed append returns before this,
        // and the old list is then freed by its owner.
        headers.release();
        headers.reset(appended);
    }
    Exchange exchange{.request = request, .curl = curl.get()};
    char errorText[CURL_ERROR_SIZE] = "";

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is an answer like any other; the callers refuse it.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.certificateAuthorityFile) curl_easy_setopt(handle, CURLOPT_CAINFO, request.certificateAuthorityFile->c_str());
    // Nothing carries over from one call to the next: no connection, no session ticket, no cookie
    // (curl's cookie engine stays off without a cookie file).
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // Curl must not use signals for its time-outs when several threads make calls.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The idle limit bounds the connecting phase as well.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.wholeTimeout.count()));
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    // Progress calls are off by default; without this line onProgress would not run and the idle
    // limit would not be watched.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(handle);
    // Checked before the code, which would only say that a callback aborted the transfer.
    if (exchange.idleTimedOut) throw AnnouncementHTTPFailure("The request timed out: nothing arrived for a while.");
    // A 404, for instance, ends in CURLE_WRITE_ERROR because onHeader returned 0. The stopped flag
    // marks that as a usable answer; the same code without the flag is a failure.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.stopped)) {
        throw AnnouncementHTTPFailure(errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code));
    }
    char* effective = nullptr;
    // The text belongs to the handle, so the host is copied out while the handle still exists.
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        const auto address = parseAbsoluteAddress(effective);
        if (address && !address->host.empty()) exchange.response.finalHost = address->host;
    }
    return std::move(exchange.response);
}

}  // namespace ploven
