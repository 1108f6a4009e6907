#pragma once

// A scriptable runtime for the workspace model's tests. Every operation is recorded in `calls`, in
// order, as one line (its name and its arguments, e.g. "load CM-A r1"), then answered by its handler
// when one is set, else by the default noted beside it. A handler may suspend (await a OneShotReply
// the test settles) and may throw; it must stay set while a call it answers is suspended.
// Generations are fed by the test: each streamGeneration keeps its arguments and the producer side
// of its stream in `generations`. Main thread, like the real clients.

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeServing.hpp"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven::runtimeTesting {

class FakeRuntimeServing final : public RuntimeServing {
public:
    template <typename... Arguments>
    using Handler = std::function<QCoro::Task<RuntimeEvent>(Arguments...)>;

    struct Generation {
        RuntimeGenerationArguments arguments;
        EventStream<RuntimeEvent>::Continuation continuation;
    };

    // An answer of the current protocol.
    static RuntimeEvent answer(RuntimeEventKind kind, std::optional<std::string> message = std::nullopt) {
        RuntimeEvent event;
        event.protocolVersion = RuntimeContract::protocolVersion;
        event.kind = kind;
        event.message = std::move(message);
        return event;
    }
    // A handler that answers `event` at once, whatever the arguments.
    template <typename... Arguments>
    static Handler<Arguments...> answering(RuntimeEvent event) {
        return [event](Arguments...) -> QCoro::Task<RuntimeEvent> { co_return RuntimeEvent(event); };
    }

    std::vector<std::string> calls;
    std::vector<Generation> generations;

    Handler<> onNegotiate;                                                // negotiated
    Handler<const std::string&, const std::string&> onLoad;               // ready
    std::function<QCoro::Task<RuntimePreflightOutcome>(const UUID&)> onQueueStatus;  // admitted, default budget
    std::function<QCoro::Task<std::int64_t>(const UUID&)> onInvalidateQueuedRequests;  // 0
    Handler<const std::string&, const std::string&> onUnload;             // unloaded
    std::function<QCoro::Task<bool>(const UUID&)> onCancel;               // true
    Handler<std::uint64_t> onConfigureMemory;                             // memoryConfigured
    Handler<std::uint64_t> onConfigureExternalMemoryHeadroom;             // memoryConfigured, the bytes as text
    Handler<const std::optional<std::string>&, const std::optional<std::string>&> onConfigureFallback;  // fallbackConfigured
    Handler<const std::string&, const std::string&, bool> onConfigureModelRetention;  // modelRetentionConfigured
    std::function<std::optional<RuntimeWorkerMemorySample>()> onWorkerMemorySample;  // none
    Handler<> onReconnect;                                                // negotiated
    std::function<bool()> onTerminateWorker;                              // true
    std::function<QCoro::Task<bool>()> onTerminateWorkerAndWait;          // true
    std::function<QCoro::Task<RuntimePreflightOutcome>(const RuntimeGenerationArguments&)> onPreflight;  // admitted
    // Runs before the stream is made; may throw as the real clients do for bad arguments.
    std::function<void(const RuntimeGenerationArguments&)> onStreamGeneration;

    // Confirms each fallback choice with its model id, or "none", as the shared service does.
    void confirmFallbackChoices() {
        onConfigureFallback = [](const std::optional<std::string>& modelID,
                                 const std::optional<std::string>&) -> QCoro::Task<RuntimeEvent> {
            RuntimeEvent event = answer(RuntimeEventKind::fallbackConfigured);
            event.text = modelID.value_or("none");
            co_return event;
        };
    }

    // How many recorded calls begin with `prefix`.
    std::size_t count(std::string_view prefix) const {
        return static_cast<std::size_t>(
            std::ranges::count_if(calls, [&](const std::string& call) { return call.starts_with(prefix); }));
    }

    QCoro::Task<RuntimeEvent> negotiate() override {
        return respond("negotiate", onNegotiate, answer(RuntimeEventKind::negotiated));
    }
    QCoro::Task<RuntimeEvent> load(std::string modelID, std::string revision) override {
        return respond("load " + modelID + " " + revision, onLoad, answer(RuntimeEventKind::ready), modelID, revision);
    }
    QCoro::Task<RuntimePreflightOutcome> queueStatus(UUID requestID) override {
        return respond("queueStatus " + requestID.uuidString(), onQueueStatus, RuntimePreflightOutcome::admitted({}),
                       requestID);
    }
    QCoro::Task<std::int64_t> invalidateQueuedRequests(UUID sessionID) override {
        return respond("invalidateQueuedRequests " + sessionID.uuidString(), onInvalidateQueuedRequests, std::int64_t{0},
                       sessionID);
    }
    QCoro::Task<RuntimeEvent> unload(std::string modelID, std::string revision) override {
        return respond("unload " + modelID + " " + revision, onUnload, answer(RuntimeEventKind::unloaded), modelID,
                       revision);
    }
    QCoro::Task<bool> cancel(UUID requestID) override {
        return respond("cancel " + requestID.uuidString(), onCancel, true, requestID);
    }
    QCoro::Task<RuntimeEvent> configureMemory(std::uint64_t bytes) override {
        return respond("configureMemory " + std::to_string(bytes), onConfigureMemory,
                       answer(RuntimeEventKind::memoryConfigured), bytes);
    }
    QCoro::Task<RuntimeEvent> configureExternalMemoryHeadroom(std::uint64_t bytes) override {
        RuntimeEvent configured = answer(RuntimeEventKind::memoryConfigured);
        configured.text = std::to_string(bytes);
        return respond("configureExternalMemoryHeadroom " + std::to_string(bytes), onConfigureExternalMemoryHeadroom,
                       std::move(configured), bytes);
    }
    QCoro::Task<RuntimeEvent> configureFallback(std::optional<std::string> modelID,
                                                std::optional<std::string> revision) override {
        return respond("configureFallback " + modelID.value_or("none") + " " + revision.value_or("none"),
                       onConfigureFallback, answer(RuntimeEventKind::fallbackConfigured), modelID, revision);
    }
    QCoro::Task<RuntimeEvent> configureModelRetention(std::string modelID, std::string revision,
                                                      bool keepInMemory) override {
        return respond("configureModelRetention " + modelID + " " + revision + (keepInMemory ? " true" : " false"),
                       onConfigureModelRetention, answer(RuntimeEventKind::modelRetentionConfigured), modelID,
                       revision, keepInMemory);
    }
    std::optional<RuntimeWorkerMemorySample> workerMemorySample() override {
        calls.push_back("workerMemorySample");
        return onWorkerMemorySample ? onWorkerMemorySample() : std::nullopt;
    }
    QCoro::Task<RuntimeEvent> reconnect() override {
        return respond("reconnect", onReconnect, answer(RuntimeEventKind::negotiated));
    }
    bool terminateWorker() override {
        calls.push_back("terminateWorker");
        return onTerminateWorker ? onTerminateWorker() : true;
    }
    QCoro::Task<bool> terminateWorkerAndWait() override {
        return respond("terminateWorkerAndWait", onTerminateWorkerAndWait, true);
    }
    QCoro::Task<RuntimePreflightOutcome> preflight(RuntimeGenerationArguments arguments) override {
        return respond("preflight " + arguments.requestID.uuidString(), onPreflight,
                       RuntimePreflightOutcome::admitted({}), arguments);
    }
    EventStream<RuntimeEvent> streamGeneration(RuntimeGenerationArguments arguments) override {
        calls.push_back("streamGeneration " + arguments.requestID.uuidString());
        if (onStreamGeneration) onStreamGeneration(arguments);
        auto [stream, continuation] = EventStream<RuntimeEvent>::make();
        generations.push_back({std::move(arguments), std::move(continuation)});
        return std::move(stream);
    }

private:
    // Records the call, then answers through the handler when it is set, else with `otherwise`.
    template <typename Result, typename Respond, typename... Arguments>
    QCoro::Task<Result> respond(std::string call, const Respond& handler, Result otherwise, Arguments... arguments) {
        calls.push_back(std::move(call));
        if (!handler) co_return otherwise;
        auto reply = handler(arguments...);
        co_return co_await reply;
    }
};

}  // namespace ploven::runtimeTesting
