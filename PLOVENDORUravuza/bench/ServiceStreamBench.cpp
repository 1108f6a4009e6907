// Events per second of one 10,000-token stream from the scripted host, through a session worker's
// pipe and through the shared service's socket, each beside a bare round trip of the same
// transport measured in the same run. The ratio to the bare rate is reported as "of_bare".

#include "PLOVENCore/RuntimeContract/RuntimeXPCConnection.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"
#include "PLOVENDORUravuza/tests/ServiceProcess.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

namespace ploven::serviceStreamBench {

namespace {

using namespace serviceTest;
using namespace std::chrono_literals;

// Also the number of round trips in one iteration of the bare benchmarks, so a stream's rate and
// its bare rate count the same unit and can be divided.
constexpr std::int64_t tokenCount = 10'000;
// About the size of one token event line.
const std::string eventSizedLine = std::string(180, 'e') + "\n";

// Events per second of the bare transports, for the ratios of the streams measured after them.
double barePipeRate = 0;
// Both rates stay 0 until their bare benchmark has run; a stream that is run alone then reports no
// ratio.
double bareSocketRate = 0;

// Times the measured part of each iteration for a rate in events per second.
class RateClock {
public:
    void start() { started_ = std::chrono::steady_clock::now(); }
    // Adds to the total, so one clock spans many iterations and leaves out whatever happens
    // between stop and the next start.
    void stop() { seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(); }
    // Yields 0 instead of dividing by zero when nothing was timed.
    double rate(std::int64_t events) const { return seconds_ > 0 ? static_cast<double>(events) / seconds_ : 0; }

private:
    std::chrono::steady_clock::time_point started_;
    double seconds_ = 0;
};

void report(benchmark::State& state, const RateClock& clock, double bareRate) {
    state.SetItemsProcessed(state.iterations() * tokenCount);
    // The ratio uses the clock's own seconds, not the library's. With 3 iterations it is 30,000
    // tokens over the timed seconds, divided by the bare rate.
    if (bareRate > 0) state.counters["of_bare"] = clock.rate(state.iterations() * tokenCount) / bareRate;
}

// Declared ahead of the process in each stream benchmark, so the process object is destroyed first
// and the folder after it.
struct Setup {
    TemporaryFolder folder;
    std::vector<std::string> environment;
    Setup() {
        // Room for every token of the stream in one request.
        CuratedModel model = testModel();
        // That is 40,000 tokens of context and 20,000 of output, well above the 10,000 tokens and
        // the three-word prompt each request needs.
        model.contextWindowTokens = 4 * tokenCount;
        model.maximumOutputTokens = 2 * tokenCount;
        writeBuildConfiguration(folder.path() / "configuration", {model});
        environment = {"PLOVEN_TEST_CONFIGURATION_FOLDER=" + (folder.path() / "configuration").string(),
                       "XDG_RUNTIME_DIR=" + folder.path().string(), "PLOVEN_FAKE_ENGINE_TOKENS=" + std::to_string(tokenCount)};
    }
};

// The random UUID belongs to the envelope alone; the request ID that ties a preflight to its
// generation is inside the command. The newline ends the message, as the pipe is read line by
// line.
std::string requestLine(const RuntimeCommand& value, bool streamsEvents) {
    return plainText(SessionWorkerRequest{UUID::random(), value, streamsEvents}.toJSON()) + "\n";
}

// One line written to `cat` and read back, per event.
void BarePipeRoundTrip(benchmark::State& state) {
    ServiceProcess echo({"/bin/cat"});
    RateClock clock;
    for (auto _ : state) {
        clock.start();
        for (std::int64_t i = 0; i < tokenCount; ++i) {
            // The next line is written after the last one came back, so this measures round trips
            // and not bulk throughput.
            echo.write(eventSizedLine);
            benchmark::DoNotOptimize(echo.readLine());
        }
        clock.stop();
    }
    state.SetItemsProcessed(state.iterations() * tokenCount);
    barePipeRate = clock.rate(state.iterations() * tokenCount);
}

// Loads the model once, then in each iteration sends an untimed preflight and a timed generation
// under the same request ID, counting the lines that come back.
void WorkerModeStream(benchmark::State& state) {
    Setup setup;
    const UUID session = UUID::random();
    ServiceProcess worker({PLOVEN_FAKE_ENGINE_SERVICE_PATH, "--ploven-session-worker", session.uuidString()},
                          setup.environment);
    worker.readLine();  // ready
    RuntimeCommand load = loadCommand();
    load.sessionID = session;
    worker.write(requestLine(load, false));
    // Both lines that follow the load are read here; one left in the pipe would be taken for the
    // answer to a later request.
    worker.readLine();
    worker.readLine();
    RateClock clock;
    for (auto _ : state) {
        // The preflight is kept out of both measurements: the library's timing is paused and the
        // clock has not started yet.
        state.PauseTiming();
        const UUID requestID = UUID::random();
        worker.write(requestLine(preflightCommand(requestID, session, "say three words", tokenCount), false));
        worker.readLine();
        worker.readLine();
        state.ResumeTiming();
        clock.start();
        worker.write(requestLine(generateCommand(requestID, session, "say three words", tokenCount), true));
        std::int64_t events = 0;
        while (const auto line = worker.readLine()) {
            // The finishing line ends the stream and is not counted. If the output ends early,
            // readLine gives nothing and the count below comes out short.
            if (line->find("\"finished\"") != std::string::npos) break;
            ++events;
        }
        clock.stop();
        // A full stream is 10,002 lines before the finishing one: the 10,000 tokens and two more.
        // Any other count means the time is not that of the intended stream.
        if (events != tokenCount + 2) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError(("the stream carried " + std::to_string(events) + " events").c_str());
            break;
        }
    }
    report(state, clock, barePipeRate);
}

// One small message over a socket pair to a child that answers one byte, per event.
void BareSocketRoundTrip(benchmark::State& state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const pid_t child = ::fork();
    // The child closes its copy of the parent's end, without which its read would not see the end
    // of the stream once the parent closes. It leaves by _exit, so no destructors or exit handlers
    // inherited from the benchmark run in it.
    if (child == 0) {
        ::close(pair[0]);
        // Large enough for the 181 bytes of one event line.
        char buffer[512];
        while (::read(pair[1], buffer, eventSizedLine.size()) > 0) (void)!::write(pair[1], "1", 1);
        ::_exit(0);
    }
    ::close(pair[1]);
    char answer = 0;
    RateClock clock;
    for (auto _ : state) {
        clock.start();
        for (std::int64_t i = 0; i < tokenCount; ++i) {
            (void)!::write(pair[0], eventSizedLine.data(), eventSizedLine.size());
            (void)!::read(pair[0], &answer, 1);
        }
        clock.stop();
    }
    ::close(pair[0]);
    ::waitpid(child, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * tokenCount);
    bareSocketRate = clock.rate(state.iterations() * tokenCount);
}

class CountingSink final : public PLOVENRuntimeEventSink {
public:
    // Counts the event before replying, so the count already includes an event by the time its
    // reply goes out.
    void receive(Bytes, std::function<void(bool)> reply) override {
        events.fetch_add(1);
        reply(true);
    }
    // Atomic, so the events may arrive on another thread than the one that reads the count.
    std::atomic<std::int64_t> events{0};
};

// Does the same work as the worker benchmark through the socket: one load, then an untimed
// preflight and a timed stream per iteration.
void SharedServiceStream(benchmark::State& state) {
    Setup setup;
    ServiceProcess service({PLOVEN_FAKE_ENGINE_SERVICE_PATH}, setup.environment);
    // The service was given the temporary folder as XDG_RUNTIME_DIR, so its socket is looked for
    // there; the connection is made once the path exists.
    const auto socketPath = setup.folder.path() / ("PLOVEN-" + std::to_string(::getuid())) / "PLOVENDORUravuza.sock";
    while (!std::filesystem::exists(socketPath)) std::this_thread::sleep_for(10ms);
    RuntimeXPCConnection connection(socketPath);
    // Turns the callback into a blocking call. The promise is captured by reference, which holds
    // because the wait keeps it alive until the callback has set it.
    const auto send = [&](const RuntimeCommand& value) {
        std::promise<void> done;
        connection.send(encoded(value), [&](std::optional<Bytes>, std::exception_ptr) { done.set_value(); });
        done.get_future().wait();
    };
    send(loadCommand());
    const UUID session = UUID::random();
    RateClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        const UUID requestID = UUID::random();
        send(preflightCommand(requestID, session, "say three words", tokenCount));
        // A new sink for each iteration, so the count starts at zero.
        auto sink = std::make_shared<CountingSink>();
        state.ResumeTiming();
        clock.start();
        std::promise<void> replied;
        connection.stream(encoded(generateCommand(requestID, session, "say three words", tokenCount)), sink,
                          [&](std::exception_ptr) { replied.set_value(); });
        replied.get_future().wait();
        clock.stop();
        if (sink->events != tokenCount + 2) {
            state.SkipWithError(("the stream carried " + std::to_string(sink->events) + " events").c_str());
            break;
        }
    }
    report(state, clock, bareSocketRate);
}

// Benchmarks run in the order they are registered, so each bare one must stand before the stream
// that divides by its rate. Real time is used because much of the work happens in other processes,
// whose CPU time would not be counted.
BENCHMARK(BarePipeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(WorkerModeStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BareSocketRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(SharedServiceStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace ploven::serviceStreamBench
