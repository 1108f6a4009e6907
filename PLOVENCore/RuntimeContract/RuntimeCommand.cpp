/*
 * Checks a runtime command against the protocol's rules and converts it to and from JSON. validate
 * takes the version first, then the optional payloads, then the media, and last kindRulesHold,
 * which decides by kind which fields must be there. The first rule that fails ends the check by
 * throwing, so this order decides which error code the caller sees. Encoding, decoding and hashing
 * share one field table and do not call validate, so that call has to be made separately.
 */
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <unordered_set>

namespace ploven {

namespace {

using ContractCode = RuntimeContractError::Code;

using contractError::require;

bool isHexRevision(const std::string& revision) {
    if (revision.size() != 40) return false;
    for (const char c : revision) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The revision must be 40 hex digits in either case, and a modelID that is present but empty
// fails.
bool hasFullIdentity(const RuntimeCommand& command) {
    return command.modelID && !command.modelID->empty() && command.revision && isHexRevision(*command.revision);
}

// Both or neither: a modelID without a revision fails, and so does a malformed pair.
bool hasOptionalIdentity(const RuntimeCommand& command) {
    return (!command.modelID && !command.revision) || hasFullIdentity(command);
}

bool carriesPrompt(const RuntimeCommand& command) { return command.prompt && !isBlank(*command.prompt); }

bool takesRequestPayload(RuntimeCommandKind kind) {
    return kind == RuntimeCommandKind::preflight || kind == RuntimeCommandKind::generate;
}

// Fields a case does not name have no say in its result. Only preflight and generate leave out
// mediaEmpty, so they are the kinds that may carry media.
bool kindRulesHold(const RuntimeCommand& command, bool mediaEmpty) {
    switch (command.kind) {
        case RuntimeCommandKind::negotiate:
        case RuntimeCommandKind::queueStatus:
        case RuntimeCommandKind::cancel: return mediaEmpty;
        case RuntimeCommandKind::load: return mediaEmpty && hasFullIdentity(command);
        case RuntimeCommandKind::modelLoadStatus:
            return RuntimeZuvozEvorRequest::supports(command.modelID, command.revision) && mediaEmpty &&
                   hasFullIdentity(command);
        // A token count of 0 passes here, while generate needs 1 to 262144.
        case RuntimeCommandKind::preflight:
            return command.sessionID && carriesPrompt(command) && command.maxTokens && *command.maxTokens >= 0 &&
                   hasOptionalIdentity(command);
        case RuntimeCommandKind::invalidateSessionQueue: return mediaEmpty && command.sessionID.has_value();
        case RuntimeCommandKind::generate:
            return command.sessionID && carriesPrompt(command) && command.maxTokens && *command.maxTokens >= 1 &&
                   *command.maxTokens <= RuntimeCommand::largestGenerationTokenLimit && hasOptionalIdentity(command);
        case RuntimeCommandKind::unload:
        case RuntimeCommandKind::configureFallback: return mediaEmpty && hasOptionalIdentity(command);
        case RuntimeCommandKind::configureMemory:
            return mediaEmpty && command.configuredMemoryBytes &&
                   *command.configuredMemoryBytes >= RuntimeCommand::smallestConfiguredMemoryBytes;
        // Presence is all that counts here, so 0 bytes passes, as a false keepInMemory does in the
        // next case.
        case RuntimeCommandKind::configureExternalMemoryHeadroom:
            return mediaEmpty && command.externalMemoryHeadroomBytes.has_value();
        case RuntimeCommandKind::configureModelRetention:
            return mediaEmpty && hasFullIdentity(command) && command.keepInMemory.has_value();
    }
    // Reached only by a kind value outside the enumeration, since every enumerator has a case
    // above; a new kind added without a case would be refused.
    return false;
}

}  // namespace

void RuntimeCommand::validate() const {
    // Comes first so that a peer of another version gets incompatibleProtocol and not a complaint
    // about some field.
    require(protocolVersion == RuntimeContract::protocolVersion, ContractCode::incompatibleProtocol);

    if (instructions) {
        require(takesRequestPayload(kind), ContractCode::invalidCommand);
        require(!isBlank(*instructions), ContractCode::invalidCommand);
        // The limit is in bytes, not characters, so 4096 two-byte characters just fit.
        require(instructions->size() <= maximumInstructionsBytes, ContractCode::invalidCommand);
        require(instructions->find('\0') == std::string::npos, ContractCode::invalidCommand);
    }

    if (zuvozEvor) {
        require(takesRequestPayload(kind), ContractCode::invalidCommand);
        require(zuvozEvor->isQwen4(), ContractCode::invalidCommand);
        require(RuntimeZuvozEvorRequest::supports(modelID, revision), ContractCode::invalidCommand);
        zuvozEvor->validate();
    }

    if (reasoning) {
        require(takesRequestPayload(kind), ContractCode::invalidCommand);
        // The version goes with the switch: enabled needs one of at least 1, disabled must not
        // carry one.
        if (reasoning->enabled) {
            require(reasoning->contractVersion && *reasoning->contractVersion >= 1, ContractCode::invalidCommand);
        } else {
            require(!reasoning->contractVersion, ContractCode::invalidCommand);
        }
    }

    // An absent list and an empty one are treated alike; the static empty vector gives the
    // reference something to bind to without copying the media.
    static const std::vector<RuntimeMediaReference> noMedia;
    const std::vector<RuntimeMediaReference>& references = media ? *media : noMedia;
    std::unordered_set<UUID> attachmentIDs;
    for (const RuntimeMediaReference& reference : references) {
        // insert reports false for an id already in the set, so the second reference to one
        // attachment fails.
        require(attachmentIDs.insert(reference.attachmentID).second, ContractCode::invalidMediaReference);
    }
    bool carriesPDF = false;
    for (const RuntimeMediaReference& reference : references) {
        require(reference.validate(), ContractCode::invalidMediaReference);
        carriesPDF = carriesPDF || reference.kind == PLOVENMediaKind::pdf;
    }
    if (carriesPDF) require(RuntimeZuvozEvorRequest::supports(modelID, revision), ContractCode::invalidMediaReference);

    // Comes last, so a load with a malformed media reference reports invalidMediaReference, and
    // one with a well-formed reference reports invalidCommand.
    require(kindRulesHold(*this, references.empty()), ContractCode::invalidCommand);
}

constexpr auto runtimeCommandFields = jsonFields(
    jsonField("protocolVersion", &RuntimeCommand::protocolVersion),
    jsonField("requestID", &RuntimeCommand::requestID),
    jsonField("kind", &RuntimeCommand::kind),
    jsonField("sessionID", &RuntimeCommand::sessionID),
    jsonField("modelID", &RuntimeCommand::modelID),
    jsonField("revision", &RuntimeCommand::revision),
    jsonField("prompt", &RuntimeCommand::prompt),
    jsonField("maxTokens", &RuntimeCommand::maxTokens),
    jsonField("configuredMemoryBytes", &RuntimeCommand::configuredMemoryBytes),
    jsonField("externalMemoryHeadroomBytes", &RuntimeCommand::externalMemoryHeadroomBytes),
    jsonField("keepInMemory", &RuntimeCommand::keepInMemory),
    jsonField("media", &RuntimeCommand::media),
    jsonField("reasoning", &RuntimeCommand::reasoning),
    jsonField("instructions", &RuntimeCommand::instructions),
    jsonField("zuvozEvor", &RuntimeCommand::zuvozEvor));

Json RuntimeCommand::toJSON(JSONForm form) const {
    return runtimeCommandFields.encode(*this, form);
}

RuntimeCommand RuntimeCommand::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return runtimeCommandFields.decode(value, context);
}

void RuntimeCommand::hash(Hasher& hasher) const { runtimeCommandFields.hash(*this, hasher); }

}  // namespace ploven
