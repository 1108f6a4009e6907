#pragma once

// The announcement feed's manifest as decoded: the feed's revision and time, its items, the optional
// signature and the exact bytes it was decoded from (the signature is checked over a form of those
// bytes, never of the values).

#include "PLOVENAnnouncements/AnnouncementLimits.hpp"
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

enum class AnnouncementPriority { low, normal, high };

template <>
struct EnumNames<AnnouncementPriority> {
    static constexpr std::array<std::string_view, 3> names{"low", "normal", "high"};
};

// One announcement revision; a new revision of the same id is another announcement.
struct AnnouncementIdentity {
    std::string id;
    std::int64_t revision = 0;

    // The id, "#" and the revision in decimal ("welcome-2026#3"): the key of the history's records.
    std::string storageKey() const { return id + "#" + std::to_string(revision); }

    // {"id": ..., "revision": ...}; both keys required, others ignored.
    Json toJSON(JSONForm form) const;
    static AnnouncementIdentity fromJSON(const Json& json, const JSONDecodingContext& context);

    friend bool operator==(const AnnouncementIdentity&, const AnnouncementIdentity&) = default;
};

struct AnnouncementMedia {
    std::string path;
    std::string mimeType;
    std::int64_t byteLength = 0;
    // 64 lower-case hexadecimal digits.
    std::string sha256;
    std::optional<std::string> altText;

    friend bool operator==(const AnnouncementMedia&, const AnnouncementMedia&) = default;
};

struct AnnouncementLink {
    std::string label;
    // An absolute https address with a host and no user name or password.
    std::string url;

    // The host of `url`; empty when it has none.
    std::string destinationHost() const;

    friend bool operator==(const AnnouncementLink&, const AnnouncementLink&) = default;
};

struct AnnouncementSignature {
    std::string algorithm = "Ed25519";
    std::string keyID;
    std::array<std::uint8_t, 64> value{};

    friend bool operator==(const AnnouncementSignature&, const AnnouncementSignature&) = default;
};

struct AnnouncementItem {
    AnnouncementIdentity identity;
    Date publishedAt;
    std::optional<Date> expiresAt;
    // As written in the document; it parses as an AppVersion.
    std::optional<std::string> minimumAppVersion;
    // Empty: every channel, every edition.
    std::vector<std::string> channels;
    std::vector<std::string> editions;
    AnnouncementPriority priority = AnnouncementPriority::normal;
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::optional<AnnouncementMedia> image;
    std::optional<AnnouncementMedia> video;
    std::optional<AnnouncementLink> link;

    // The identity's storage key.
    std::string id() const { return identity.storageKey(); }

    friend bool operator==(const AnnouncementItem&, const AnnouncementItem&) = default;
};

struct AnnouncementManifest {
    std::int64_t schemaVersion = AnnouncementLimits::schemaVersion;
    std::int64_t feedRevision = 0;
    Date generatedAt;
    std::vector<AnnouncementItem> items;
    std::optional<AnnouncementSignature> signature;
    std::vector<std::uint8_t> rawData;

    friend bool operator==(const AnnouncementManifest&, const AnnouncementManifest&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::AnnouncementIdentity> {
    std::size_t operator()(const ploven::AnnouncementIdentity& identity) const noexcept {
        return std::hash<std::string>{}(identity.id) ^ (std::hash<std::int64_t>{}(identity.revision) * 0x9e3779b97f4a7c15ULL);
    }
};
