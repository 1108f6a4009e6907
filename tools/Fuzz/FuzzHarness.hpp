#pragma once

// The loop every fuzz driver shares: seeds mutated at random, deterministically from a generator
// seed, for a number of runs or seconds. Inputs run in a child process (FuzzExecutor), so a crash,
// a sanitizer report, an exception the reader does not document, an input that runs past the time
// bound or grows the process past the memory bound is seen from outside and cannot stop the loop.
// Each new kind of finding is shrunk to a small input that still shows it, saved to the findings
// folder and printed.
//
//   <driver> --findings DIR [--seed N] [--runs N] [--seconds S] [--timeout S] [--memory-mb M]
//            [--max-bytes N] [--seeds DIR] [--cache DIR] [--minimize-runs N] [FILE...]
//
// With FILE arguments the driver runs those inputs once each and says what each one did.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven::fuzz {

struct FuzzSeed {
    std::string name;
    std::string bytes;
};

// What a driver runs an input with: a folder of its own for files the reader needs on disk.
struct FuzzScratch {
    std::filesystem::path folder;

    // Writes `bytes` to `name` inside the folder (replacing it) and returns its path.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const;
};

struct FuzzReader {
    std::string name;                     // names the seed folder and the saved findings
    std::vector<std::string> dictionary;  // the format's tokens, inserted by the mutator
    double timeoutSeconds = 5;            // default bound on one input's processor time
    std::size_t maximumBytes = 1u << 20;  // default bound on a mutant's size
    // Seeds read at run time from outside the tree (`cacheFolder` holds the unpacked tokenizer
    // packages); each one is added to those of the seed folder.
    std::function<std::vector<FuzzSeed>(const std::filesystem::path& cacheFolder)> runtimeSeeds;
    // Rebuilds framing that a mutation broke (a length prefix); applied to half of the mutants.
    std::function<std::string(std::string)> frame;
    // Runs one input in the child: true when the reader took it, false when it refused it with one
    // of its documented errors, which `run` catches. Anything else escaping is a finding.
    std::function<bool(std::string_view input, const FuzzScratch& scratch)> run;
};

int fuzzMain(int argc, char** argv, const FuzzReader& reader);

// The whole file; throws std::runtime_error when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Every file directly inside `folder`, in name order; none when it does not exist.
std::vector<FuzzSeed> readSeedFolder(const std::filesystem::path& folder);

// The `tokenizer.json` or `tokenizer_config.json` of every unpacked package in the cache, in order.
std::vector<std::filesystem::path> cachedModelFiles(const std::filesystem::path& cacheFolder, const std::string& name);

}  // namespace ploven::fuzz
