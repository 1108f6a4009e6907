#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <string>

namespace ploven {

// A project, shown as a notebook; sessions and folders refer to it by `id`. `id` and `createdAt`
// are fixed once made. Whether its references are consistent is the application's and the store's
// concern.
struct PLOVENProject {
    UUID id;
    std::string name;
    Date createdAt;
    Date updatedAt;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENProject fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENProject&, const PLOVENProject&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENProject> : ploven::RecordHash<ploven::PLOVENProject> {};
