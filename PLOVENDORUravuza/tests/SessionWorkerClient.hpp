#pragma once

// A service executable started in session-worker mode over a data folder of the test's own, spoken to
// line by line as the application does.

#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"
#include "PLOVENDORUravuza/tests/ServiceProcess.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::serviceTest {

class SessionWorkerClient {
public:
    // Starts `executable` for a new session with `dataRoot` as its data folder and `runtimeFolder` as its
    // runtime folder, and reads its `ready` line.
    SessionWorkerClient(const std::filesystem::path& executable, const std::filesystem::path& dataRoot,
                        const std::filesystem::path& runtimeFolder)
        : process_(std::make_unique<ServiceProcess>(
              std::vector<std::string>{executable.string(), "--ploven-session-worker", session_.uuidString()},
              std::vector<std::string>{"XDG_DATA_HOME=" + dataRoot.string(), "XDG_RUNTIME_DIR=" + runtimeFolder.string()})) {
        if (read().kind != SessionWorkerMessageKind::ready) throw std::runtime_error("the worker is not ready");
    }

    const UUID& session() const { return session_; }
    ServiceProcess& process() { return *process_; }
    // The lines `send` and `readRun` read past.
    std::vector<SessionWorkerMessage>& otherLines() { return otherLines_; }

    SessionWorkerMessage read() {
        const std::optional<std::string> line = process_->readLine(std::chrono::seconds(120));
        if (!line) throw std::runtime_error("no line from the worker: " + process_->readAllErrors());
        return SessionWorkerMessage::fromJSON(parseJSON(*line));
    }
    // Writes `value` of this session on a line of its own; returns the line's identifier.
    UUID write(RuntimeCommand value, bool streamsEvents = false) {
        if (!value.sessionID) value.sessionID = session_;
        const UUID lineID = UUID::random();
        process_->write(plainText(SessionWorkerRequest{lineID, value, streamsEvents}.toJSON()) + "\n");
        return lineID;
    }
    // The event that answers `lineID` and the `finished` after it.
    RuntimeEvent answerTo(const UUID& lineID) {
        std::optional<RuntimeEvent> event;
        while (true) {
            const SessionWorkerMessage message = read();
            if (message.requestID != lineID) {
                otherLines_.push_back(message);
                continue;
            }
            if (message.kind == SessionWorkerMessageKind::finished) break;
            if (message.event) event = *message.event;
        }
        if (!event) throw std::runtime_error("no event");
        return *event;
    }
    RuntimeEvent send(const RuntimeCommand& value) { return answerTo(write(value)); }
    // Reads the streamed run of `lineID` to its `finished`; `onEvent` sees each event as it comes.
    std::vector<RuntimeEvent> readRun(const UUID& lineID, const std::function<void(const RuntimeEvent&)>& onEvent = {}) {
        std::vector<RuntimeEvent> events;
        while (true) {
            const SessionWorkerMessage message = read();
            if (message.requestID != lineID) {
                otherLines_.push_back(message);
                continue;
            }
            if (message.kind != SessionWorkerMessageKind::event) {
                if (message.kind != SessionWorkerMessageKind::finished) {
                    throw std::runtime_error("the run ended with " + message.message.value_or("no message"));
                }
                return events;
            }
            events.push_back(*message.event);
            if (onEvent) onEvent(events.back());
        }
    }

private:
    UUID session_ = UUID::random();
    std::unique_ptr<ServiceProcess> process_;
    std::vector<SessionWorkerMessage> otherLines_;
};

}  // namespace ploven::serviceTest
