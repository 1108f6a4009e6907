// Events per second of a stream over the runtime interface: the service side sends small events
// through the sink one at a time, waiting for each answer, over a real socket in this process.
// Reported beside the machine's own limit, a bare one-byte round trip between two threads over a
// Unix socket pair measured in the same run.

#include "PLOVENCore/RuntimeContract/RuntimeXPCConnection.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCListener.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <semaphore>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ploven {
namespace {

constexpr std::string_view tokenEvent = R"({"protocolVersion":14,"requestID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                                        R"("sequence":1,"kind":"token","text":"Hello"})";

// Round trips per second of one byte between two threads over a socket pair.
double rawRoundTripsPerSecond() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    constexpr int roundTrips = 20'000;
    std::thread echo([&] {
        char byte;
        for (int i = 0; i < roundTrips; ++i) {
            if (::read(ends[1], &byte, 1) != 1 || ::write(ends[1], &byte, 1) != 1) return;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    char byte = 'x';
    for (int i = 0; i < roundTrips; ++i) {
        if (::write(ends[0], &byte, 1) != 1 || ::read(ends[0], &byte, 1) != 1) break;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    echo.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return roundTrips / elapsed.count();
}

// Sends `count` events (the command's text) through the sink, each after the previous answer.
class StreamingService final : public PLOVENRuntimeXPCProtocol {
public:
    void send(Bytes, SendReply reply) override { reply(std::nullopt, nullptr); }
    void cancel(UUID, CancelReply reply) override { reply(false); }
    void stream(Bytes commandData, std::shared_ptr<PLOVENRuntimeEventSink> eventSink, StreamReply reply) override {
        const long count = std::stol(std::string(commandData.begin(), commandData.end()));
        const Bytes event(tokenEvent.begin(), tokenEvent.end());
        std::binary_semaphore answered(0);
        for (long i = 0; i < count; ++i) {
            bool accepted = false;
            eventSink->receive(event, [&](bool verdict) {
                accepted = verdict;
                answered.release();
            });
            answered.acquire();
            if (!accepted) break;
        }
        reply(nullptr);
    }
};

class AcceptingSink final : public PLOVENRuntimeEventSink {
public:
    void receive(Bytes, std::function<void(bool)> reply) override { reply(true); }
};

void RuntimeXPCStreamEvents(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "xpc-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder = pattern;
    const double rawRate = rawRoundTripsPerSecond();
    {
        RuntimeXPCListener listener(folder / "service.sock", std::make_shared<StreamingService>());
        RuntimeXPCConnection connection(folder / "service.sock");
        const std::string eventsPerStream = std::to_string(state.range(0));
        const auto sink = std::make_shared<AcceptingSink>();
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            std::promise<std::exception_ptr> done;
            connection.stream(Bytes(eventsPerStream.begin(), eventsPerStream.end()), sink,
                              [&](std::exception_ptr error) { done.set_value(error); });
            if (done.get_future().get()) {
                state.SkipWithError("the stream failed");
                break;
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const double eventRate = static_cast<double>(state.iterations() * state.range(0)) / elapsed.count();
        state.counters["events/s"] = eventRate;
        state.counters["rawRoundTrips/s"] = rawRate;
        // Each event is one round trip between the processes' threads: the share of the bare limit.
        state.counters["ofRawRoundTrip"] = rawRate > 0 ? eventRate / rawRate : 0;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(RuntimeXPCStreamEvents)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ploven
