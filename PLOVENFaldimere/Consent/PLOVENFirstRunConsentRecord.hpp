#pragma once

// The lasting proof that the user accepted the required legal documents and confirmed the minimum
// age, as stored in "FirstRunConsent.json": one pretty-printed JSON object with sorted keys.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENFaldimere/Consent/PLOVENConsentDocument.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct PLOVENFirstRunConsentRecord {
    // Copied from the policy's document, not computed from the packaged file.
    struct AcceptedDocument {
        std::string id;
        std::string version;
        std::string sha256;

        Json toJSON(JSONForm form) const;
        static AcceptedDocument fromJSON(const Json& value, const JSONDecodingContext& context);
        friend bool operator==(const AcceptedDocument&, const AcceptedDocument&) = default;
    };

    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<AcceptedDocument> acceptedDocuments;
    std::int64_t confirmedMinimumAgeYears = 0;
    // Whole seconds: the file keeps no fraction.
    Date acceptedAtUTC;
    std::string applicationVersion;
    std::string applicationBuild;

    // Schema 1, a confirmed age of at least `minimumAgeYears`, and for every document an accepted entry
    // with the same id, version and digest (in any order; other entries are ignored).
    bool satisfies(const std::vector<PLOVENConsentDocument>& documents, std::int64_t minimumAgeYears) const;

    // The file's text, and its reading: every key required with its type, "acceptedAtUTC" as
    // "YYYY-MM-DDTHH:MM:SSZ". Throws JSONDecodingError.
    std::string fileText() const;
    static PLOVENFirstRunConsentRecord fromFileText(std::string_view text);

    Json toJSON(JSONForm form) const;
    static PLOVENFirstRunConsentRecord fromJSON(const Json& value, const JSONDecodingContext& context);
    friend bool operator==(const PLOVENFirstRunConsentRecord&, const PLOVENFirstRunConsentRecord&) = default;
};

}  // namespace ploven
