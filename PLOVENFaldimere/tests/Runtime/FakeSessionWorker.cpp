// A scripted stand-in for the service executable in session-worker mode, for the worker client's
// protocol edges. The client fixes the arguments, so the script comes from the environment:
//   PLOVEN_FAKE_WORKER_START   how the worker starts: "ready" (default), "silent", "slow:<ms>",
//                              "version13", "otherSession", "otherProcess", "garbage",
//                              "readyAndMore" (ready and a second line in one write), "split"
//                              (the ready line in three writes), "exit"
//   PLOVEN_FAKE_WORKER_LOG     a file that gets one line per request: the command's kind
// Each request is answered by the command's kind; a load's model identifier picks an edge (see
// `answerLoad`), as does a generation's prompt (see `answerGeneration`). SIGTERM is always ignored,
// so only a SIGKILL ends the worker before its parent goes.

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerLineBuffer.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ploven::fakeSessionWorker {

namespace {

UUID session;
std::int32_t processID = 0;

void writeBytes(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) std::_Exit(3);
        written += static_cast<std::size_t>(count);
    }
}

std::string line(const SessionWorkerMessage& message) { return plainText(message.toJSON()) + "\n"; }

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

[[noreturn]] void hang() {
    while (true) ::pause();
}

RuntimeEvent event(const RuntimeCommand& command, RuntimeEventKind kind, std::int64_t sequence = 0) {
    RuntimeEvent value;
    value.protocolVersion = RuntimeContract::protocolVersion;
    value.requestID = command.requestID;
    value.sequence = sequence;
    value.kind = kind;
    return value;
}

void reply(const UUID& lineID, const RuntimeEvent& answer) {
    writeBytes(line(SessionWorkerMessage::eventLine(session, processID, lineID, answer)) +
               line(SessionWorkerMessage::finished(session, processID, lineID)));
}

void start(const std::string& how) {
    const std::string ready = line(SessionWorkerMessage::ready(session, processID));
    SessionWorkerMessage altered = SessionWorkerMessage::ready(session, processID);
    if (how == "silent") hang();
    if (how == "exit") std::_Exit(0);
    if (how.rfind("slow:", 0) == 0) {
        pause(std::stoi(how.substr(5)));
    } else if (how == "version13") {
        altered.protocolVersion = 13;
    } else if (how == "otherSession") {
        altered.sessionID = UUID::random();
    } else if (how == "otherProcess") {
        altered.processID = processID + 1;
    } else if (how == "garbage") {
        writeBytes("{\"kind\": \"ready\"\n");
        hang();
    } else if (how == "readyAndMore") {
        SessionWorkerMessage ignored = SessionWorkerMessage::failedLine(session, processID, std::nullopt, "ignored");
        writeBytes(ready + line(ignored));
        return;
    } else if (how == "split") {
        const std::size_t third = ready.size() / 3;
        writeBytes(ready.substr(0, third));
        pause(20);
        writeBytes(ready.substr(third, third));
        pause(20);
        writeBytes(ready.substr(2 * third));
        return;
    }
    writeBytes(line(altered));
}

// Load edges by model identifier.
void answerLoad(const UUID& lineID, const RuntimeCommand& command) {
    const std::string model = command.modelID.value_or("");
    const UUID other = UUID::random();
    if (model == "hang") return;
    if (model == "die") std::_Exit(4);
    if (model == "garbage") return writeBytes("not json\n");
    if (model == "oversized") return writeBytes(std::string(256 * 1024, 'x') + "\n");
    if (model == "emptyLine") {
        // The answer, then an empty line.
        return writeBytes(line(SessionWorkerMessage::eventLine(session, processID, lineID,
                                                              event(command, RuntimeEventKind::ready))) + "\n");
    }
    if (model == "split") {
        // One answer over three writes, then two messages in one write.
        const std::string answer = line(SessionWorkerMessage::eventLine(session, processID, lineID,
                                                                       event(command, RuntimeEventKind::ready)));
        writeBytes(answer.substr(0, 5));
        pause(20);
        writeBytes(answer.substr(5, 40));
        pause(20);
        writeBytes(answer.substr(45) + line(SessionWorkerMessage::finished(session, processID, lineID)));
        return;
    }
    if (model == "failedWithText") {
        writeBytes(line(SessionWorkerMessage::failedLine(session, processID, lineID, "The model broke.")));
        return writeBytes(line(SessionWorkerMessage::finished(session, processID, lineID)));
    }
    if (model == "failedWithoutText") {
        return writeBytes(line(SessionWorkerMessage::failedLine(session, processID, lineID, std::nullopt)));
    }
    if (model == "failedWithoutID") {
        // Ignored; the real answer follows.
        writeBytes(line(SessionWorkerMessage::failedLine(session, processID, std::nullopt, "nobody's")));
        return reply(lineID, event(command, RuntimeEventKind::ready));
    }
    if (model == "noEvent") {
        SessionWorkerMessage empty = SessionWorkerMessage::finished(session, processID, lineID);
        empty.kind = SessionWorkerMessageKind::event;
        return writeBytes(line(empty));
    }
    if (model == "otherSession") {
        SessionWorkerMessage foreign =
            SessionWorkerMessage::eventLine(other, processID, lineID, event(command, RuntimeEventKind::ready));
        return writeBytes(line(foreign));
    }
    reply(lineID, event(command, RuntimeEventKind::ready));
}

// Generation edges by prompt: "tokens" streams two tokens and completes; "dieMidStream" dies after
// one token; "outOfSequence" skips a number; "noTerminal" finishes without a terminal event; "hang"
// streams one token and then nothing.
void answerGeneration(const UUID& lineID, const RuntimeCommand& command) {
    const std::string prompt = command.prompt.value_or("");
    const auto send = [&](const RuntimeEvent& value) {
        writeBytes(line(SessionWorkerMessage::eventLine(session, processID, lineID, value)));
    };
    RuntimeEvent token = event(command, RuntimeEventKind::token, 0);
    token.text = "a";
    send(token);
    if (prompt == "dieMidStream") std::_Exit(5);
    if (prompt == "hang") return;
    token.sequence = prompt == "outOfSequence" ? 5 : 1;
    send(token);
    if (prompt != "noTerminal") {
        RuntimeEvent completed = event(command, RuntimeEventKind::completed, token.sequence + 1);
        completed.generationMetrics = RuntimeGenerationMetrics{3, 2, 0.1, 0.2, RuntimeGenerationStopReason::stop};
        send(completed);
    }
    writeBytes(line(SessionWorkerMessage::finished(session, processID, lineID)));
}

void answer(const SessionWorkerRequest& request) {
    const RuntimeCommand& command = request.command;
    switch (command.kind) {
    case RuntimeCommandKind::load:
        return answerLoad(request.requestID, command);
    case RuntimeCommandKind::generate:
        return answerGeneration(request.requestID, command);
    case RuntimeCommandKind::cancel:
        return reply(request.requestID, event(command, RuntimeEventKind::cancelled));
    case RuntimeCommandKind::invalidateSessionQueue: {
        RuntimeEvent invalidated = event(command, RuntimeEventKind::queueInvalidated);
        invalidated.text = "3";
        return reply(request.requestID, invalidated);
    }
    case RuntimeCommandKind::preflight: {
        RuntimeEvent queued = event(command, RuntimeEventKind::queued);
        if (command.prompt != "queuedWithoutRecord") {
            queued.queueRecord = LocalRequestQueueRecord{};
            queued.queueRecord->requestID = command.requestID;
            queued.queueRecord->sessionID = session;
        }
        return reply(request.requestID, queued);
    }
    case RuntimeCommandKind::negotiate:
        return reply(request.requestID, event(command, RuntimeEventKind::negotiated));
    default:
        return reply(request.requestID, event(command, RuntimeEventKind::memoryConfigured));
    }
}

int run(int argc, char** argv) {
    std::signal(SIGTERM, SIG_IGN);
    const std::vector<std::string> arguments(argv, argv + argc);
    if (arguments.size() != 5 || arguments[1] != "--ploven-session-worker" ||
        arguments[3] != "--ploven-session-worker-parent-pid" || arguments[4] != std::to_string(::getppid())) {
        return 2;
    }
    session = *UUID::parse(arguments[2]);
    processID = static_cast<std::int32_t>(::getpid());
    const char* how = std::getenv("PLOVEN_FAKE_WORKER_START");
    start(how ? how : "ready");
    const char* logPath = std::getenv("PLOVEN_FAKE_WORKER_LOG");
    std::ofstream log;
    if (logPath) log.open(logPath, std::ios::app);

    SessionWorkerLineBuffer buffer;
    char chunk[65536];
    while (true) {
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) hang();  // like the service: the end of input ends nothing
        for (const SessionWorkerLineBuffer::Line& text : buffer.append({chunk, static_cast<std::size_t>(count)})) {
            const SessionWorkerRequest request = SessionWorkerRequest::fromJSON(parseJSON(text.text));
            if (log.is_open()) log << enumText(request.command.kind) << std::endl;
            answer(request);
        }
    }
}

}  // namespace

}  // namespace ploven::fakeSessionWorker

int main(int argc, char** argv) { return ploven::fakeSessionWorker::run(argc, argv); }
