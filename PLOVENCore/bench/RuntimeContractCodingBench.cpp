// Encoding and decoding of the two hottest runtime messages: a streamed `token` event and a
// `generate` command carrying a 64 KiB prompt. Throughput is reported in bytes and items per
// second, next to a plain memcpy of the same bytes measured in the same run.

#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace ploven;

RuntimeEvent tokenEvent() {
    return RuntimeEvent{.protocolVersion = RuntimeContract::protocolVersion, .requestID = UUID::random(),
                        .sequence = 1234, .kind = RuntimeEventKind::token, .text = " the"};
}

RuntimeCommand generateCommand() {
    std::string prompt;
    while (prompt.size() < 64 * 1024) prompt += "Summarise the attached notes, \"quoted\" parts included.\n";
    prompt.resize(64 * 1024);
    return RuntimeCommand{.protocolVersion = RuntimeContract::protocolVersion, .requestID = UUID::random(),
                          .kind = RuntimeCommandKind::generate, .sessionID = UUID::random(), .modelID = "CM-L32-3B-4B",
                          .revision = std::string(40, 'a'), .prompt = prompt, .maxTokens = 4096};
}

void EncodeTokenEvent(benchmark::State& state) {
    const RuntimeEvent event = tokenEvent();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = plainText(event.toJSON());
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void DecodeTokenEvent(benchmark::State& state) {
    const std::string text = plainText(tokenEvent().toJSON());
    for (auto _ : state) {
        RuntimeEvent event = RuntimeEvent::fromJSON(parseJSON(text));
        benchmark::DoNotOptimize(event.sequence);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void EncodeGenerateCommand(benchmark::State& state) {
    const RuntimeCommand command = generateCommand();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = plainText(command.toJSON());
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void DecodeGenerateCommand(benchmark::State& state) {
    const std::string text = plainText(generateCommand().toJSON());
    for (auto _ : state) {
        RuntimeCommand command = RuntimeCommand::fromJSON(parseJSON(text));
        command.validate();
        benchmark::DoNotOptimize(command.prompt->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

// The machine's own copy bandwidth for the command's size, the ceiling the coders are read against.
void CopyGenerateCommandBytes(benchmark::State& state) {
    const std::string text = plainText(generateCommand().toJSON());
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

BENCHMARK(EncodeTokenEvent);
BENCHMARK(DecodeTokenEvent);
BENCHMARK(EncodeGenerateCommand);
BENCHMARK(DecodeGenerateCommand);
BENCHMARK(CopyGenerateCommandBytes);

}  // namespace

