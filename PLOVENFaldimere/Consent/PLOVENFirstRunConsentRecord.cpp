#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentRecord.hpp"

#include <algorithm>
#include <cctype>

namespace ploven {

namespace {

// "YYYY-MM-DDTHH:MM:SSZ": the one form the file writes (no fraction, no other zone).
bool isWholeSecondsUTC(std::string_view text) {
    constexpr std::string_view pattern = "0000-00-00T00:00:00Z";
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == '0' ? !digit : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

Json PLOVENFirstRunConsentRecord::AcceptedDocument::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("id", id).set("sha256", sha256).set("version", version).take();
}

PLOVENFirstRunConsentRecord::AcceptedDocument PLOVENFirstRunConsentRecord::AcceptedDocument::fromJSON(
    const Json& value, const JSONDecodingContext& context) {
    const JSONObjectReader reader(value, context);
    return {.id = reader.required<std::string>("id"),
            .version = reader.required<std::string>("version"),
            .sha256 = reader.required<std::string>("sha256")};
}

bool PLOVENFirstRunConsentRecord::satisfies(const std::vector<PLOVENConsentDocument>& documents,
                                            std::int64_t minimumAgeYears) const {
    if (schemaVersion != currentSchemaVersion || confirmedMinimumAgeYears < minimumAgeYears) {
        return false;
    }
    return std::all_of(documents.begin(), documents.end(), [&](const PLOVENConsentDocument& document) {
        return std::any_of(acceptedDocuments.begin(), acceptedDocuments.end(), [&](const AcceptedDocument& accepted) {
            return accepted.id == document.id && accepted.version == document.version && accepted.sha256 == document.sha256;
        });
    });
}

Json PLOVENFirstRunConsentRecord::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("acceptedAtUTC", acceptedAtUTC.iso8601())
        .set("acceptedDocuments", acceptedDocuments)
        .set("applicationBuild", applicationBuild)
        .set("applicationVersion", applicationVersion)
        .set("confirmedMinimumAgeYears", confirmedMinimumAgeYears)
        .set("schemaVersion", schemaVersion)
        .take();
}

PLOVENFirstRunConsentRecord PLOVENFirstRunConsentRecord::fromJSON(const Json& value, const JSONDecodingContext& context) {
    const JSONObjectReader reader(value, context);
    const std::string acceptedAt = reader.required<std::string>("acceptedAtUTC");
    const auto date = isWholeSecondsUTC(acceptedAt) ? Date::parseISO8601(acceptedAt) : std::nullopt;
    if (!date) {
        context.key("acceptedAtUTC").fail("expected an ISO-8601 time in UTC to whole seconds");
    }
    return {.schemaVersion = reader.required<std::int64_t>("schemaVersion"),
            .acceptedDocuments = reader.required<std::vector<AcceptedDocument>>("acceptedDocuments"),
            .confirmedMinimumAgeYears = reader.required<std::int64_t>("confirmedMinimumAgeYears"),
            .acceptedAtUTC = *date,
            .applicationVersion = reader.required<std::string>("applicationVersion"),
            .applicationBuild = reader.required<std::string>("applicationBuild")};
}

std::string PLOVENFirstRunConsentRecord::fileText() const {
    return documentText(toJSON(JSONForm::document));
}

PLOVENFirstRunConsentRecord PLOVENFirstRunConsentRecord::fromFileText(std::string_view text) {
    return fromJSON(parseJSON(text), {.path = "", .form = JSONForm::document});
}

}  // namespace ploven
