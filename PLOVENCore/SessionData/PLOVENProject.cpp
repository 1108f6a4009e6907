/*
 * Encodes, decodes and hashes a project through one constant field table. The table must grow with
 * the struct, because the defaulted equality compares members whether or not they are listed here.
 */
#include "PLOVENCore/SessionData/PLOVENProject.hpp"

namespace ploven {

constexpr auto plovenProjectFields = jsonFields(
    jsonField("id", &PLOVENProject::id),
    jsonField("name", &PLOVENProject::name),
    jsonField("createdAt", &PLOVENProject::createdAt),
    jsonField("updatedAt", &PLOVENProject::updatedAt));

void PLOVENProject::hash(Hasher& hasher) const { plovenProjectFields.hash(*this, hasher); }

Json PLOVENProject::toJSON(JSONForm form) const {
    return plovenProjectFields.encode(*this, form);
}

PLOVENProject PLOVENProject::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenProjectFields.decode(json, context);
}

}  // namespace ploven
