#include "PLOVENFaldimere/Runtime/RuntimeGenerationArguments.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"

namespace ploven {

RuntimeGenerationArguments RuntimeGenerationArguments::forRequest(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID,
                                                                  std::int64_t maxTokens,
                                                                  const std::optional<RuntimeReasoningRequest>& reasoning) {
    RuntimeGenerationArguments arguments;
    arguments.modelID = snapshot.modelID;
    arguments.revision = snapshot.modelRevision;
    arguments.prompt = snapshot.transmittedText;
    arguments.media = snapshot.mediaReferences.value_or(std::vector<RuntimeMediaReference>{});
    arguments.maxTokens = maxTokens;
    arguments.requestID = snapshot.requestID;
    arguments.sessionID = sessionID;
    arguments.reasoning = reasoning;
    if (snapshot.persona) arguments.instructions = snapshot.persona->instructions;
    arguments.zuvozEvor = snapshot.qwen4Configuration;
    return arguments;
}

RuntimeCommand RuntimeGenerationArguments::command(RuntimeCommandKind kind) const {
    RuntimeCommand command;
    command.protocolVersion = RuntimeContract::protocolVersion;
    command.requestID = requestID;
    command.kind = kind;
    command.sessionID = sessionID;
    command.modelID = modelID;
    command.revision = revision;
    command.prompt = prompt;
    command.maxTokens = maxTokens;
    if (!media.empty()) command.media = media;
    command.reasoning = reasoning;
    command.instructions = instructions;
    command.zuvozEvor = zuvozEvor;
    return command;
}

}  // namespace ploven
