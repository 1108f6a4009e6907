/*
 * Decides whether a contract's optional fields fit its format, and encodes, decodes and hashes
 * contracts through one shared field table.
 */
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"

namespace ploven {

bool PLOVENReasoningOutputContract::validate() const {
    if (version <= 0) return false;
    switch (format) {
        case PLOVENReasoningOutputFormat::unstructured:
            return !openingDelimiter && !closingDelimiter && !runtimeAdapter;
        case PLOVENReasoningOutputFormat::taggedText:
            // The delimiters must differ, because with equal ones the parser could not tell a
            // closing delimiter from a second opening one.
            return openingDelimiter && !openingDelimiter->empty() && closingDelimiter && !closingDelimiter->empty() &&
                   *openingDelimiter != *closingDelimiter && !runtimeAdapter;
        case PLOVENReasoningOutputFormat::structuredChannels:
            // The adapter takes the place of delimiters here: the streaming projector picks its
            // markers from it.
            return !openingDelimiter && !closingDelimiter && runtimeAdapter;
    }
    // Reached only when format holds a value outside the enumerators.
    return false;
}

bool PLOVENReasoningOutputContract::supportsSeparation() const {
    return validate() && format != PLOVENReasoningOutputFormat::unstructured;
}

// Encoding, decoding and hashing all walk this table, while the defaulted equality compares the
// members themselves. A new member has to be listed here as well, or it is neither stored nor
// hashed.
constexpr auto plovenReasoningOutputContractFields = jsonFields(
    jsonField("version", &PLOVENReasoningOutputContract::version),
    jsonField("format", &PLOVENReasoningOutputContract::format),
    jsonField("openingDelimiter", &PLOVENReasoningOutputContract::openingDelimiter),
    jsonField("closingDelimiter", &PLOVENReasoningOutputContract::closingDelimiter),
    jsonField("runtimeAdapter", &PLOVENReasoningOutputContract::runtimeAdapter));

Json PLOVENReasoningOutputContract::toJSON(JSONForm form) const {
    return plovenReasoningOutputContractFields.encode(*this, form);
}

PLOVENReasoningOutputContract PLOVENReasoningOutputContract::fromJSON(const Json& json,
                                                                      const JSONDecodingContext& context) {
    return plovenReasoningOutputContractFields.decode(json, context);
}

void PLOVENReasoningOutputContract::hash(Hasher& hasher) const {
    plovenReasoningOutputContractFields.hash(*this, hasher);
}

}  // namespace ploven
