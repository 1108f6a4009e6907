#pragma once

// The installed speech voices, ranked and grouped into the reader's catalogue.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ploven {

// In rank order, best first.
enum class ReaderVoiceQuality { premium, enhanced, standard };

std::string_view toString(ReaderVoiceQuality quality);
std::optional<ReaderVoiceQuality> readerVoiceQualityFromString(std::string_view text);
// "Premium", "Enhanced", "Standard".
std::string_view displayTitle(ReaderVoiceQuality quality);

struct ReaderVoice {
    // The synthesizer's stable identifier, stored in the settings and in voice profiles.
    std::string identifier;
    std::string name;
    // A BCP 47 tag such as en-US.
    std::string language;
    ReaderVoiceQuality quality = ReaderVoiceQuality::standard;

    friend bool operator==(const ReaderVoice&, const ReaderVoice&) = default;
};

struct ReaderVoiceCatalog {
    ReaderVoiceCatalog() = default;
    // Keeps the first voice of each identifier, ranks them, and recommends the best voice of the
    // locale's language (any region), else the best English voice (an American one among equally
    // good ones), else the best voice of all.
    ReaderVoiceCatalog(const std::vector<ReaderVoice>& voices, std::string_view localeIdentifier);

    std::vector<ReaderVoice> voices;
    // Tiers without voices have no entry.
    std::map<ReaderVoiceQuality, std::vector<ReaderVoice>> groups;
    std::unordered_map<std::string, ReaderVoice> byIdentifier;
    // Absent only when there are no voices.
    std::optional<ReaderVoice> recommendedVoice;

    friend bool operator==(const ReaderVoiceCatalog&, const ReaderVoiceCatalog&) = default;
};

}  // namespace ploven
