#pragma once

// The refusal of an announcement document: too large, invalid (with the reason), or not an object. Its
// `what()` is the text the caller reports.

#include "PLOVENAnnouncements/AnnouncementLimits.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ploven {

class AnnouncementDecodingError final : public std::runtime_error {
public:
    enum class Kind { oversized, invalid, notAnObject };

    static constexpr std::size_t maximumFeedBytes = AnnouncementLimits::maximumFeedBytes;

    // "feed exceeds 524288 bytes (600000)".
    static AnnouncementDecodingError oversized(std::size_t bytes);
    static AnnouncementDecodingError invalid(std::string message);
    // "top-level JSON value must be an object".
    static AnnouncementDecodingError notAnObject();

    Kind kind() const { return kind_; }

    friend bool operator==(const AnnouncementDecodingError& a, const AnnouncementDecodingError& b) {
        return a.kind_ == b.kind_ && std::string(a.what()) == b.what();
    }

private:
    AnnouncementDecodingError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
};

}  // namespace ploven
