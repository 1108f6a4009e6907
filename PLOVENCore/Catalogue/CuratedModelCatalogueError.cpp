/*
 * Builds the error and words its reason. The constructors fix the generic `what()` text from the
 * domain and the code's number, while `reason()` composes the detailed text on demand from the
 * stored code and id.
 */
#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

namespace ploven {

// The base class is built before `code_`, so the message uses the parameter. It is given the
// enumerator's position (`invalidInstallableRecord` is 0, `unsupportedSchema` is 9), so reordering
// `Code` changes the number passed.
CuratedModelCatalogueError::CuratedModelCatalogueError(Code code, std::string id)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code),
      id_(std::move(id)) {}

// Leaves `id_` empty, which also makes the error unequal to one with the same code and an id.
CuratedModelCatalogueError::CuratedModelCatalogueError(Code code)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code) {}

std::string CuratedModelCatalogueError::reason() const {
    // The fallback covers a record code thrown through the constructor without an id.
    const std::string record = "the record " + id_.value_or("(no id)");
    switch (code_) {
        case Code::invalidInstallableRecord:
            // This code has two sources in `validateRecord`, the pinned policy and the eligibility
            // check, so the id picks the wording. An empty `id_` compares unequal and gets the
            // general text.
            if (id_ == PLOVENQwen4Policy::modelID) {
                return record + " is the pinned hybrid model, whose record must match this build's pinned revision and "
                                "file list";
            }
            return record + " is not installable: it lacks a complete pinned revision and file list, or its "
                            "eligibility does not fit it";
        case Code::invalidBlockedRecord:
            return record + " is blocked but carries a revision or files that are not a complete manifest";
        case Code::invalidTermsLinks:
            return record + " has terms links that are empty, repeated, unlabelled or not https";
        case Code::invalidMemoryRecommendation:
            return record + " has a memory recommendation that does not follow from its runtime profile";
        case Code::invalidInformationSummary:
            return record + " has a blank architecture or recommendation summary";
        case Code::invalidUpstreamFootprintEstimate:
            return record + " has an upstream footprint estimate that is not positive or gives no basis";
        case Code::invalidInputModalities:
            return record + " has input modalities that are empty, repeated or without text";
        case Code::invalidTokenCapabilities:
            return record + " has a context window or output-token limit out of range";
        case Code::invalidReasoningOutputContract:
            return record + " has an invalid reasoning output contract";
        // The last two codes concern the whole catalogue, so their texts leave `record` out.
        case Code::unsupportedSchema:
            return "the catalogue's schema version is not 1";
        case Code::invalidExclusiveCatalogue:
            return "the catalogue holds no record, or a record id that is blank, repeated or not a safe file name";
    }
    // A value outside the named codes falls back to the generic description.
    return what();
}

}  // namespace ploven
