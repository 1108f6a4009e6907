#pragma once

// A service over the scripted model host and a build configuration of the test's own, with
// blocking helpers for its three calls.

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEventSequenceValidator.hpp"
#include "PLOVENDORUravuza/Service/RuntimeService.hpp"
#include "PLOVENDORUravuza/tests/FakeMLXRuntimeEngine.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestConfiguration.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ploven::serviceTest {

// What the service logs under "MemoryAdmission" while the object lives.
class MemoryLog {
public:
    MemoryLog()
        : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)),
          logger_(logger(serviceLogSubsystem, "MemoryAdmission")) {
        logger_->sinks().push_back(sink_);
    }
    ~MemoryLog() { std::erase(logger_->sinks(), sink_); }
    MemoryLog(const MemoryLog&) = delete;
    MemoryLog& operator=(const MemoryLog&) = delete;
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

// Pressure events delivered when the test says so.
class ScriptedPressureSource final : public MemoryPressureSource {
public:
    void resume(Handler handler) override { handler_ = std::move(handler); }
    void deliver(MemoryPressureEvent event) const { handler_(event); }

private:
    Handler handler_;
};

struct SendAnswer {
    std::optional<RuntimeEvent> event;
    std::exception_ptr error;
};

// Answers every event with the next of `answers` (true once they run out) and keeps the events.
class RecordingSink final : public PLOVENRuntimeEventSink {
public:
    explicit RecordingSink(std::vector<bool> answers = {}) : answers_(std::move(answers)) {}

    void receive(Bytes eventData, std::function<void(bool)> reply) override {
        bool answer = true;
        {
            const std::lock_guard lock(mutex_);
            events_.push_back(RuntimeEvent::fromJSON(parseJSON(textFromBytes(eventData))));
            if (events_.size() <= answers_.size()) answer = answers_[events_.size() - 1];
        }
        reply(answer);
    }
    std::vector<RuntimeEvent> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<bool> answers_;
    std::vector<RuntimeEvent> events_;
};

struct StreamAnswer {
    std::vector<RuntimeEvent> events;
    std::exception_ptr error;
};

inline RuntimeCommand command(RuntimeCommandKind kind, UUID requestID = UUID::random()) {
    RuntimeCommand value;
    value.protocolVersion = RuntimeContract::protocolVersion;
    value.requestID = requestID;
    value.kind = kind;
    return value;
}

inline RuntimeCommand loadCommand(const std::string& revisionText = revision) {
    RuntimeCommand value = command(RuntimeCommandKind::load);
    value.modelID = modelID;
    value.revision = revisionText;
    return value;
}

inline RuntimeCommand preflightCommand(const UUID& requestID, const UUID& sessionID,
                                       const std::string& prompt = "say three words", std::int64_t maxTokens = 16) {
    RuntimeCommand value = command(RuntimeCommandKind::preflight, requestID);
    value.sessionID = sessionID;
    value.modelID = modelID;
    value.revision = revision;
    value.prompt = prompt;
    value.maxTokens = maxTokens;
    return value;
}

inline RuntimeCommand generateCommand(const UUID& requestID, const UUID& sessionID,
                                      const std::string& prompt = "say three words", std::int64_t maxTokens = 16) {
    RuntimeCommand value = preflightCommand(requestID, sessionID, prompt, maxTokens);
    value.kind = RuntimeCommandKind::generate;
    return value;
}

inline Bytes encoded(const RuntimeCommand& value) { return bytesFromText(plainText(value.toJSON())); }

// The JSON text of an object with `count` keys of no meaning added at its end ("x0", "x1", ...).
inline std::string withExtraKeys(std::string objectText, int count) {
    objectText.pop_back();  // its closing brace
    for (int i = 0; i < count; ++i) objectText += ",\"x" + std::to_string(i) + "\":0";
    return objectText + "}";
}

// The object with one more member: an array of `count` copies of `element` (by default a small
// number, a document whose values take many times its bytes).
inline std::string withLargeArray(std::string objectText, std::size_t count, std::string_view element = "7") {
    objectText.pop_back();  // its closing brace
    objectText += ",\"values\":[";
    objectText.reserve(objectText.size() + (element.size() + 1) * count + 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) objectText += ',';
        objectText += element;
    }
    return objectText + "]}";
}

// A text that crowds a command with values of no meaning, and the megabytes of address space to leave
// the process that reads it, from less than the text to more than its values take.
struct CrowdedCommand {
    const char* name;
    std::string text;
    std::vector<std::uint64_t> megabytesLeft;

    std::string trace(std::uint64_t megabytes) const {
        return std::string(name) + " with " + std::to_string(megabytes) + " MB left";
    }
};

// `objectText` crowded in each of the ways that take memory: the first beyond the values a command may
// hold, the others within, each under the frame and line caps.
inline std::vector<CrowdedCommand> crowdedCommands(const std::string& objectText) {
    const std::string longString = '"' + std::string(240, 's') + '"';
    return {
        {"15 million numbers", withLargeArray(objectText, 15'000'000), {60, 1536}},
        {"262,000 strings of 240 bytes", withLargeArray(objectText, 262'000, longString), {40, 60, 100, 150, 250, 400}},
        {"40,000 strings of 240 bytes", withLargeArray(objectText, 40'000, longString), {40, 60, 100}},
        {"262,000 numbers", withLargeArray(objectText, 262'000), {40, 100}},
        {"1,000 arrays nested 250 deep",
         withLargeArray(objectText, 1'000, std::string(250, '[') + std::string(250, ']')),
         {40, 60, 100}},
    };
}

// Address-space limits say nothing under the sanitizers, which reserve terabytes up front. The test
// code itself may be built without them while the service executables are not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(PLOVEN_SERVICE_SANITIZED)
inline constexpr bool addressSpaceCanBeLimited = false;
#else
inline constexpr bool addressSpaceCanBeLimited = true;
#endif

class ServiceHarness {
public:
    explicit ServiceHarness(bool featureEnabled = true, std::vector<CuratedModel> models = {testModel()},
                            std::uint64_t machineMemoryBytes = std::uint64_t{64} << 30,
                            std::chrono::milliseconds eventDeliveryDeadline = std::chrono::seconds(30)) {
        writeBuildConfiguration(folder_.path(), std::move(models), featureEnabled);
        auto pressure = std::make_unique<ScriptedPressureSource>();
        pressure_ = pressure.get();
        RuntimeServiceEnvironment environment;
        environment.configurationFolder = folder_.path();
        environment.machineMemoryBytes = machineMemoryBytes;
        environment.pressureSource = std::move(pressure);
        environment.eventDeliveryDeadline = eventDeliveryDeadline;
        environment.makeEngine = [this](const RuntimeModelRegistry* registry) {
            engine_ = std::make_shared<FakeMLXRuntimeEngine>(registry);
            return engine_;
        };
        service_ = RuntimeService::make(std::move(environment));
    }

    RuntimeService& service() { return *service_; }
    const std::shared_ptr<RuntimeService>& sharedService() const { return service_; }
    FakeMLXRuntimeEngine& engine() { return *engine_; }
    const LocalMemorySafetyManager& memoryManager() const { return service_->memoryManager(); }
    const ScriptedPressureSource& pressure() const { return *pressure_; }

    SendAnswer sendBytes(Bytes data) {
        std::promise<SendAnswer> answer;
        service_->send(std::move(data), [&answer](std::optional<Bytes> eventData, std::exception_ptr error) {
            SendAnswer value{std::nullopt, error};
            if (eventData) value.event = RuntimeEvent::fromJSON(parseJSON(textFromBytes(*eventData)));
            answer.set_value(std::move(value));
        });
        return answer.get_future().get();
    }
    RuntimeEvent send(const RuntimeCommand& value) {
        SendAnswer answer = sendBytes(encoded(value));
        if (answer.error) std::rethrow_exception(answer.error);
        return *answer.event;
    }
    StreamAnswer stream(const RuntimeCommand& value, std::vector<bool> answers = {}) {
        auto sink = std::make_shared<RecordingSink>(std::move(answers));
        std::promise<std::exception_ptr> replied;
        service_->stream(encoded(value), sink, [&replied](std::exception_ptr error) { replied.set_value(error); });
        std::exception_ptr error = replied.get_future().get();
        return {sink->events(), error};
    }
    bool cancel(const UUID& requestID) {
        std::promise<bool> answer;
        service_->cancel(requestID, [&answer](bool value) { answer.set_value(value); });
        return answer.get_future().get();
    }
    // Loads the model and prepares one request for generation.
    void prepare(const UUID& requestID, const UUID& sessionID, const std::string& prompt = "say three words",
                 std::int64_t maxTokens = 16) {
        if (send(loadCommand()).kind != RuntimeEventKind::ready) throw std::runtime_error("load failed");
        if (send(preflightCommand(requestID, sessionID, prompt, maxTokens)).kind != RuntimeEventKind::preflighted) {
            throw std::runtime_error("preflight failed");
        }
    }

private:
    TemporaryFolder folder_;
    ScriptedPressureSource* pressure_ = nullptr;
    std::shared_ptr<FakeMLXRuntimeEngine> engine_;
    std::shared_ptr<RuntimeService> service_;
};

// Every event of a run passes the receiver's check, and the run ends.
inline void expectValidRun(const UUID& requestID, const std::vector<RuntimeEvent>& events) {
    RuntimeEventSequenceValidator validator(requestID);
    for (const RuntimeEvent& event : events) validator.accept(event);
    validator.requireTerminalState();
}

}  // namespace ploven::serviceTest
