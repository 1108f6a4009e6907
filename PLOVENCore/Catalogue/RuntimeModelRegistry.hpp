#pragma once

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Catalogue/LocalMemoryEnvelope.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ploven {

// Why an installable record cannot enter the registry; every case but the last names the record.
class RuntimeModelRegistryError : public std::runtime_error {
public:
    enum class Code { missingRevision, missingRuntimeProfile, invalidRuntimeProfile, noInstallableModels };

    static constexpr std::string_view domain = "PLOVENCore.RuntimeModelRegistryError";

    RuntimeModelRegistryError(Code code, std::string id);
    // `noInstallableModels`.
    explicit RuntimeModelRegistryError(Code code);

    Code code() const { return code_; }
    const std::optional<std::string>& id() const { return id_; }

    friend bool operator==(const RuntimeModelRegistryError& a, const RuntimeModelRegistryError& b) {
        return a.code_ == b.code_ && a.id_ == b.id_;
    }

private:
    Code code_;
    std::optional<std::string> id_;
};

template <>
struct EnumNames<RuntimeModelRegistryError::Code> {
    static constexpr std::array<std::string_view, 4> names{"missingRevision", "missingRuntimeProfile",
                                                           "invalidRuntimeProfile", "noInstallableModels"};
};

// The installable models of a validated catalogue and one memory envelope per model, both keyed by
// model id with the same keys. Immutable once built.
class RuntimeModelRegistry {
public:
    // Validates the catalogue again (its error passes unchanged), skips blocked records, and throws
    // `RuntimeModelRegistryError` for the first installable record it cannot admit.
    explicit RuntimeModelRegistry(const CuratedModelCatalogue& catalogue);

    const std::unordered_map<std::string, CuratedModel>& modelsByID() const { return modelsByID_; }
    const std::unordered_map<std::string, LocalMemoryEnvelope>& envelopesByID() const { return envelopesByID_; }

private:
    std::unordered_map<std::string, CuratedModel> modelsByID_;
    std::unordered_map<std::string, LocalMemoryEnvelope> envelopesByID_;
};

}  // namespace ploven
