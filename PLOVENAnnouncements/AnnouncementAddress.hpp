#pragma once

// Absolute addresses of the feed, read and built with libcurl's URL parser, the one the transfers use.

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct AnnouncementAddress {
    // Lower case.
    std::string scheme;
    // As written; empty when the address has none.
    std::string host;
    bool hasCredentials = false;
};

// No value when the text is not an absolute address.
std::optional<AnnouncementAddress> parseAbsoluteAddress(std::string_view text);

// `base` with `path` (which must not begin with "/") appended to its path, characters that may not
// stand in a path percent-encoded; no value when `base` is not an absolute address.
std::optional<std::string> appendingPath(std::string_view base, std::string_view path);

}  // namespace ploven
