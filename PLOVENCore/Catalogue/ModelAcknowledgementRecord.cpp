#include "PLOVENCore/Catalogue/ModelAcknowledgementRecord.hpp"

#include <algorithm>
#include <cctype>

namespace ploven {

namespace {

// "YYYY-MM-DDTHH:MM:SSZ" exactly.
bool isWholeSecondUTCText(const std::string& text) {
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool ok = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

Date decodeAcknowledgedAt(const JSONObjectReader& reader) {
    const std::string text = reader.required<std::string>("acknowledgedAt");
    const auto date = isWholeSecondUTCText(text) ? Date::parseISO8601(text) : std::nullopt;
    if (!date) reader.context().key("acknowledgedAt").fail("expected an ISO 8601 date with whole seconds in UTC");
    return *date;
}

}  // namespace

Json ModelAcknowledgementRecord::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .set("id", id)
        .set("modelID", modelID)
        .set("repository", repository)
        .set("revision", revision)
        .set("publisher", publisher)
        .set("licence", licence)
        .set("commercialUse", commercialUse)
        .set("termsDigestAlgorithm", termsDigestAlgorithm)
        .set("termsDigestSHA256", termsDigestSHA256)
        .set("acknowledgementVersion", acknowledgementVersion)
        .set("applicationVersion", applicationVersion)
        .set("applicationBuild", applicationBuild)
        .set("acknowledgedAt", acknowledgedAt.iso8601())
        .set("acceptedTerms", acceptedTerms)
        .set("authorizedNetworkDownload", authorizedNetworkDownload)
        .set("networkHost", networkHost)
        .take();
}

ModelAcknowledgementRecord ModelAcknowledgementRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return ModelAcknowledgementRecord{
        .schemaVersion = reader.required<std::int64_t>("schemaVersion"),
        .id = reader.required<UUID>("id"),
        .modelID = reader.required<std::string>("modelID"),
        .repository = reader.required<std::string>("repository"),
        .revision = reader.required<std::string>("revision"),
        .publisher = reader.required<std::string>("publisher"),
        .licence = reader.required<std::string>("licence"),
        .commercialUse = reader.required<std::string>("commercialUse"),
        .termsDigestAlgorithm = reader.required<std::string>("termsDigestAlgorithm"),
        .termsDigestSHA256 = reader.required<std::string>("termsDigestSHA256"),
        .acknowledgementVersion = reader.required<std::string>("acknowledgementVersion"),
        .applicationVersion = reader.required<std::string>("applicationVersion"),
        .applicationBuild = reader.required<std::string>("applicationBuild"),
        .acknowledgedAt = decodeAcknowledgedAt(reader),
        .acceptedTerms = reader.required<bool>("acceptedTerms"),
        .authorizedNetworkDownload = reader.required<bool>("authorizedNetworkDownload"),
        .networkHost = reader.required<std::string>("networkHost"),
    };
}

void ModelAcknowledgementRecord::hash(Hasher& hasher) const {
    hasher.combine(schemaVersion)
        .combine(id)
        .combine(modelID)
        .combine(repository)
        .combine(revision)
        .combine(publisher)
        .combine(licence)
        .combine(commercialUse)
        .combine(termsDigestAlgorithm)
        .combine(termsDigestSHA256)
        .combine(acknowledgementVersion)
        .combine(applicationVersion)
        .combine(applicationBuild)
        .combine(acknowledgedAt)
        .combine(acceptedTerms)
        .combine(authorizedNetworkDownload)
        .combine(networkHost);
}

}  // namespace ploven
