/*
 * Hashes the same three fields that equality compares, so equal projections hash alike.
 */
#include "PLOVENCore/OutputFormats/PLOVENReasoningProjection.hpp"

namespace ploven {

void PLOVENReasoningProjection::hash(Hasher& hasher) const {
    hasher.combine(segments).combine(isReliablySeparated).combine(notice);
}

}  // namespace ploven
