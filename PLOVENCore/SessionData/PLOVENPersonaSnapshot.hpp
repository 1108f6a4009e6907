#pragma once

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// The persona instructions of one request, bound to the curated model revision they name. The
// builders are deterministic: the request pipeline rebuilds the expected persona and requires it
// to equal the stored one, so equal inputs must give byte-identical instructions.
struct PLOVENPersonaSnapshot {
    // Stored in request snapshots: never change once data has been written.
    static constexpr std::string_view plovenProfileID = "ploven-companion";
    static constexpr std::string_view sessionPersonalisationProfileID = "ploven-session-personalisation";
    static constexpr std::int64_t plovenProfileVersion = 1;
    static constexpr std::int64_t sessionPersonalisationProfileVersion = 2;
    static constexpr std::int64_t legacySessionPersonalisationProfileVersion = 1;
    static constexpr std::size_t maximumInstructionBytes = 4096;

    std::string profileID;
    std::int64_t profileVersion = 0;
    std::string instructions;
    std::string modelID;
    std::string modelRevision;
    std::string modelDisplayName;
    std::string modelRepository;
    // The normalised name the instructions address the user by.
    std::optional<std::string> userFriendlyName;

    // Each gives no value for a model without a pinned revision.
    static std::optional<PLOVENPersonaSnapshot> ploven(const CuratedModel& model,
                                                       const std::optional<std::string>& userFriendlyName);
    static std::optional<PLOVENPersonaSnapshot> personalisedSession(const CuratedModel& model,
                                                                    const std::optional<std::string>& userFriendlyName);
    // Also no value when no name remains after normalisation.
    static std::optional<PLOVENPersonaSnapshot> legacyPersonalisedSession(
        const CuratedModel& model, const std::optional<std::string>& userFriendlyName);
    static std::optional<PLOVENPersonaSnapshot> forRequest(const CuratedModel& model, bool isCompanion,
                                                           const std::optional<std::string>& userFriendlyName);

    // The same persona rebuilt for another model; a companion persona is never carried over.
    std::optional<PLOVENPersonaSnapshot> reboundSession(const CuratedModel& model) const;
    // The stored form's own rules; comparing the instructions with a rebuilt text is the caller's.
    bool isValid(std::string_view modelID, std::string_view revision) const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENPersonaSnapshot fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENPersonaSnapshot&, const PLOVENPersonaSnapshot&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENPersonaSnapshot> : ploven::RecordHash<ploven::PLOVENPersonaSnapshot> {};
