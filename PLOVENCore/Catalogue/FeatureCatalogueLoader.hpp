#pragma once

#include "PLOVENCore/Catalogue/FeatureCatalogue.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// The feature catalogue's structure, key sets or JSON types differ from the format.
class FeatureCatalogueLoadError : public std::runtime_error {
public:
    enum class Code { invalidShape };

    static constexpr std::string_view domain = "PLOVENCore.FeatureCatalogueLoadError";

    explicit FeatureCatalogueLoadError(Code code = Code::invalidShape);
    Code code() const { return code_; }

    friend bool operator==(const FeatureCatalogueLoadError& a, const FeatureCatalogueLoadError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

// Reads "PublicFeatureCatalogue.json" strictly: shape first (exact key sets and JSON types), typed
// decoding second, `validate()` third.
class FeatureCatalogueLoader {
public:
    FeatureCatalogueLoader() = delete;

    static const std::set<std::string>& rootKeys();
    static const std::set<std::string>& recordKeys();

    // Throws the parser's `JSONDecodingError` for text that is not JSON,
    // `FeatureCatalogueLoadError` for a shape fault, the typed decoder's `JSONDecodingError`, or a
    // `FeaturePolicyError`.
    static FeatureCatalogue decodeStrictly(std::string_view bytes);
};

}  // namespace ploven
