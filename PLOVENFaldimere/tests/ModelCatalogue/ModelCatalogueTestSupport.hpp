#pragma once

// The catalogue's tests read their texts in US English and build curated models of given shapes.

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENCore/tests/LocaleTestSupport.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven::catalogueViewTesting {

using USEnglishTest = ploven::testing::USEnglishLocaleTest;

// An installable model whose runtime profile needs `requiredGiB` (derived Local budget: that plus the
// 2 GiB transient allowance, at least 4).
inline CuratedModel modelNeeding(const std::string& id, std::uint64_t requiredGiB) {
    CuratedModel model = catalogueTest::installableModel(id);
    model.runtimeProfile->requiredBytes = requiredGiB * catalogueTest::gib;
    return model;
}

}  // namespace ploven::catalogueViewTesting
