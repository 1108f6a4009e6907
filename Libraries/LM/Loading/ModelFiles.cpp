#include "Libraries/LM/Loading/ModelFiles.hpp"

#include "Libraries/LM/Loading/ModelLoadingError.hpp"
#include "Libraries/Tensor/Safetensors.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* singleWeightsFile = "model.safetensors";
constexpr const char* weightsIndexFile = "model.safetensors.index.json";

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Opens `name` inside the folder without following a link in its place, so a checkpoint cannot make the loader
// read a file elsewhere, then loads the opened file through its descriptor.
tensor::SafetensorsContents loadWeightsFile(const fs::path& directory, const std::string& name) {
    const std::string shown = (directory / name).string();
    if (!isPlainFileName(name)) {
        throw ModelLoadingError(directory.string() + ": the weights file name \"" + name +
                                "\" is not a plain file name inside the model folder.");
    }
    const Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        throw ModelLoadingError("Cannot open the model folder " + directory.string() + ": " + std::strerror(errno) +
                                ".");
    }
    const Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        throw ModelLoadingError(error == ELOOP ? shown + " is a symbolic link; weights files must be regular files "
                                                         "inside the model folder."
                                               : "Cannot open " + shown + ": " + std::strerror(error) + ".");
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw ModelLoadingError(shown + " is not a regular file.");
    }
    try {
        return tensor::loadSafetensors(file.get(), shown);
    } catch (const tensor::SafetensorsError& error) {
        throw ModelLoadingError(error.what());
    }
}

void addTensors(std::map<std::string, tensor::Array>& weights, tensor::SafetensorsContents&& contents,
                const fs::path& file) {
    for (auto& [name, array] : contents.arrays) {
        if (!weights.emplace(name, std::move(array)).second) {
            throw ModelLoadingError(file.string() + ": the tensor \"" + name +
                                    "\" is also stored in another weights file.");
        }
    }
}

std::map<std::string, tensor::Array> loadShards(const fs::path& directory, const Json& index) {
    const std::string indexName = (directory / weightsIndexFile).string();
    const auto weightMap = index.find("weight_map");
    if (weightMap == index.end() || !weightMap->is_object() || weightMap->empty()) {
        throw ModelLoadingError(indexName + ": \"weight_map\" must be a non-empty object.");
    }
    std::map<std::string, std::set<std::string>> tensorsByShard;
    for (const auto& [tensorName, shard] : weightMap->items()) {
        if (!shard.is_string()) {
            throw ModelLoadingError(indexName + ": \"weight_map." + tensorName + "\" must be a file name.");
        }
        tensorsByShard[shard.get<std::string>()].insert(tensorName);
    }
    std::map<std::string, tensor::Array> weights;
    for (const auto& [shard, tensorNames] : tensorsByShard) {
        auto contents = loadWeightsFile(directory, shard);
        for (const std::string& tensorName : tensorNames) {
            if (!contents.arrays.contains(tensorName)) {
                throw ModelLoadingError((directory / shard).string() + " does not hold the tensor \"" + tensorName +
                                        "\" that " + weightsIndexFile + " places in it.");
            }
        }
        addTensors(weights, std::move(contents), directory / shard);
    }
    return weights;
}

void insertTokenIds(std::set<int>& ids, const Json& value, const std::string& fileName) {
    const auto insertOne = [&](const Json& id) {
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX) {
            throw ModelLoadingError(fileName + ": \"eos_token_id\" must hold token ids.");
        }
        ids.insert(id.get<int>());
    };
    if (value.is_null()) {
        return;
    }
    if (value.is_array()) {
        for (const Json& id : value) {
            insertOne(id);
        }
    } else {
        insertOne(value);
    }
}

} // namespace

std::optional<Json> readModelJSON(const fs::path& directory, const std::string& name, bool required) {
    const fs::path path = directory / name;
    std::error_code error;
    if (!fs::exists(path, error)) {
        if (required) {
            throw ModelLoadingError(path.string() + " is missing.");
        }
        return std::nullopt;
    }
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    if (!stream) {
        throw ModelLoadingError("Cannot read " + path.string() + ".");
    }
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded()) {
        throw ModelLoadingError(path.string() + " is not valid JSON.");
    }
    if (!parsed.is_object()) {
        throw ModelLoadingError(path.string() + " does not hold a JSON object.");
    }
    return parsed;
}

std::map<std::string, tensor::Array> loadModelWeights(const fs::path& directory) {
    if (auto index = readModelJSON(directory, weightsIndexFile, false)) {
        return loadShards(directory, *index);
    }
    std::map<std::string, tensor::Array> weights;
    addTensors(weights, loadWeightsFile(directory, singleWeightsFile), directory / singleWeightsFile);
    return weights;
}

std::set<int> configuredEOSTokenIds(const fs::path& directory) {
    std::set<int> ids;
    for (const char* name : {"config.json", "generation_config.json"}) {
        if (auto configuration = readModelJSON(directory, name, false)) {
            if (configuration->contains("eos_token_id") && !configuration->at("eos_token_id").is_null()) {
                insertTokenIds(ids, configuration->at("eos_token_id"), (directory / name).string());
            } else if (const auto text = configuration->find("text_config");
                       text != configuration->end() && text->is_object() && text->contains("eos_token_id")) {
                // Multimodal configs may give the language model's end ids only in its own block.
                insertTokenIds(ids, text->at("eos_token_id"), (directory / name).string() + " (text_config)");
            }
        }
    }
    return ids;
}

} // namespace lm
