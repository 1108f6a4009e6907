// Load time of a hybrid checkpoint through the global and layer loaders (uncached reads, the allocation
// hook, full verification, evaluation) against a plain sequential read of the same files in the same run.
// The checkpoint has the pinned model's dimensions (hidden size 2048, 256 experts of width 512, a shared
// expert, vocabulary 248320, 4-bit affine in groups of 64) with random weights, one shard per layer, and as
// many decoder layers as fit in 12 GiB of checkpoint and in half the free memory and disk
// (PLOVEN_BENCH_LOAD_LAYERS overrides). Before each measurement the files' cached pages are dropped, so both
// read from the disk. One summary line:
//
//   load hybrid-35b-a3b layers=N bytes_gib=G seconds=S sequential_seconds=R ratio=S/R

#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointLayerLoader.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalCheckpointLoader.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace ploven::qwen4ExpCheckpointLoadBench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double gib = double(1 << 30);

// Builds the config for a given layer count; run() calls it first with 4 to measure sizes, then
// with the final count. Every fourth layer is full attention, which agrees with
// full_attention_interval: for 6 layers, index 3 is full and 0, 1, 2, 4 and 5 are linear.
Json configurationJSON(std::int64_t layers) {
    Json types = Json::array();
    for (std::int64_t i = 0; i < layers; ++i) types.push_back(i % 4 == 3 ? "full_attention" : "linear_attention");
    // Below 4 layers the pattern never reaches index 3, so the last layer is made full to keep
    // both loading paths covered from two layers up: 2 layers give linear, full. back() needs a
    // non-empty array, which holds because layersThatFit never returns less than 1.
    if (layers < 4) types.back() = "full_attention";
    return Json{{"model_type", "qwen4_exp"},
                {"text_config",
                 {{"hidden_size", 2048},
                  {"num_hidden_layers", layers},
                  {"num_attention_heads", 16},
                  {"num_key_value_heads", 2},
                  {"head_dim", 256},
                  {"layer_types", types},
                  {"full_attention_interval", 4},
                  {"linear_num_key_heads", 16},
                  {"linear_num_value_heads", 32},
                  {"linear_key_head_dim", 128},
                  {"linear_value_head_dim", 128},
                  {"linear_conv_kernel_dim", 4},
                  {"num_experts", 256},
                  {"num_experts_per_tok", 8},
                  {"moe_intermediate_size", 512},
                  {"shared_expert_intermediate_size", 512},
                  {"indexer_budget", 2048},
                  {"indexer_compress_ratio", 4},
                  {"indexer_head_dim", 128},
                  {"indexer_kv_heads", 1},
                  {"indexer_n_heads", 16},
                  {"hc_count", 4},
                  {"hc_lowrank", 64},
                  {"ngram_size", 3},
                  {"ngram_vocab_size_base", 65536},
                  {"split_ngram_parts", 128},
                  {"ple_layer_ids", Json::array()},
                  {"ple_conv_kernel_size", 4},
                  {"vocab_size", 248320},
                  {"max_position_embeddings", 262144}}},
                {"quantization", {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}}}};
}

// Sums in double so that layersThatFit can subtract and divide without integer truncation or
// overflow.
double bytesOf(const nn::Module& module) {
    double bytes = 0;
    for (const auto& [name, array] : module.parameters().flattened()) bytes += static_cast<double>(array.nbytes());
    return bytes;
}

// Streams the module's parameters as random tensors into one shard, one tensor in memory at a time.
void writeShard(const std::filesystem::path& path, const nn::Module& module, const std::string& prefix,
                std::uint64_t seed, Json& weightMap) {
    const auto flat = module.parameters().flattened();
    // The writer takes the dtype and shape of every tensor up front, so this pass collects them
    // before any value is generated. The module serves only as a template: its own values are not
    // written.
    std::map<std::string, tensor::SafetensorsLayout> layouts;
    for (const auto& [name, array] : flat)
        layouts.emplace(prefix + name, tensor::SafetensorsLayout{array.dtype(), array.shape()});
    tensor::SafetensorsWriter writer(path, layouts);
    for (const auto& [name, array] : flat) {
        // Each tensor gets its own key from a running seed, so repeated runs write the same
        // values. Layer seeds start 1000 apart (layer 0 at 1000, layer 1 at 2000), which keeps
        // layers distinct as long as one has at most 1000 tensors.
        const auto key = tensor::random::key(seed++);
        const tensor::Array value =
            array.dtype() == tensor::Dtype::uint32
                ? tensor::random::bits(array.shape(), key)
                : tensor::astype(tensor::random::normal(array.shape(), 0, 0.02, tensor::Dtype::float32, key),
                                 array.dtype());
        writer.write(prefix + name, value);
        // Filled across all shards and later written as weight_map, so the key must be the full
        // prefixed name and the value the bare file name without its folder.
        weightMap[prefix + name] = path.filename().string();
    }
    writer.finish();
}

// Filters by extension so that the two JSON files count neither towards the size nor the
// sequential read. Directory iteration has no defined order, hence the sort.
std::vector<std::filesystem::path> shardsOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> shards;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".safetensors") shards.push_back(entry.path());
    }
    std::sort(shards.begin(), shards.end());
    return shards;
}

void dropCachedPages(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        // The flush has to come first: POSIX_FADV_DONTNEED does not drop dirty pages, and the
        // shards have just been written. Offset 0 with length 0 covers the whole file.
        const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ::fdatasync(fd.get());
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
}

double sequentialReadSeconds(const std::vector<std::filesystem::path>& files) {
    dropCachedPages(files);
    // A 16 MiB buffer, allocated before the clock starts so that its zero-filling is not timed.
    std::vector<char> buffer(16 << 20);
    const auto start = Clock::now();
    for (const auto& file : files) {
        const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        while (::read(fd.get(), buffer.data(), buffer.size()) > 0) {}
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double loadSeconds(const std::filesystem::path& folder, std::int64_t layers) {
    dropCachedPages(shardsOf(folder));
    std::uint64_t announced = 0;
    // Accepts every size, so the hook's call cost is included but no allocation is refused.
    const Qwen4ExpAllocationHook hook = [&](std::uint64_t bytes) { announced += bytes; };
    const auto start = Clock::now();
    // The positional flags are standard = false, materialize = true and, after the hook, uncached
    // = true.
    const auto global = Qwen4ExpGlobalCheckpointLoader::load(folder, false, true, hook, true);
    Qwen4ExpLayerLoadOptions options;
    options.standardQwen4 = false;
    options.beforeAllocation = hook;
    // Built once inside the timed span and handed to every layer load through the shared options.
    options.index = Qwen4ExpCheckpointLayerIndex(folder, false);
    // Keeps every layer alive until the end, so memory grows to the whole model. The elapsed time
    // is computed before the locals are destroyed, so freeing them is not measured.
    std::vector<Qwen4ExpLoadedDecoderLayer> loaded;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        loaded.push_back(Qwen4ExpCheckpointLayerLoader::load(layer, folder, options));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::int64_t layersThatFit(double globalBytes, double layerBytes, const std::filesystem::path& folder) {
    // The override skips the budget altogether. Zero, negative or non-numeric text gives 1 layer.
    if (const char* set = std::getenv("PLOVEN_BENCH_LOAD_LAYERS")) return std::max<std::int64_t>(1, std::atoll(set));
    struct statvfs disk {};
    ::statvfs(folder.c_str(), &disk);
    const double freeDisk = double(disk.f_bavail) * double(disk.f_frsize);
    const double freeMemory = double(::sysconf(_SC_AVPHYS_PAGES)) * double(::sysconf(_SC_PAGESIZE));
    // With 40 GiB of disk and 16 GiB of memory free, the budget is min(12, 20, 8) = 8 GiB; a
    // global part of 0.5 GiB and layers of 1 GiB then give 7.5, cut to 7 layers. A budget smaller
    // than the global part goes negative and is raised to 1.
    const double budget = std::min({12 * gib, freeDisk / 2, freeMemory / 2});
    return std::max<std::int64_t>(1, static_cast<std::int64_t>((budget - globalBytes) / layerBytes));
}

int run() {
    // The process id keeps concurrent runs out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qwen4exp-load-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Cleanup {
        std::filesystem::path folder;
        // Also runs when a later step throws. The error_code overload reports filesystem errors
        // without throwing, which during unwinding would end the process.
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{folder};

    const Qwen4ExpConfiguration probe = decodeJSON<Qwen4ExpConfiguration>(configurationJSON(4));
    const auto spec = Qwen4ExpQuantizationSpec::modelWide(probe.quantization);
    Qwen4ExpDecoderLayer::Options options;
    options.quantization = spec;
    options.expertsQuantization = spec;
    options.standardQwen4 = false;
    const double globalBytes = bytesOf(Qwen4ExpGlobalTextModel(probe.textConfiguration, spec));
    // Layer 0, a linear attention layer, stands in for the size of every layer in the estimate.
    const double layerBytes = bytesOf(Qwen4ExpDecoderLayer(probe.textConfiguration, 0, options));
    const std::int64_t layers = layersThatFit(globalBytes, layerBytes, folder);

    const Json config = configurationJSON(layers);
    const Qwen4ExpConfiguration c = decodeJSON<Qwen4ExpConfiguration>(config);
    Json weightMap = Json::object();
    {
        // Scoped so that the global model is released before the layers are built.
        const Qwen4ExpGlobalTextModel global(c.textConfiguration, spec);
        writeShard(folder / "model-global.safetensors", *global.embedTokens(), "language_model.model.embed_tokens.", 1,
                   weightMap);
        writeShard(folder / "model-head.safetensors", *global.lmHead(), "language_model.lm_head.", 2, weightMap);
        writeShard(folder / "model-mixer.safetensors", *global.hyperConnectionMixer(),
                   "language_model.model.hyper_connection_mixer.", 3, weightMap);
    }
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        char name[64];
        // Zero padding makes the name order equal the layer order up to 999: layer 7 becomes
        // model-layer-007.
        std::snprintf(name, sizeof name, "model-layer-%03lld.safetensors", static_cast<long long>(layer));
        const Qwen4ExpDecoderLayer built(c.textConfiguration, layer, options);
        writeShard(folder / name, built, "language_model.model.layers." + std::to_string(layer) + ".",
                   1000 * static_cast<std::uint64_t>(layer + 1), weightMap);
    }
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // load.
    std::ofstream(folder / "config.json") << plainText(config);
    std::ofstream(folder / "model.safetensors.index.json") << plainText(Json{{"weight_map", weightMap}});

    const std::vector<std::filesystem::path> shards = shardsOf(folder);
    double bytes = 0;
    for (const auto& shard : shards) bytes += double(std::filesystem::file_size(shard));
    // Alternating, best of three each, so that neither side profits from what the other left behind.
    double sequential = 1e300;
    // Larger than any real time, so the first round always replaces it.
    double load = 1e300;
    for (int round = 0; round < 3; ++round) {
        sequential = std::min(sequential, sequentialReadSeconds(shards));
        load = std::min(load, loadSeconds(folder, layers));
    }
    // Each time is the best of its own three rounds, so the two may come from different rounds; 6
    // s against 5 s prints ratio=1.20.
    std::printf("load hybrid-35b-a3b layers=%lld bytes_gib=%.2f seconds=%.3f sequential_seconds=%.3f ratio=%.2f\n",
                static_cast<long long>(layers), bytes / gib, load, sequential, load / sequential);
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace ploven::qwen4ExpCheckpointLoadBench

int main() {
    // Catching here guarantees that the stack unwinds and the temporary folder is removed when
    // run() throws.
    try {
        return ploven::qwen4ExpCheckpointLoadBench::run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Qwen4ExpCheckpointLoadBench: %s\n", error.what());
        return 1;
    }
}
