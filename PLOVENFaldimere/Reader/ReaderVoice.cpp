/*
 * Turns the installed voices into a catalogue: one ranked list, the same voices grouped by quality
 * and keyed by identifier, and one recommended voice. The constructor's steps depend on their
 * order, since the groups and the recommendation both rely on the list being free of duplicates
 * and sorted. The recommendation is absent only when no voice is installed. The conversions
 * between a quality and its text stand apart and hold no state.
 */
#include "PLOVENFaldimere/Reader/ReaderVoice.hpp"

#include "PLOVENFaldimere/Foundation/LocalizedStandardOrder.hpp"

#include <unicode/locid.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_set>

namespace ploven {

namespace {

// A quality missing here is never recognised by readerVoiceQualityFromString().
constexpr ReaderVoiceQuality allQualities[] = {ReaderVoiceQuality::premium, ReaderVoiceQuality::enhanced,
                                               ReaderVoiceQuality::standard};

std::string asciiLowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The best voice of the language; among equally good ones one of the region first, when one is given.
std::optional<ReaderVoice> bestVoice(const std::vector<ReaderVoice>& ranked, const std::string& language, const std::string& region) {
    // An empty language would otherwise match voices whose own tag is empty.
    if (language.empty()) return std::nullopt;
    const auto ofLanguage = [&](const ReaderVoice& voice) {
        const std::string tag = asciiLowercase(voice.language);
        // The hyphen keeps "fi" from matching "fil-PH".
        return tag == language || tag.starts_with(language + "-");
    };
    const auto best = std::find_if(ranked.begin(), ranked.end(), ofLanguage);
    if (best == ranked.end()) return std::nullopt;
    const std::string regional = language + "-" + region;
    // Quality outranks region: for "en" and "us", a premium en-GB voice beats an enhanced en-US
    // one but gives way to a premium en-US one.
    const auto ofRegion = std::find_if(best, ranked.end(), [&](const ReaderVoice& voice) {
        const std::string tag = asciiLowercase(voice.language);
        return voice.quality == best->quality && !region.empty() && (tag == regional || tag.starts_with(regional + "-"));
    });
    return ofRegion != ranked.end() ? *ofRegion : *best;
}

}  // namespace

std::string_view toString(ReaderVoiceQuality quality) {
    switch (quality) {
        case ReaderVoiceQuality::premium: return "premium";
        case ReaderVoiceQuality::enhanced: return "enhanced";
        case ReaderVoiceQuality::standard: return "standard";
    }
    return "standard";
}

// Matches the exact lower-case text of toString(); "Premium" gives nothing.
std::optional<ReaderVoiceQuality> readerVoiceQualityFromString(std::string_view text) {
    for (const ReaderVoiceQuality quality : allQualities) {
        if (toString(quality) == text) return quality;
    }
    return std::nullopt;
}

std::string_view displayTitle(ReaderVoiceQuality quality) {
    switch (quality) {
        case ReaderVoiceQuality::premium: return "Premium";
        case ReaderVoiceQuality::enhanced: return "Enhanced";
        case ReaderVoiceQuality::standard: return "Standard";
    }
    return "Standard";
}

ReaderVoiceCatalog::ReaderVoiceCatalog(const std::vector<ReaderVoice>& installed, std::string_view localeIdentifier) {
    std::unordered_set<std::string> seen;
    for (const ReaderVoice& voice : installed) {
        // The first voice with an identifier wins; later ones are dropped.
        if (seen.insert(voice.identifier).second) voices.push_back(voice);
    }
    const LocalizedStandardOrder order;
    std::stable_sort(voices.begin(), voices.end(), [&](const ReaderVoice& a, const ReaderVoice& b) {
        // The smaller enumerator sorts first, and bestVoice() takes the first match as the best.
        if (a.quality != b.quality) return a.quality < b.quality;
        if (a.language == b.language) return order.compare(a.name, b.name) < 0;
        return order.compare(a.language, b.language) < 0;
    });
    for (const ReaderVoice& voice : voices) {
        groups[voice.quality].push_back(voice);
        byIdentifier.emplace(voice.identifier, voice);
    }
    const icu::Locale locale(std::string(localeIdentifier).c_str());
    if (!localeIdentifier.empty() && !locale.isBogus()) {
        // No region is passed, so "en_GB" gets the first English voice in the ranking, whatever
        // its region.
        recommendedVoice = bestVoice(voices, asciiLowercase(locale.getLanguage()), "");
    }
    // Without a voice of the locale's language, or for a locale that names none (C, POSIX): English.
    if (!recommendedVoice) recommendedVoice = bestVoice(voices, "en", "us");
    // With only French voices and a German locale, the top-ranked French voice is recommended.
    if (!recommendedVoice && !voices.empty()) recommendedVoice = voices.front();
}

}  // namespace ploven
