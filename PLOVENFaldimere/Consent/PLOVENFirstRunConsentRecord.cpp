/*
 * Turns the first-run consent record into JSON text and back, and decides whether a record still
 * covers a given set of documents and a minimum age. Two field tables drive both directions, so a
 * key added to a table is both written and read. Reading goes from text to parsed JSON to the
 * record table, which decodes the acceptance time through its own strict coder. The check against
 * the policy works on the record in memory alone.
 */
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentRecord.hpp"

#include <algorithm>
#include <cctype>

namespace ploven {

namespace {

// "YYYY-MM-DDTHH:MM:SSZ": the one form the file writes (no fraction, no other zone).
bool isWholeSecondsUTC(std::string_view text) {
    constexpr std::string_view pattern = "0000-00-00T00:00:00Z";
    // The length is compared first so that the loop can index the text by pattern position. A time
    // with the fraction .5 has 22 characters against 20 and ends here.
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        // A 0 in the pattern stands for one digit; other characters must match exactly. Only the
        // shape is tested, so month 13 passes here and is left to the date parser.
        if (pattern[i] == '0' ? !digit : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// The acceptance time as that text in every form.
struct WholeSecondsUTCCoder {
    static Json encode(const Date& date, JSONForm) { return date.iso8601(); }
    static Date decode(const Json& value, const JSONDecodingContext& context) {
        const std::string text = JSONCoder<std::string>::decode(value, context);
        // The shape is tested before parsing, so an offset in place of Z is refused whatever the
        // parser would accept. Either failure leaves the date empty and shares one message.
        const auto date = isWholeSecondsUTC(text) ? Date::parseISO8601(text) : std::nullopt;
        if (!date) {
            context.fail("expected an ISO-8601 time in UTC to whole seconds");
        }
        return *date;
    }
};

using AcceptedDocument = PLOVENFirstRunConsentRecord::AcceptedDocument;

constexpr auto acceptedDocumentFields =
    jsonFields(jsonField("id", &AcceptedDocument::id), jsonField("sha256", &AcceptedDocument::sha256),
               jsonField("version", &AcceptedDocument::version));

// Keys in code-point order, as the file has them.
constexpr auto consentRecordFields =
    jsonFields(jsonCodedField<WholeSecondsUTCCoder>("acceptedAtUTC", &PLOVENFirstRunConsentRecord::acceptedAtUTC),
               jsonField("acceptedDocuments", &PLOVENFirstRunConsentRecord::acceptedDocuments),
               jsonField("applicationBuild", &PLOVENFirstRunConsentRecord::applicationBuild),
               jsonField("applicationVersion", &PLOVENFirstRunConsentRecord::applicationVersion),
               jsonField("confirmedMinimumAgeYears", &PLOVENFirstRunConsentRecord::confirmedMinimumAgeYears),
               jsonField("schemaVersion", &PLOVENFirstRunConsentRecord::schemaVersion));

}  // namespace

Json AcceptedDocument::toJSON(JSONForm form) const { return acceptedDocumentFields.encode(*this, form); }

AcceptedDocument AcceptedDocument::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return acceptedDocumentFields.decode(value, context);
}

bool PLOVENFirstRunConsentRecord::satisfies(const std::vector<PLOVENConsentDocument>& documents,
                                            std::int64_t minimumAgeYears) const {
    if (schemaVersion != currentSchemaVersion || confirmedMinimumAgeYears < minimumAgeYears) {
        return false;
    }
    // With no documents asked for this is true, so schema and age alone decide. An entry accepted
    // at version 1.2 does not cover the same id at 1.3, even with an equal digest.
    return std::all_of(documents.begin(), documents.end(), [&](const PLOVENConsentDocument& document) {
        return std::any_of(acceptedDocuments.begin(), acceptedDocuments.end(), [&](const AcceptedDocument& accepted) {
            return accepted.id == document.id && accepted.version == document.version && accepted.sha256 == document.sha256;
        });
    });
}

Json PLOVENFirstRunConsentRecord::toJSON(JSONForm form) const { return consentRecordFields.encode(*this, form); }

PLOVENFirstRunConsentRecord PLOVENFirstRunConsentRecord::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return consentRecordFields.decode(value, context);
}

std::string PLOVENFirstRunConsentRecord::fileText() const {
    return documentText(toJSON(JSONForm::document));
}

PLOVENFirstRunConsentRecord PLOVENFirstRunConsentRecord::fromFileText(std::string_view text) {
    return fromJSON(parseJSON(text), {.path = "", .form = JSONForm::document});
}

}  // namespace ploven
