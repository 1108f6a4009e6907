// The engine around the language-model library, on the Llama 3.2 1B shape (4-bit, random weights, the folder
// the library's bench writes):
//
//   load_to_ready: from the load command until the model is warm, against reading the folder's files once in the
//   same run (counter load_over_read; goal at most 1.2);
//   engine_decode: a generation through the engine against the same chat session run directly, per produced
//   token (counter overhead_fraction = engine / direct - 1; goal below 0.02).

#include "Libraries/LM/ChatSession.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/TextUserInputProcessor.hpp"
#include "Libraries/LM/bench/BenchModelFolders.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENDORUravuza/Engine/EngineModelStore.hpp"
#include "PLOVENDORUravuza/Engine/TensorRuntimeEngine.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace ploven::engineBench {

namespace fs = std::filesystem;
constexpr const char* modelID = "CM-BENCH-LLAMA-1B";
const std::string revision(40, 'b');
constexpr int decodeTokens = 32;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A data root with the bench folder installed under the model store by hard links (copies across file systems).
struct BenchStore {
    fs::path root;
    fs::path folder;

    BenchStore() {
        const fs::path source = lm::bench::benchModelFolder(lm::bench::llama32OneB(), 20260101);
        root = fs::temp_directory_path() / "ploven-engine-bench";
        fs::remove_all(root);
        Locations::overrideDataRoot(root);
        folder = EngineModelStore::modelFolder(modelID);
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(source)) {
            std::error_code linkFailed;
            fs::create_hard_link(entry.path(), folder / entry.path().filename(), linkFailed);
            if (linkFailed) fs::copy_file(entry.path(), folder / entry.path().filename());
        }
        // The weights come without a tokenizer: one of a character per token serves to prompt them.
        lm::testing::writeTinyTokenizer(folder);
        std::ofstream(folder / EngineModelStore::installationRecordName)
            << nlohmann::json{{"schemaVersion", 1}, {"modelID", modelID}, {"repository", "bench/llama"},
                              {"revision", revision}}
                   .dump();
    }
    ~BenchStore() {
        Locations::overrideDataRoot(std::nullopt);
        fs::remove_all(root);
    }

    std::unique_ptr<TensorRuntimeEngine> engine() const {
        CuratedModel model;
        model.id = modelID;
        model.repository = "bench/llama";
        model.revision = revision;
        return std::make_unique<TensorRuntimeEngine>(
            std::unordered_map<std::string, CuratedModel>{{modelID, model}}, tensor::Allocator::shared(),
            std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    }

    double readOnceSeconds() const {
        const auto start = Clock::now();
        std::vector<char> buffer(1 << 20);
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            while (file.read(buffer.data(), std::streamsize(buffer.size())) || file.gcount() > 0) {
            }
        }
        return secondsSince(start);
    }
};

void configureForTheModel(TensorRuntimeEngine& engine) {
    engine.configureAllocator(std::uint64_t{2} << 30, 0, std::uint64_t{2} << 30, std::uint64_t{16} << 30);
}

void loadToReady(benchmark::State& state) {
    const BenchStore store;
    double read = 0;
    double load = 0;
    for (auto _ : state) {
        read += store.readOnceSeconds();
        auto engine = store.engine();
        configureForTheModel(*engine);
        const auto start = Clock::now();
        engine->load(modelID, revision);
        load += secondsSince(start);
    }
    state.counters["load_seconds"] = load / double(state.iterations());
    state.counters["read_seconds"] = read / double(state.iterations());
    state.counters["load_over_read"] = load / read;
}
BENCHMARK(loadToReady)->Iterations(3)->Unit(benchmark::kMillisecond);

void engineDecode(benchmark::State& state) {
    const BenchStore store;
    auto engine = store.engine();
    configureForTheModel(*engine);
    engine->load(modelID, revision);
    auto container = lm::loadModelContainer(store.folder, lm::FolderTokenizerLoader());
    container->perform([](lm::ModelContext& context) {
        if (!context.processor) context.processor = std::make_shared<lm::TextUserInputProcessor>(context.tokenizer);
    });
    double engineSeconds = 0;
    double directSeconds = 0;
    std::int64_t engineTokens = 0;
    std::int64_t directTokens = 0;
    const GenerationRequest request =
        engineTestSupport::generationRequest(modelID, revision, "Tell me a story about the sea.", decodeTokens);
    const auto runEngine = [&] {
        const RuntimeGenerationMetrics metrics = engine->generate(request, {}, [](const auto&, const auto&) {});
        engineSeconds += metrics.generationSeconds;
        engineTokens += metrics.generationTokenCount;
    };
    const auto runDirect = [&] {
        lm::ChatSession session(container);
        lm::GenerateParameters parameters;
        parameters.maxTokens = decodeTokens;
        parameters.repetitionPenalty = 1.1f;
        parameters.repetitionContextSize = 64;
        session.setGenerateParameters(parameters);
        const lm::GenerateCompletionInfo info =
            session.streamResponse(request.prompt, {}, {}, {}, [](const lm::Generation&) { return lm::GenerateDisposition::more; });
        directSeconds += info.generateTime;
        directTokens += info.generationTokenCount;
    };
    // The two take turns at going first: on a shared machine whichever ran second was the faster by up to half.
    bool engineFirst = true;
    for (auto _ : state) {
        if (engineFirst) {
            runEngine();
            runDirect();
        } else {
            runDirect();
            runEngine();
        }
        engineFirst = !engineFirst;
    }
    const double enginePerToken = engineSeconds / double(std::max<std::int64_t>(engineTokens, 1));
    const double directPerToken = directSeconds / double(std::max<std::int64_t>(directTokens, 1));
    state.counters["engine_seconds_per_token"] = enginePerToken;
    state.counters["direct_seconds_per_token"] = directPerToken;
    state.counters["overhead_fraction"] = enginePerToken / directPerToken - 1;
}
BENCHMARK(engineDecode)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace ploven::engineBench
