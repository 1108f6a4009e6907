#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <cstdint>
#include <string>

namespace ploven {

// The user's two confirmations before a model download.
struct ModelAcknowledgementConsent {
    bool acceptedTerms = false;
    bool authorizedNetworkDownload = false;

    void hash(Hasher& hasher) const { hasher.combine(acceptedTerms).combine(authorizedNetworkDownload); }
    friend bool operator==(const ModelAcknowledgementConsent&, const ModelAcknowledgementConsent&) = default;
};

// One stored acceptance of a model revision's terms, bound to them by the terms digest.
// Identified by `id`.
struct ModelAcknowledgementRecord {
    std::int64_t schemaVersion = 1;
    UUID id;
    std::string modelID;
    std::string repository;
    std::string revision;
    std::string publisher;
    std::string licence;
    std::string commercialUse;
    std::string termsDigestAlgorithm;
    std::string termsDigestSHA256;
    std::string acknowledgementVersion;
    std::string applicationVersion;
    std::string applicationBuild;
    Date acknowledgedAt;
    bool acceptedTerms = false;
    bool authorizedNetworkDownload = false;
    std::string networkHost;

    // `acknowledgedAt` as ISO 8601 with whole seconds and "Z".
    Json toJSON(JSONForm form = JSONForm::document) const;
    // All seventeen keys with their types; a date in any other form (a fraction, an offset) fails.
    static ModelAcknowledgementRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const ModelAcknowledgementRecord&, const ModelAcknowledgementRecord&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::ModelAcknowledgementConsent> : ploven::RecordHash<ploven::ModelAcknowledgementConsent> {};
template <>
struct std::hash<ploven::ModelAcknowledgementRecord> : ploven::RecordHash<ploven::ModelAcknowledgementRecord> {};
