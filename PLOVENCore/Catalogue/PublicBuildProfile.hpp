#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <string>

namespace ploven {

// "PublicBuildProfile.json": binds the other three configuration files by the SHA-256 of their
// exact bytes and states whether the build may be distributed.
struct PublicBuildProfile {
    std::int64_t schemaVersion = 0;
    std::string profile;
    std::int64_t policyVersion = 0;
    std::string featureCatalogueSHA256;
    std::string modelCatalogueSHA256;
    std::string modelApprovalsSHA256;
    bool distributionAuthorized = false;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PublicBuildProfile fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PublicBuildProfile&, const PublicBuildProfile&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PublicBuildProfile> : ploven::RecordHash<ploven::PublicBuildProfile> {};
