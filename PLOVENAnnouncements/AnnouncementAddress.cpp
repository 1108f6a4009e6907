/*
 * Splits addresses into parts and extends their paths through libcurl's URL handles. Both public
 * functions first parse the text into an owned handle, give up when that fails, and then read
 * single parts as copied strings.
 */
#include "PLOVENAnnouncements/AnnouncementAddress.hpp"

#include <curl/curl.h>

#include <memory>

namespace ploven {

namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

Handle parsed(std::string_view text) {
    Handle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return handle;
    // Only the text as given: no scheme guessed, no default scheme added.
    if (curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        // An empty handle is the one sign of failure, whether allocation or parsing failed.
        handle.reset();
    }
    return handle;
}

// A part the address lacks gives no value. libcurl allocates the string, so it is copied and then
// released with curl_free.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

}  // namespace

std::optional<AnnouncementAddress> parseAbsoluteAddress(std::string_view text) {
    const Handle handle = parsed(text);
    if (!handle) return std::nullopt;
    AnnouncementAddress address;
    address.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
    // The parser reads "https:///a" as the host "a"; an address has its host right after "//".
    const std::size_t authority = address.scheme.size() + 3;
    const bool hasAuthority = text.size() > authority && text.substr(address.scheme.size(), 3) == "://" && text[authority] != '/';
    if (hasAuthority) address.host = part(handle.get(), CURLUPART_HOST).value_or("");
    address.hasCredentials = part(handle.get(), CURLUPART_USER) || part(handle.get(), CURLUPART_PASSWORD);
    return address;
}

std::optional<std::string> appendingPath(std::string_view base, std::string_view path) {
    const Handle handle = parsed(base);
    if (!handle) return std::nullopt;
    std::string joined = part(handle.get(), CURLUPART_PATH).value_or("/");
    // Both "/feed" and "/feed/" extended by "a" give "/feed/a". A query in the base stays, as only
    // the path is replaced.
    if (!joined.ends_with('/')) joined += '/';
    joined += path;
    if (curl_url_set(handle.get(), CURLUPART_PATH, joined.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
    return part(handle.get(), CURLUPART_URL);
}

}  // namespace ploven
