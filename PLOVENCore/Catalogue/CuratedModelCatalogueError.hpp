#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// The first broken rule of a curated catalogue. The record cases carry the offending record's id
// as stored; `what()` is the generic description, `reason()` the broken rule for the log.
class CuratedModelCatalogueError : public std::runtime_error {
public:
    enum class Code {
        invalidInstallableRecord,
        invalidBlockedRecord,
        invalidTermsLinks,
        invalidMemoryRecommendation,
        invalidInformationSummary,
        invalidUpstreamFootprintEstimate,
        invalidInputModalities,
        invalidTokenCapabilities,
        invalidReasoningOutputContract,
        unsupportedSchema,
        invalidExclusiveCatalogue,
    };

    static constexpr std::string_view domain = "PLOVENCore.CuratedModelCatalogueError";

    // A record case with its record id.
    CuratedModelCatalogueError(Code code, std::string id);
    // `unsupportedSchema` or `invalidExclusiveCatalogue`.
    explicit CuratedModelCatalogueError(Code code);

    Code code() const { return code_; }
    const std::optional<std::string>& id() const { return id_; }
    // Which record broke which rule, in words ("the record CM-X-1B-4B has terms links that ...").
    std::string reason() const;

    friend bool operator==(const CuratedModelCatalogueError& a, const CuratedModelCatalogueError& b) {
        return a.code_ == b.code_ && a.id_ == b.id_;
    }

private:
    Code code_;
    std::optional<std::string> id_;
};

template <>
struct EnumNames<CuratedModelCatalogueError::Code> {
    static constexpr std::array<std::string_view, 11> names{"invalidInstallableRecord",
                                                            "invalidBlockedRecord",
                                                            "invalidTermsLinks",
                                                            "invalidMemoryRecommendation",
                                                            "invalidInformationSummary",
                                                            "invalidUpstreamFootprintEstimate",
                                                            "invalidInputModalities",
                                                            "invalidTokenCapabilities",
                                                            "invalidReasoningOutputContract",
                                                            "unsupportedSchema",
                                                            "invalidExclusiveCatalogue"};
};

}  // namespace ploven
