/*
 * Maps voice profiles to and from JSON through two constant field tables and enforces the rules a
 * profile or a list of them must meet. The table for a collection encodes its profiles, and
 * plainText turns the result into the stored bytes; decoding goes the opposite way. The policy
 * functions build on each other: validating a list validates each profile, which in turn runs the
 * name rule, and the first broken rule is thrown as a ReaderVoiceProfileError. Encoding and
 * decoding do not run the policy, so a caller that needs those rules must call validate itself.
 */
#include "PLOVENFaldimere/Reader/ReaderVoiceProfile.hpp"

#include "PLOVENCore/Foundation/JSONFloatCoding.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

namespace ploven {

namespace {

// A playback value: written as the shortest decimal that reads back as it, so that 0.7 is stored as 0.7.
struct PlaybackValueCoder {
    // Widening the float directly would expose its binary error: 0.1F becomes 0.10000000149011612
    // as a double. Printing the shortest float text, "0.1", and parsing that as a double gives
    // 0.1. to_chars writes no terminator, so one is added before strtod reads the buffer.
    static Json encode(float value, JSONForm) {
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text, value);
        *result.ptr = '\0';
        return Json(std::strtod(text, nullptr));
    }
    static float decode(const Json& value, const JSONDecodingContext& context) {
        return JSONFloat32Coder::decode(value, context);
    }
};

// Keys in code-point order, as the file has them.
constexpr auto readerVoiceProfileFields =
    jsonFields(jsonField("id", &ReaderVoiceProfile::id), jsonField("name", &ReaderVoiceProfile::name),
               jsonCodedField<PlaybackValueCoder>("pitch", &ReaderVoiceProfile::pitch),
               jsonCodedField<PlaybackValueCoder>("rate", &ReaderVoiceProfile::rate),
               jsonField("voiceIdentifier", &ReaderVoiceProfile::voiceIdentifier),
               jsonCodedField<PlaybackValueCoder>("volume", &ReaderVoiceProfile::volume));

constexpr auto readerVoiceProfileCollectionFields =
    jsonFields(jsonField("profiles", &ReaderVoiceProfileCollection::profiles),
               jsonField("schemaVersion", &ReaderVoiceProfileCollection::schemaVersion));

bool hasControlCharacter(std::string_view text) {
    const auto scalars = unicodeScalars(text);
    // Text that cannot be split into scalars counts as having a control character, so callers
    // refuse it.
    if (!scalars) return true;
    for (const char32_t scalar : *scalars) {
        const auto category = u_charType(static_cast<UChar32>(scalar));
        // Format characters are invisible too, for example the zero-width joiner U+200D, so a name
        // with an emoji sequence built on it is refused.
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
    }
    return false;
}

// Both bounds are allowed values; NaN and the infinities are not.
bool withinRange(float value, float minimum, float maximum) {
    return std::isfinite(value) && value >= minimum && value <= maximum;
}

}  // namespace

Json ReaderVoiceProfile::toJSON(JSONForm form) const { return readerVoiceProfileFields.encode(*this, form); }

ReaderVoiceProfile ReaderVoiceProfile::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return readerVoiceProfileFields.decode(json, context);
}

std::string_view ReaderVoiceProfileError::description(Kind kind) {
    switch (kind) {
        case Kind::invalidName: return "Profile names must contain 1\u201380 characters and no control characters.";
        case Kind::duplicateName: return "A Voice Profile with that name already exists.";
        case Kind::invalidVoiceIdentifier: return "The Voice Profile does not contain a valid voice identifier.";
        case Kind::invalidPlaybackValues: return "The Voice Profile contains an unsupported playback value.";
        case Kind::duplicateIdentifier: return "The Voice Profile collection contains a duplicate identifier.";
        case Kind::profileNotFound: return "The Voice Profile is no longer available.";
        case Kind::profileChanged:
            return "This Voice Profile changed while it was being edited. Close and reopen the editor before saving.";
        case Kind::replacementVoiceUnavailable:
            return "Select an installed voice, or keep the profile\u2019s original saved voice.";
    }
    return {};
}

// The sentence becomes what(), while the kind is kept so that handlers can branch without
// comparing text.
ReaderVoiceProfileError::ReaderVoiceProfileError(Kind kind)
    : std::runtime_error(std::string(description(kind))), kind_(kind) {}

std::string ReaderVoiceProfilePolicy::validatedName(std::string_view name) {
    // Trimming comes first, so surrounding white space does not count towards the 80 characters
    // and a name of white space alone is refused as empty. The encoding is checked before the
    // characters are counted.
    const std::string_view trimmed = trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty() || !isValidUTF8(trimmed) || characterCount(trimmed) > maximumNameCharacters ||
        hasControlCharacter(trimmed)) {
        throw ReaderVoiceProfileError(ReaderVoiceProfileError::Kind::invalidName);
    }
    return std::string(trimmed);
}

void ReaderVoiceProfilePolicy::validate(const ReaderVoiceProfile& profile) {
    using Kind = ReaderVoiceProfileError::Kind;
    // A profile must already hold its trimmed name: " Calm " trims to "Calm", differs and is
    // refused instead of being corrected here.
    if (validatedName(profile.name) != profile.name) throw ReaderVoiceProfileError(Kind::invalidName);
    const std::string& voice = profile.voiceIdentifier;
    // Unlike the name, the identifier is not compared with a trimmed form.
    if (voice.empty() || !isValidUTF8(voice) || characterCount(voice) > maximumVoiceIdentifierCharacters ||
        hasControlCharacter(voice)) {
        throw ReaderVoiceProfileError(Kind::invalidVoiceIdentifier);
    }
    if (!withinRange(profile.rate, 0.1F, 1.0F) || !withinRange(profile.pitch, 0.5F, 2.0F) ||
        !withinRange(profile.volume, 0.0F, 1.0F)) {
        throw ReaderVoiceProfileError(Kind::invalidPlaybackValues);
    }
}

void ReaderVoiceProfilePolicy::validate(const std::vector<ReaderVoiceProfile>& profiles) {
    std::unordered_set<UUID> identifiers;
    for (const ReaderVoiceProfile& profile : profiles) {
        // Identifiers are checked over the whole list before any profile's own rules, so a
        // repeated identifier is reported even when an earlier profile has a bad name.
        if (!identifiers.insert(profile.id).second) {
            throw ReaderVoiceProfileError(ReaderVoiceProfileError::Kind::duplicateIdentifier);
        }
    }
    std::unordered_set<std::string> names;
    for (const ReaderVoiceProfile& profile : profiles) {
        validate(profile);
        // Names are compared in lower case, so "Calm" and "calm" collide; the profile itself keeps
        // its spelling.
        if (!names.insert(lowercased(profile.name)).second) {
            throw ReaderVoiceProfileError(ReaderVoiceProfileError::Kind::duplicateName);
        }
    }
}

std::vector<std::uint8_t> ReaderVoiceProfileCollection::encoded() const {
    const std::string text = plainText(readerVoiceProfileCollectionFields.encode(*this, JSONForm::plain));
    return {text.begin(), text.end()};
}

ReaderVoiceProfileCollection ReaderVoiceProfileCollection::decoded(const std::vector<std::uint8_t>& data) {
    const Json document = parseJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return readerVoiceProfileCollectionFields.decode(document, {});
}

}  // namespace ploven
