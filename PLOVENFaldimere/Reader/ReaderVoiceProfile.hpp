#pragma once

// Named snapshots of the reader's voice, rate, pitch and volume, their stored document and the rules
// every stored list keeps.

#include "PLOVENCore/Foundation/UUID.hpp"

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct ReaderVoiceProfile {
    UUID id;
    // Trimmed, 1 to 80 characters; unique among the stored profiles whatever the letter case.
    std::string name;
    std::string voiceIdentifier;
    float rate = 0.5F;
    float pitch = 1.0F;
    float volume = 1.0F;

    friend bool operator==(const ReaderVoiceProfile&, const ReaderVoiceProfile&) = default;

    // The object form, also used by the settings backup, in sorted keys: "id", "name", "pitch", "rate",
    // "voiceIdentifier", "volume". Decoding throws JSONDecodingError naming the bad key.
    Json toJSON(JSONForm form = JSONForm::plain) const;
    static ReaderVoiceProfile fromJSON(const Json& json, const JSONDecodingContext& context = {});
};

class ReaderVoiceProfileError : public std::runtime_error {
public:
    enum class Kind {
        invalidName,
        duplicateName,
        invalidVoiceIdentifier,
        invalidPlaybackValues,
        duplicateIdentifier,
        profileNotFound,
        profileChanged,
        replacementVoiceUnavailable,
    };

    explicit ReaderVoiceProfileError(Kind kind);
    Kind kind() const { return kind_; }
    static std::string_view description(Kind kind);

private:
    Kind kind_;
};

// Stateless: also used by the settings backup, from any thread.
struct ReaderVoiceProfilePolicy {
    static constexpr std::size_t maximumNameCharacters = 80;
    static constexpr std::size_t maximumVoiceIdentifierCharacters = 512;

    // The trimmed name; throws invalidName.
    static std::string validatedName(std::string_view name);
    // Throws the first rule the profile breaks.
    static void validate(const ReaderVoiceProfile& profile);
    // Throws the first rule the list breaks, unique identifiers and names included.
    static void validate(const std::vector<ReaderVoiceProfile>& profiles);
};

// The document stored under "reader.voiceProfiles.v1": {"profiles":[...],"schemaVersion":1}, sorted
// keys, no added white space.
struct ReaderVoiceProfileCollection {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<ReaderVoiceProfile> profiles;

    std::vector<std::uint8_t> encoded() const;
    // Throws JSONDecodingError for a document that is not one (unreadable JSON, missing or mistyped
    // keys); the version is the caller's to check.
    static ReaderVoiceProfileCollection decoded(const std::vector<std::uint8_t>& data);
};

}  // namespace ploven
