// A stand-in for the shared service that the runtime client's tests start through the client's own
// launch path, for the edges the real service never shows. It serves the runtime interface on the
// socket it is given and writes what it saw (cancellations, its sink's answers) to a record file.
//
//   ScriptedRuntimeService SOCKET RECORD [--silent-negotiation]
//
// The command picks the behaviour:
//   negotiate            answered `negotiated`, or never with --silent-negotiation
//   load "ready"         answered `ready`
//   load "empty"         answered with neither an event nor an error
//   load "disconnect"    every connection is ended; the process stays until killed
//   generate, by prompt  "complete": two tokens and `completed`; "unfinished": one token, no
//                        terminal event; "skipping": sequence 0, then 2; "afterEnd": `completed`,
//                        then a token; "endless": a token every 10 ms until cancelled;
//                        "exit": one token, then the process ends
//   cancel               answered true, recorded

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCListener.hpp"
#include "PLOVENFaldimere/tests/Runtime/RuntimeEventTestSupport.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace ploven::scriptedRuntimeService {

namespace {

using runtimeEventTesting::encoded;
using runtimeEventTesting::event;

std::atomic<bool> stopRequested{false};

class ScriptedService final : public PLOVENRuntimeXPCProtocol {
public:
    ScriptedService(std::string recordPath, bool silentNegotiation)
        : recordPath_(std::move(recordPath)), silentNegotiation_(silentNegotiation) {}

    std::function<void()> disconnectEveryone;

    void send(Bytes commandData, SendReply reply) override {
        const RuntimeCommand command = RuntimeCommand::fromJSON(parseJSON(textFromBytes(commandData)));
        if (command.kind == RuntimeCommandKind::negotiate) {
            if (silentNegotiation_) {
                const std::lock_guard lock(mutex_);
                unanswered_.push_back(std::move(reply));  // held, never answered
                return;
            }
            reply(encoded(event(command.requestID, 0, RuntimeEventKind::negotiated)), nullptr);
            return;
        }
        const std::string model = command.modelID.value_or("");
        if (model == "empty") {
            reply(std::nullopt, nullptr);
        } else if (model == "disconnect") {
            // The reply is held until the connection has ended, so the client sees the end, not an answer.
            std::thread([this, reply = std::move(reply)] { disconnectEveryone(); }).detach();
        } else {
            reply(encoded(event(command.requestID, 0, RuntimeEventKind::ready)), nullptr);
        }
    }

    void stream(Bytes commandData, std::shared_ptr<PLOVENRuntimeEventSink> sink, StreamReply reply) override {
        const RuntimeCommand command = RuntimeCommand::fromJSON(parseJSON(textFromBytes(commandData)));
        const std::string script = command.prompt.value_or("");
        const UUID requestID = command.requestID;
        std::thread([this, script, requestID, sink, reply] {
            const auto deliver = [&](std::int64_t sequence, RuntimeEventKind kind) {
                std::promise<bool> answer;
                sink->receive(encoded(event(requestID, sequence, kind)), [&answer](bool taken) { answer.set_value(taken); });
                const bool taken = answer.get_future().get();
                record("answer " + std::to_string(sequence) + " " + (taken ? "true" : "false"));
                return taken;
            };
            if (script == "complete") {
                deliver(0, RuntimeEventKind::token) && deliver(1, RuntimeEventKind::token) &&
                    deliver(2, RuntimeEventKind::completed);
            } else if (script == "unfinished") {
                deliver(0, RuntimeEventKind::token);
            } else if (script == "skipping") {
                deliver(0, RuntimeEventKind::token) && deliver(2, RuntimeEventKind::token);
            } else if (script == "afterEnd") {
                deliver(0, RuntimeEventKind::completed) && deliver(1, RuntimeEventKind::token);
            } else if (script == "endless") {
                std::int64_t sequence = 0;
                while (!isCancelled(requestID) && deliver(sequence++, RuntimeEventKind::token)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (isCancelled(requestID)) deliver(sequence, RuntimeEventKind::cancelled);
            } else if (script == "exit") {
                deliver(0, RuntimeEventKind::token);
                ::_exit(0);
            }
            reply(nullptr);
        }).detach();
    }

    void cancel(UUID requestID, CancelReply reply) override {
        {
            const std::lock_guard lock(mutex_);
            cancelled_.insert(requestID);
        }
        record("cancel " + requestID.uuidString());
        reply(true);
    }

private:

    bool isCancelled(const UUID& requestID) {
        const std::lock_guard lock(mutex_);
        return cancelled_.contains(requestID);
    }
    void record(const std::string& line) {
        const std::lock_guard lock(mutex_);
        std::ofstream(recordPath_, std::ios::app) << line << "\n";
    }

    const std::string recordPath_;
    const bool silentNegotiation_;
    std::mutex mutex_;
    std::set<UUID> cancelled_;
    std::vector<SendReply> unanswered_;
};

}  // namespace

}  // namespace ploven::scriptedRuntimeService

int main(int argc, char** argv) {
    using namespace ploven::scriptedRuntimeService;
    if (argc < 3) return 2;
    const bool silent = argc > 3 && std::string(argv[3]) == "--silent-negotiation";
    auto service = std::make_shared<ScriptedService>(argv[2], silent);
    ploven::RuntimeXPCListener listener(argv[1], service);
    service->disconnectEveryone = [&listener] { listener.stop(); };
    ::signal(SIGTERM, [](int) { stopRequested = true; });
    while (!stopRequested) ::pause();
    return 0;
}
