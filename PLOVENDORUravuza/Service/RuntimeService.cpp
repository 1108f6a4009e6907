/*
 * Decodes client commands, runs them on a bounded task executor and answers through reply
 * callbacks. The constructor builds the engine, admission scheduler, memory manager and pressure
 * responder from the configuration folder; make() then connects the pressure source. send() and
 * stream() decode on the calling thread and queue the real work, while cancel() and giveBack()
 * clear a request out of the parts that may hold it. Queued work holds a shared pointer to the
 * service, so the service outlives its tasks.
 */
#include "PLOVENDORUravuza/Service/RuntimeService.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/MemoryAdmission/PLOVENRequestFingerprint.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENDORUravuza/Service/RuntimeEventEmitter.hpp"

#include <unistd.h>

#include <functional>
#include <new>
#include <system_error>
#include <utility>

namespace ploven {

namespace {

namespace fs = std::filesystem;

// Configuration failures are logged at fault level.
std::shared_ptr<spdlog::logger> registryLog() { return logger(serviceLogSubsystem, "RuntimeRegistry"); }

// A missing or undecodable catalogue yields no registry instead of an exception, so the service
// still starts. The error_code overload keeps a failed file check from throwing; such a failure
// counts as missing.
std::optional<RuntimeModelRegistry> loadRuntimeRegistry(const fs::path& folder) {
    const fs::path catalogue = folder / PublicBuildConfigurationLoader::modelCatalogueFileName;
    std::error_code error;
    if (!fs::is_regular_file(catalogue, error)) {
        registryLog()->critical("CuratedModels.json is missing; model loading is disabled.");
        return std::nullopt;
    }
    try {
        return RuntimeModelRegistry(CuratedModelCatalogueLoader::decode(catalogueFiles::readWholeFile(catalogue)));
    } catch (const std::exception& failure) {
        registryLog()->critical("CuratedModels.json is invalid; model loading is disabled: {}", failure.what());
        return std::nullopt;
    }
}

// The same loader as the application's: the four files are read once and cross-checked by digest.
std::optional<RuntimeFeatureAuthorizer> loadRuntimeAuthorizer(const fs::path& folder) {
    try {
        PublicBuildConfiguration configuration = PublicBuildConfigurationLoader::load(folder);
        // The resolver is moved out of the local configuration, which is not used again.
        return RuntimeFeatureAuthorizer{std::move(configuration.featureResolver), {"mlx"}};
    } catch (const PublicBuildConfigurationError& failure) {
        if (failure.code() == PublicBuildConfigurationError::Code::missing) {
            registryLog()->critical(
                "Feature policy resources are missing; Local tensor library operations are disabled.");
        } else {
            registryLog()->critical("Feature policy is invalid; Local tensor library operations are disabled: {}",
                                    failure.underlyingDescription());
        }
    } catch (const std::exception& failure) {
        registryLog()->critical("Feature policy is invalid; Local tensor library operations are disabled: {}",
                                failure.what());
    }
    return std::nullopt;
}

// Failures of parsing, conversion and validation all end in the one catch, which stores the
// exception in `error` for the caller's reply. `error` is written only when the result is empty.
std::optional<RuntimeCommand> decodeCommand(const Bytes& commandData, std::exception_ptr& error) {
    try {
        // Read in place: a copy of the text would take as much memory again.
        const std::string_view text(reinterpret_cast<const char*>(commandData.data()), commandData.size());
        RuntimeCommand command = RuntimeCommand::fromJSON(parsePeerJSON(text, RuntimeCommand::inputLimits).value());
        command.validate();
        return command;
    } catch (...) {
        error = std::current_exception();
        return std::nullopt;
    }
}

// False when the executor refuses the work or there is no memory to hold it; the caller, which
// has handed its reply to the work, answers the refusal.
template <class Work>
bool submitTask(ServiceTaskExecutor& tasks, Work&& work) {
    try {
        // Wrapping the work in std::function may allocate, so the conversion sits inside the try
        // together with the submission.
        return tasks.submit(std::function<void()>(std::forward<Work>(work)));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

// Answers 0 when the system reports either figure as unknown. Both are widened before multiplying,
// so the product is not limited by the width of long: 4194304 pages of 4096 bytes give
// 17179869184.
std::uint64_t RuntimeServiceEnvironment::physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// Creates the service under a shared_ptr, which shared_from_this() in the command methods depends
// on. Pressure delivery starts last, when the responder and all it uses exist.
std::shared_ptr<RuntimeService> RuntimeService::make(RuntimeServiceEnvironment environment) {
    std::shared_ptr<RuntimeService> service(new RuntimeService(environment));
    service->pressureSource_ = environment.pressureSource ? std::move(environment.pressureSource)
                                                          : std::make_unique<PSIMemoryPressureSource>();
    MemoryPressureResponder* responder = service->pressureResponder_.get();
    // The handler holds a plain pointer, so the source has to stop delivering before the responder
    // is destroyed.
    service->pressureSource_->resume([responder](MemoryPressureEvent event) { responder->deliver(event); });
    return service;
}

RuntimeService::RuntimeService(RuntimeServiceEnvironment& environment)
    : eventDeliveryDeadline_(environment.eventDeliveryDeadline),
      tasks_(environment.maximumTaskThreads, environment.maximumWaitingTasks) {
    std::optional<RuntimeModelRegistry> registry = loadRuntimeRegistry(environment.configurationFolder);
    hasRegistry_ = registry.has_value();
    // Null tells the engine factory that there is no registry. Otherwise the pointer refers to a
    // local that ends with this constructor.
    engine_ = environment.makeEngine(registry ? &*registry : nullptr);
    if (registry) {
        approvedEnvelopes_ = registry->envelopesByID();
        for (const auto& [id, model] : registry->modelsByID()) {
            // A profile without an allowance gets the default, while a model without a profile
            // gets no entry at all. A lookup in this map must therefore allow for a missing model.
            if (model.runtimeProfile) {
                transientAllowancesByModelID_[model.id] =
                    model.runtimeProfile->transientRequestAllowanceBytes.value_or(defaultTransientAllowanceBytes);
            }
            if (model.reasoningOutputContract) reasoningContractsByModelID_[model.id] = *model.reasoningOutputContract;
        }
    }
    runtimeAuthorizer_ = loadRuntimeAuthorizer(environment.configurationFolder);
    memoryManager_ = std::make_shared<LocalMemorySafetyManager>(environment.machineMemoryBytes,
                                                                initialConfiguredMaxBytes, protectedSystemReserveBytes,
                                                                LocalMemoryPressure::normal);
    requestScheduler_ = std::make_shared<LocalRequestAdmissionScheduler>(memoryManager_, schedulerReservedHeadroomBytes);
    // Built after the scheduler, engine and memory manager, because its thread starts at once and
    // works on all three.
    pressureResponder_ = std::make_unique<MemoryPressureResponder>(requestScheduler_, engine_, memoryManager_);
}

RuntimeService::~RuntimeService() = default;

void RuntimeService::finishCommandsBeforeExit() {
    shutdownBeforeExit(tasks_, exitDeadline, *logger(serviceLogSubsystem, "RuntimeService"));
}

// One shared-service connection's face of the service.
class RuntimeService::ClientConnection final : public PLOVENRuntimeXPCProtocol {
public:
    ClientConnection(std::shared_ptr<RuntimeService> service, ClientID client)
        : service_(std::move(service)), client_(client) {}

    void send(Bytes commandData, SendReply reply) override {
        service_->send(std::move(commandData), std::move(reply), client_);
    }
    // The client number is not passed on: streams and cancels are handled by request ID alone.
    void stream(Bytes commandData, std::shared_ptr<PLOVENRuntimeEventSink> eventSink, StreamReply reply) override {
        service_->stream(std::move(commandData), std::move(eventSink), std::move(reply));
    }
    void cancel(UUID requestID, CancelReply reply) override { service_->cancel(requestID, std::move(reply)); }

private:
    const std::shared_ptr<RuntimeService> service_;
    const ClientID client_;
};

// Opens a client number and hands out three things tied to it: the protocol object, a callback for
// the connection's end and a query whether requests are still prepared. Each holds the service
// alive for as long as the connection keeps it.
RuntimeXPCConnectionExport RuntimeService::acceptConnection() {
    const ClientID client = clientRequests_.open();
    return {std::make_shared<ClientConnection>(shared_from_this(), client),
            [self = shared_from_this(), client] { self->clientEnded(client); },
            [self = shared_from_this(), client] { return self->clientRequests_.holds(client); }};
}

// close() empties the client's record before any request is given back, so a repeated call finds
// nothing to release.
void RuntimeService::clientEnded(ClientID client) {
    for (const UUID& requestID : clientRequests_.close(client)) giveBack(requestID);
}

// Releases a prepared request that no stream has taken: its place in the scheduler, its reasoning
// settings and its prepared input in the engine. A scheduler exception is logged and the other two
// are still released.
void RuntimeService::giveBack(const UUID& requestID) {
    if (streams_.holds(requestID)) return;  // its closing releases it
    try {
        requestScheduler_->cancel(requestID);
    } catch (...) {
        // A queue re-evaluation that fails leaves the next request for the next trigger.
        logIgnoredFailure(*logger(serviceLogSubsystem, "RequestAdmission"), "Giving back a request", spdlog::level::warn);
    }
    reasoningRequestRegistry_.remove(requestID);
    engine_->discardPreparedFlashInput(requestID);
}

// Without a connection there is no client to hold the request against, so execute() receives an
// empty client.
void RuntimeService::send(Bytes commandData, SendReply reply) { send(std::move(commandData), std::move(reply), std::nullopt); }

// Answers decoding failures and negotiation on the calling thread; other kinds go through
// execute() on a task thread. The reply carries either data or an exception.
void RuntimeService::send(Bytes commandData, SendReply reply, std::optional<ClientID> client) {
    std::exception_ptr error;
    std::optional<RuntimeCommand> command = decodeCommand(commandData, error);
    if (!command) {
        reply(std::nullopt, error);
        return;
    }
    // Answered without the executor, so a client can negotiate even when the service has no room
    // for more work.
    if (command->kind == RuntimeCommandKind::negotiate) {
        RuntimeEvent event;
        event.protocolVersion = RuntimeContract::protocolVersion;
        event.requestID = command->requestID;
        event.kind = RuntimeEventKind::negotiated;
        try {
            reply(bytesFromText(plainText(event.toJSON())), nullptr);
        } catch (const JSONEncodingError&) {
            reply(std::nullopt, std::current_exception());
        }
        return;
    }
    // Shared between the task and this call: a refused task has already taken its captures, yet
    // the refusal below still needs the reply.
    auto box = std::make_shared<SendReply>(std::move(reply));
    const bool started = submitTask(tasks_, [self = shared_from_this(), command = std::move(*command), box, client] {
        const RuntimeEvent event = self->execute(command, client);
        std::optional<Bytes> data;
        std::exception_ptr failure;
        try {
            data = bytesFromText(plainText(event.toJSON()));
        } catch (...) {
            // An event that cannot be encoded becomes the reply's error instead of escaping into
            // the executor.
            failure = std::current_exception();
        }
        (*box)(std::move(data), failure);
    });
    if (!started) (*box)(std::nullopt, std::make_exception_ptr(ServiceTaskExecutor::Refusal()));
}


// Tries every holder, since a request may be measuring, queued, generating or waiting on its sink
// when the cancel comes. The reply is true if at least one of them had it: found only in the
// scheduler, false || true || false || false gives true.
void RuntimeService::cancel(UUID requestID, CancelReply reply) {
    auto work = [self = shared_from_this(), requestID, reply = std::move(reply)] {
        const bool measuring = self->engine_->measuringFlashAttachments().cancel(requestID);
        self->reasoningRequestRegistry_.remove(requestID);
        bool scheduled = false;
        try {
            scheduled = self->requestScheduler_->cancel(requestID);
        } catch (...) {
            // The request's other holders are still cancelled.
            logIgnoredFailure(*logger(serviceLogSubsystem, "RequestAdmission"), "Cancelling a scheduled request", spdlog::level::warn);
        }
        const bool generating = self->engine_->cancelGeneration(requestID);
        // A generation waiting on its sink would not see the engine's stop until the sink answered.
        const bool streaming = self->streams_.cancel(requestID);
        // Dropped from the client's record as well, so the end of the connection does not give the
        // request back a second time.
        self->clientRequests_.forget(requestID);
        reply(measuring || scheduled || generating || streaming);
    };
    // A cancel is what frees a busy service: when no thread can take it, the caller's runs it.
    auto box = std::make_shared<decltype(work)>(std::move(work));
    if (!submitTask(tasks_, [box] { (*box)(); })) (*box)();
}

// Refuses bad commands before any event is sent; only an accepted one gets an emitter and a task.
// The reply comes once, with the exception pointer that runGeneration() returns or with the
// refusal.
void RuntimeService::stream(Bytes commandData, std::shared_ptr<PLOVENRuntimeEventSink> eventSink, StreamReply reply) {
    std::exception_ptr error;
    std::optional<RuntimeCommand> command = decodeCommand(commandData, error);
    if (!command) {
        reply(error);
        return;
    }
    // The optionals are tested before maxTokens is read, so the order matters. A request for
    // exactly runtimeOutputCapTokens is still accepted.
    const bool acceptable = command->kind == RuntimeCommandKind::generate && command->prompt && command->maxTokens &&
                            command->sessionID && *command->maxTokens <= runtimeOutputCapTokens;
    if (!acceptable) {
        reply(std::make_exception_ptr(RuntimeContractError(RuntimeContractError::Code::invalidCommand)));
        return;
    }
    auto emitter =
        std::make_shared<RuntimeEventEmitter>(std::move(eventSink), command->requestID, eventDeliveryDeadline_);
    // Evaluated before queueing and passed along: a closed gate does not refuse here but is left
    // to runGeneration().
    const bool featureEnabled = passesFeatureGate(RuntimeCommandKind::generate);
    auto box = std::make_shared<StreamReply>(std::move(reply));
    const bool started = submitTask(tasks_, [self = shared_from_this(), command = std::move(*command), emitter,
                                             featureEnabled, box] {
        const std::exception_ptr failure = self->runGeneration(command, emitter, featureEnabled);
        (*box)(failure);
    });
    if (!started) (*box)(std::make_exception_ptr(ServiceTaskExecutor::Refusal()));
}

std::string RuntimeService::payloadFingerprint(const RuntimeCommand& command, const std::string& prompt) {
    // Static so that the reference below can bind to an empty list without copying the command's
    // media.
    static const std::vector<RuntimeMediaReference> noMedia;
    const std::vector<RuntimeMediaReference>& media = command.media ? *command.media : noMedia;
    // Models matching this policy are fingerprinted with the zuvozEvor field included; for the
    // rest that field has no effect on the digest.
    if (PLOVENQwen4Policy::matches(command.modelID, command.revision)) {
        return RuntimeZuvozEvorRequest::payloadFingerprint(prompt, media, command.zuvozEvor, command.instructions);
    }
    return PLOVENRequestFingerprint::transmittedPayloadSHA256(prompt, media, command.instructions);
}

// Closed by default: without an authorizer, or without a resolution for this kind, the answer is
// false.
bool RuntimeService::passesFeatureGate(RuntimeCommandKind kind) const {
    if (!runtimeAuthorizer_) return false;
    const std::optional<FeatureResolution> resolution = runtimeAuthorizer_->resolution(kind);
    return resolution && resolution->isEnabled;
}

}  // namespace ploven
