#pragma once

// The application's companion character and the local model it converses with, as far as the
// workspace model's companion conversations use them.

#include "PLOVENCore/SessionData/PLOVENCompanionCharacter.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

enum class CompanionCharacter { ploven };

constexpr std::string_view displayName(CompanionCharacter) { return "PLOVEN"; }
// The character's name in stored keys and values.
constexpr std::string_view rawValue(CompanionCharacter) { return "ploven"; }

// The application's character of one stored on a session.
constexpr CompanionCharacter companionCharacter(PLOVENCompanionCharacter) { return CompanionCharacter::ploven; }
constexpr PLOVENCompanionCharacter storedCompanionCharacter(CompanionCharacter) { return PLOVENCompanionCharacter::ploven; }

// A curated local model by its catalogue id and exact pinned revision, held as chosen.
struct CompanionModelChoice {
    std::string id;
    std::string revision;

    // Not blank, at most 512 UTF-8 bytes, and no control or format character anywhere.
    static bool validIdentifier(std::string_view text);
    bool isValid() const { return validIdentifier(id) && validIdentifier(revision); }

    // {"local":{"id":…,"revision":…}}, compact, "id" before "revision".
    std::string json() const;
    // The strings exactly as stored, also when they are not valid identifiers; absent when the text
    // is not that object form, with the reason in `error` when one is asked for.
    static std::optional<CompanionModelChoice> fromJSON(std::string_view text, std::string* error = nullptr);

    friend bool operator==(const CompanionModelChoice&, const CompanionModelChoice&) = default;
};

// One entry of the companion's model menu; its choice is its identity.
struct CompanionModelOption {
    // Where the model runs; "Local" is its one stored name.
    enum class Kind { local };

    CompanionModelChoice choice;
    std::string title;
    Kind kind = Kind::local;

    const CompanionModelChoice& id() const { return choice; }
    static constexpr std::string_view rawValue(Kind) { return "Local"; }
    static std::optional<Kind> kindFromRawValue(std::string_view raw) {
        return raw == "Local" ? std::optional<Kind>(Kind::local) : std::nullopt;
    }

    friend bool operator==(const CompanionModelOption&, const CompanionModelOption&) = default;
};

}  // namespace ploven
