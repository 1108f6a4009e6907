/*
 * Converts an acknowledgement record to JSON and back through one table that pairs each key with a
 * member. Encoding, decoding and hashing all run over that table, so a member added to the struct
 * but not to the table would be neither stored nor hashed. The acknowledgement time has a coder of
 * its own, which checks the shape of the text before parsing it.
 */
#include "PLOVENCore/Catalogue/ModelAcknowledgementRecord.hpp"

#include <algorithm>
#include <cctype>

namespace ploven {

namespace {

// "YYYY-MM-DDTHH:MM:SSZ" exactly.
bool isWholeSecondUTCText(const std::string& text) {
    // A 'd' takes one decimal digit, any other character stands for itself. An offset "+00:00" in
    // place of the "Z" gives 25 characters instead of 20, so the length test alone refuses it.
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // isdigit is undefined for negative values, which bytes above 0x7F become where char is
        // signed; hence the cast.
        const bool ok = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

// The time of the acknowledgement, always as ISO 8601 text with whole seconds in UTC.
struct AcknowledgedAtCoder {
    static Json encode(const Date& value, JSONForm) { return value.iso8601(); }
    static Date decode(const Json& value, const JSONDecodingContext& context) {
        const std::string text = JSONCoder<std::string>::decode(value, context);
        // The pattern looks at digits, not at their values, so a month of 99 passes it and is left
        // to the parser. Either way an empty optional leads to the one failure below.
        const auto date = isWholeSecondUTCText(text) ? Date::parseISO8601(text) : std::nullopt;
        if (!date) context.fail("expected an ISO 8601 date with whole seconds in UTC");
        return *date;
    }
};

}  // namespace

// The key strings are the stored format. Renaming a member changes nothing on disk, but changing a
// key makes existing records undecodable.
constexpr auto modelAcknowledgementRecordFields = jsonFields(
    jsonField("schemaVersion", &ModelAcknowledgementRecord::schemaVersion),
    jsonField("id", &ModelAcknowledgementRecord::id),
    jsonField("modelID", &ModelAcknowledgementRecord::modelID),
    jsonField("repository", &ModelAcknowledgementRecord::repository),
    jsonField("revision", &ModelAcknowledgementRecord::revision),
    jsonField("publisher", &ModelAcknowledgementRecord::publisher),
    jsonField("licence", &ModelAcknowledgementRecord::licence),
    jsonField("commercialUse", &ModelAcknowledgementRecord::commercialUse),
    jsonField("termsDigestAlgorithm", &ModelAcknowledgementRecord::termsDigestAlgorithm),
    jsonField("termsDigestSHA256", &ModelAcknowledgementRecord::termsDigestSHA256),
    jsonField("acknowledgementVersion", &ModelAcknowledgementRecord::acknowledgementVersion),
    jsonField("applicationVersion", &ModelAcknowledgementRecord::applicationVersion),
    jsonField("applicationBuild", &ModelAcknowledgementRecord::applicationBuild),
    jsonCodedField<AcknowledgedAtCoder>("acknowledgedAt", &ModelAcknowledgementRecord::acknowledgedAt),
    jsonField("acceptedTerms", &ModelAcknowledgementRecord::acceptedTerms),
    jsonField("authorizedNetworkDownload", &ModelAcknowledgementRecord::authorizedNetworkDownload),
    jsonField("networkHost", &ModelAcknowledgementRecord::networkHost));

Json ModelAcknowledgementRecord::toJSON(JSONForm form) const { return modelAcknowledgementRecordFields.encode(*this, form); }

ModelAcknowledgementRecord ModelAcknowledgementRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return modelAcknowledgementRecordFields.decode(json, context);
}

void ModelAcknowledgementRecord::hash(Hasher& hasher) const { modelAcknowledgementRecordFields.hash(*this, hasher); }

}  // namespace ploven
