#pragma once

// Who the running application is to the feed, why an item is withheld from it, and which items it
// shows in which order. Pure: the moment is passed in, never read from a clock.

#include "PLOVENAnnouncements/AnnouncementManifest.hpp"
#include "PLOVENAnnouncements/AppVersion.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ploven {

struct AnnouncementAudience {
    AppVersion appVersion;
    // Matched against an item's `editions` and `channels`, whole and case-sensitive.
    std::string edition;
    std::string channel;

    friend bool operator==(const AnnouncementAudience&, const AnnouncementAudience&) = default;
};

// The first reason an item is withheld, in this order of the checks.
class AnnouncementIneligibility {
public:
    enum class Kind { appTooOld, notYetPublished, expired, editionMismatch, channelMismatch };

    // Carries the item's minimum version as the item writes it.
    static AnnouncementIneligibility appTooOld(std::string required) { return {Kind::appTooOld, std::move(required)}; }
    static AnnouncementIneligibility notYetPublished() { return {Kind::notYetPublished, {}}; }
    static AnnouncementIneligibility expired() { return {Kind::expired, {}}; }
    static AnnouncementIneligibility editionMismatch() { return {Kind::editionMismatch, {}}; }
    static AnnouncementIneligibility channelMismatch() { return {Kind::channelMismatch, {}}; }

    Kind kind() const { return kind_; }
    // For appTooOld; empty otherwise.
    const std::string& required() const { return required_; }
    // "requires app version 2.0.1", "not yet published", "expired", "not for this edition",
    // "not for this channel".
    std::string description() const;

    friend bool operator==(const AnnouncementIneligibility&, const AnnouncementIneligibility&) = default;

private:
    AnnouncementIneligibility(Kind kind, std::string required) : kind_(kind), required_(std::move(required)) {}

    Kind kind_;
    std::string required_;
};

struct AnnouncementEligibility {
    AnnouncementEligibility() = delete;

    // None when the item is shown to `audience` at `now`.
    static std::optional<AnnouncementIneligibility> reason(const AnnouncementItem& item, const AnnouncementAudience& audience,
                                                           Date now);
    // The eligible items, newest first; on equal times higher priority first, then by storage key.
    static std::vector<AnnouncementItem> eligible(const std::vector<AnnouncementItem>& items,
                                                  const AnnouncementAudience& audience, Date now);
};

}  // namespace ploven
