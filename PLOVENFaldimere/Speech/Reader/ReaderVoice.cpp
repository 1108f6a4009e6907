/*
 * Builds an ordered catalogue of the installed reader voices and converts voice qualities to and
 * from text. The constructor does all the work in sequence: it removes duplicates, sorts, fills
 * the groups and the identifier index from the sorted list, then picks a recommendation. The later
 * steps rely on that sort, both for the order within a group and for which voice is recommended.
 */
#include "PLOVENFaldimere/Speech/Reader/ReaderVoice.hpp"

#include "PLOVENFaldimere/Foundation/LocalizedStandardOrder.hpp"

#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace ploven {

namespace {

constexpr ReaderVoiceQuality allQualities[] = {ReaderVoiceQuality::premium, ReaderVoiceQuality::enhanced,
                                               ReaderVoiceQuality::standard};

std::string languageCode(std::string_view localeIdentifier) {
    if (localeIdentifier.empty()) return {};
    // ICU parses the identifier and yields just its language part, so "en_US" gives "en".
    const icu::Locale locale(std::string(localeIdentifier).c_str());
    if (locale.isBogus()) return {};
    return locale.getLanguage();
}

}  // namespace

std::string_view toString(ReaderVoiceQuality quality) {
    switch (quality) {
        case ReaderVoiceQuality::premium: return "premium";
        case ReaderVoiceQuality::enhanced: return "enhanced";
        case ReaderVoiceQuality::standard: return "standard";
    }
    // Reached only by a value outside the enumerators, which is treated as standard.
    return "standard";
}

std::optional<ReaderVoiceQuality> readerVoiceQualityFromString(std::string_view text) {
    for (const ReaderVoiceQuality quality : allQualities) {
        // The match is exact and case-sensitive: "premium" is found, "Premium" is not.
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
        // insert reports true only for an identifier not met before, so the first of several
        // duplicates is kept.
        if (seen.insert(voice.identifier).second) voices.push_back(voice);
    }
    const LocalizedStandardOrder order;
    // Quality decides first, by enumerator value, then language, then name. Voices equal in all
    // three keep their installed order because the sort is stable.
    std::stable_sort(voices.begin(), voices.end(), [&](const ReaderVoice& a, const ReaderVoice& b) {
        if (a.quality != b.quality) return a.quality < b.quality;
        if (a.language == b.language) return order.compare(a.name, b.name) < 0;
        return order.compare(a.language, b.language) < 0;
    });
    for (const ReaderVoice& voice : voices) {
        groups[voice.quality].push_back(voice);
        byIdentifier.emplace(voice.identifier, voice);
    }
    const std::string language = languageCode(localeIdentifier);
    if (!language.empty()) {
        const auto match = std::find_if(voices.begin(), voices.end(), [&](const ReaderVoice& voice) {
            // The added hyphen makes the match stop at a whole language code: "fi" accepts "fi"
            // and "fi-FI" but not "fil-PH".
            return voice.language == language || voice.language.starts_with(language + "-");
        });
        if (match != voices.end()) recommendedVoice = *match;
    }
    // With no voice for the language the first sorted voice is taken, so the recommendation stays
    // empty only when there are no voices.
    if (!recommendedVoice && !voices.empty()) recommendedVoice = voices.front();
}

}  // namespace ploven
