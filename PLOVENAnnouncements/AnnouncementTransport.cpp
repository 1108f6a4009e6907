/*
 * Fetches the feed document with one blocking GET and turns the answer into either a result or a
 * typed error. The checks run in a fixed order: a failed exchange, the host that answered, the
 * entity tag, then the status with its own conditions. The object holds only its settings between
 * calls, so the caller keeps the tag a result carries and passes it to the next fetch.
 */
#include "PLOVENAnnouncements/AnnouncementTransport.hpp"

#include "PLOVENAnnouncements/AnnouncementHTTPExchange.hpp"

#include <algorithm>
#include <cctype>

namespace ploven {

namespace {

std::chrono::milliseconds milliseconds(double seconds) {
    // The cast cuts toward zero: 1.5 gives 1500, and a wait below one millisecond gives 0.
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

}  // namespace

AnnouncementTransportError AnnouncementTransportError::unexpectedStatus(long status) {
    return {Kind::unexpectedStatus, "HTTP " + std::to_string(status)};
}

AnnouncementTransportError AnnouncementTransportError::unexpectedContentType(const std::string& contentType) {
    return {Kind::unexpectedContentType, "unexpected content type " + contentType};
}

AnnouncementTransportError AnnouncementTransportError::oversized(std::size_t bytes) {
    return {Kind::oversized, "response exceeds limit (" + std::to_string(bytes) + " bytes)"};
}

AnnouncementTransportError AnnouncementTransportError::network(const std::string& message) { return {Kind::network, message}; }

AnnouncementTransportError AnnouncementTransportError::redirectRejected() { return {Kind::redirectRejected, "redirect rejected"}; }

bool isValidEntityTag(std::string_view text) {
    // The length is taken before the weak marker is removed, so "W/" counts toward the 256 bytes.
    if (text.size() > 256) return false;
    if (text.starts_with("W/")) text.remove_prefix(2);
    // A lone quote would be both front and back, hence the minimum of two; a tag of just two
    // quotes passes.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    // Bytes from 0x80 up fail whether char is signed or not: as negative values at the lower
    // bound, otherwise at the upper one.
    return std::all_of(text.begin() + 1, text.end() - 1, [](char c) { return c > 0x20 && c < 0x7F && c != '"'; });
}

AnnouncementTransport::AnnouncementTransport(AnnouncementFeedEndpoint endpoint, double timeout, std::size_t maximumBytes,
                                             std::optional<std::filesystem::path> certificateAuthorityFile)
    : endpoint_(std::move(endpoint)),
      timeout_(timeout),
      maximumBytes_(maximumBytes),
      certificateAuthorityFile_(std::move(certificateAuthorityFile)) {}

AnnouncementFetchResult AnnouncementTransport::fetchFeed(const std::optional<std::string>& ifNoneMatch) {
    AnnouncementHTTPRequest request{.url = endpoint_.feedURL(),
                                    .headers = {"Accept: application/json", "User-Agent: PLOVEN-Announcements/1"},
                                    .idleTimeout = milliseconds(timeout_),
                                    .wholeTimeout = milliseconds(2 * timeout_),
                                    .maximumBodyBytes = maximumBytes_,
                                    .stopOnAnnouncedExcess = false,
                                    .certificateAuthorityFile = certificateAuthorityFile_};
    // Kept for the 304 case below, which depends on whether a tag really went out.
    const bool conditional = ifNoneMatch && isValidEntityTag(*ifNoneMatch);
    if (conditional) request.headers.push_back("If-None-Match: " + *ifNoneMatch);

    AnnouncementHTTPResponse response;
    try {
        response = performAnnouncementGET(request);
    } catch (const AnnouncementHTTPFailure& failure) {
        throw AnnouncementTransportError::network(failure.what());
    }
    // Tested before the status, so even a 404 from another host is reported as a rejected
    // redirect. An unknown final host is refused too.
    if (!response.finalHost || response.finalHost != endpoint_.host().value_or("")) {
        throw AnnouncementTransportError::redirectRejected();
    }
    // A tag that could not be sent back (not quoted visible ASCII: not even text the history file can
    // hold) is no tag.
    std::optional<std::string> etag;
    if (const std::string* field = response.header("etag")) {
        std::string tag = field->starts_with("W/") ? field->substr(2) : *field;
        if (isValidEntityTag(tag)) etag = std::move(tag);
    }
    if (response.status == 200) {
        const std::string* contentType = response.header("content-type");
        std::string lowered = contentType != nullptr ? *contentType : std::string();
        // std::tolower is undefined for negative values other than EOF, hence the unsigned char
        // parameter.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A prefix test lets parameters through, as in "Application/JSON; charset=utf-8". The
        // error carries the field in its received case.
        if (!lowered.starts_with("application/json")) {
            throw AnnouncementTransportError::unexpectedContentType(contentType != nullptr ? *contentType : std::string());
        }
        if (response.bodyExceeded) throw AnnouncementTransportError::oversized(response.body.size());
        return AnnouncementFetchResult::feed({response.body.begin(), response.body.end()}, std::move(etag));
    }
    // A 304 that brings no usable tag keeps the one that was sent. If none was sent, the result
    // has none either.
    if (response.status == 304) return AnnouncementFetchResult::notModified(etag || !conditional ? etag : ifNoneMatch);
    // Has to follow the 304 case, which lies in the same range.
    if (response.status >= 300 && response.status <= 399) throw AnnouncementTransportError::redirectRejected();
    throw AnnouncementTransportError::unexpectedStatus(response.status);
}

}  // namespace ploven
