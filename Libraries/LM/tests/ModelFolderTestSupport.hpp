#pragma once

// Model folders written by the tests: a private temporary folder and the files a hub folder holds.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace lm::testing {

// A folder removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lm-tests-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void writeJSON(const std::filesystem::path& path, const nlohmann::json& value) { writeText(path, value.dump()); }

// A tokenizer of one token per printable ASCII character (ids 0 … 94) and the end token "<eos>" (95), enough for a
// model folder to load.
inline void writeTinyTokenizer(const std::filesystem::path& directory) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int character = ' '; character <= '~'; ++character) {
        vocab[std::string(1, static_cast<char>(character))] = character - ' ';
    }
    vocab["<eos>"] = 95;
    writeJSON(directory / "tokenizer.json",
              {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
               {"added_tokens", {{{"id", 95}, {"content", "<eos>"}, {"special", true}}}}});
    writeJSON(directory / "tokenizer_config.json", {{"eos_token", "<eos>"}});
}

} // namespace lm::testing
