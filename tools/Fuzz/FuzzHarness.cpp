/*
 * Takes one fuzz driver from its command line to its exit status. Given files, it runs those and
 * reports on them; otherwise it runs the seeds as they are, then mutants drawn from the seeds and
 * from a pool of accepted inputs. Each counted result goes through `consider`, which feeds the
 * pool and, the first time a signature appears, shrinks, confirms and saves the input through the
 * same executor. Random choices in the loop come from one generator, so the order of draws is part
 * of what a generator seed reproduces. The SIGINT handler sets a flag that the loop and the
 * shrinking poll.
 */
#include "tools/Fuzz/FuzzHarness.hpp"

#include "tools/Fuzz/FuzzExecutor.hpp"
#include "tools/Fuzz/FuzzMutator.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace ploven::fuzz {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Accepted mutants kept as bases for later mutation, so that mutation can reach past the first
// checks; bounded so that the fork of a new child stays cheap.
constexpr std::size_t poolEntries = 256;
// 64 MiB over all entries; `keep` also turns away any single input above an eighth of it, 8 MiB.
constexpr std::size_t poolBytes = 64u << 20;
constexpr std::size_t largeSeedBytes = 1u << 20;
// Shrinking one finding stops after this long whatever the run budget (a hang costs a timeout).
constexpr double minimizeSeconds = 120;
// Inputs whose hexdump is at most this many lines are printed in full, others only at their start.
constexpr std::ptrdiff_t printedLines = 40;

// A non-empty `replay` selects replaying, and `findings` is then not needed. Zero in `runs` or
// `seconds` means no bound of that kind; with both set, whichever is reached first ends the loop.
// The zero `timeoutSeconds` and `maximumBytes` are replaced by the reader's defaults in
// `parseOptions`.
struct Options {
    fs::path findings;
    fs::path seeds;
    fs::path cache;
    std::uint64_t seed = 1;
    std::uint64_t runs = 10000;
    double seconds = 0;
    double timeoutSeconds = 0;
    std::uint64_t memoryMB = 2048;
    std::size_t maximumBytes = 0;
    std::uint64_t minimizeRuns = 1000;
    std::vector<fs::path> replay;
};

// Leaves with status 2, as `fuzzMain` does after an exception, so that 1 keeps meaning a finding.
// `std::exit` does not unwind the caller's locals, which costs nothing here because options are
// parsed before the scratch folder exists.
[[noreturn]] void usage(const char* program, const std::string& problem) {
    std::fprintf(stderr,
                 "%s: %s\nusage: %s --findings DIR [--seed N] [--runs N] [--seconds S] [--timeout S] [--memory-mb M]\n"
                 "       [--max-bytes N] [--seeds DIR] [--cache DIR] [--minimize-runs N] [FILE...]\n",
                 program, problem.c_str(), program);
    std::exit(2);
}

Options parseOptions(int argc, char** argv, const FuzzReader& reader) {
    Options options;
    // The reader's defaults go in before the loop, so an option on the command line overrides
    // them.
    options.seeds = fs::path(PLOVEN_FUZZ_SEEDS) / reader.name;
    options.cache = PLOVEN_FUZZ_FIXTURE_CACHE;
    options.timeoutSeconds = reader.timeoutSeconds;
    options.maximumBytes = reader.maximumBytes;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!argument.starts_with("--")) {
            options.replay.emplace_back(argument);
            continue;
        }
        // Every option takes a value, so this is checked before the name is: an unknown option in
        // last place is reported as lacking its value.
        if (i + 1 == argc) usage(argv[0], argument + " needs a value");
        const std::string value = argv[++i];
        try {
            if (argument == "--findings") options.findings = value;
            else if (argument == "--seeds") options.seeds = value;
            else if (argument == "--cache") options.cache = value;
            else if (argument == "--seed") options.seed = std::stoull(value);
            else if (argument == "--runs") options.runs = std::stoull(value);
            else if (argument == "--seconds") options.seconds = std::stod(value);
            else if (argument == "--timeout") options.timeoutSeconds = std::stod(value);
            else if (argument == "--memory-mb") options.memoryMB = std::stoull(value);
            else if (argument == "--max-bytes") options.maximumBytes = std::stoull(value);
            else if (argument == "--minimize-runs") options.minimizeRuns = std::stoull(value);
            else usage(argv[0], "unknown option " + argument);
        } catch (const std::logic_error&) {
            usage(argv[0], "bad value for " + argument + ": " + value);
        }
    }
    if (options.replay.empty() && options.findings.empty()) usage(argv[0], "--findings is needed to fuzz");
    // With neither bound the loop would run until interrupted.
    if (options.replay.empty() && options.runs == 0 && options.seconds <= 0) usage(argv[0], "give --runs or --seconds");
    if (options.timeoutSeconds <= 0) usage(argv[0], "--timeout must be positive");
    return options;
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one check covers opening as well
    // as writing.
    if (!stream) throw std::runtime_error("cannot write " + path.string());
}

// As `hexdump -C`: a line that repeats the one before is shown once as "*".
std::string hexdump(std::string_view bytes) {
    std::string out;
    // Holds the offset and hex columns, at most 16 + 1 + 16 * 3 = 65 characters and the
    // terminator; the text column is built apart.
    char line[100];
    bool skipping = false;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        // Only whole lines are folded, so a short last line is printed even when it matches the
        // start of the one before. For 48 equal bytes the line at 0 is printed, 16 gives "*", and
        // 32 gives nothing.
        if (offset >= 16 && offset + 16 <= bytes.size() && bytes.substr(offset, 16) == bytes.substr(offset - 16, 16)) {
            if (!skipping) out += "*\n";
            skipping = true;
            continue;
        }
        skipping = false;
        int n = std::snprintf(line, sizeof line, "%08zx ", offset);
        std::string text;
        for (std::size_t i = offset; i < offset + 16; ++i) {
            if (i < bytes.size()) {
                // Without the unsigned type a byte such as 0xff could be negative and print as
                // ffffffff.
                const auto byte = static_cast<unsigned char>(bytes[i]);
                n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02x", byte);
                text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
            } else {
                // Pads a short last line so that its text column stays aligned.
                n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "   ");
            }
        }
        out += line;
        out += "  |" + text + "|\n";
    }
    return out;
}

// Gives 16 hex digits that depend on the text alone, so a signature leads to the same file name in
// every run. The cast keeps the result equal whether `char` is signed or not.
std::string hashText(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

// Shrinks a finding by deleting ever smaller ranges while the same finding remains.
std::string minimize(std::string input, const std::string& signature, FuzzExecutor& executor, const FuzzReader& reader,
                     std::uint64_t budget) {
    const auto stop = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minimizeSeconds));
    // False also means that the run budget, the time or the user's patience ran out; the loops
    // below then stop making changes, and `input` is still the last version that showed the
    // finding. The child may be a reused one here, which is why `consider` confirms the result
    // afterwards.
    auto reproduces = [&](const std::string& candidate) {
        if (budget == 0 || Clock::now() > stop || fuzzInterrupted) return false;
        --budget;
        const FuzzExecution result = executor.execute(candidate);
        return result.outcome == FuzzOutcome::finding && result.signature == signature;
    };
    // Ten bytes are tried with ranges of 5, 2 and 1; halving 1 gives 0 and ends the loop.
    for (std::size_t chunk = std::max<std::size_t>(input.size() / 2, 1); chunk > 0 && budget > 0; chunk /= 2) {
        for (std::size_t at = 0; at < input.size() && budget > 0 && Clock::now() <= stop;) {
            std::string candidate = input.substr(0, at) + input.substr(std::min(input.size(), at + chunk));
            if (reproduces(candidate)) {
                // `at` stays put, because the bytes after the deleted range have moved down to it.
                input = std::move(candidate);
            } else if (reader.frame && reproduces(candidate = reader.frame(std::move(candidate)))) {
                // The plain deletion lost the finding, perhaps just by breaking the framing, but
                // the reframed candidate shows it. This second try takes another run from the
                // budget.
                input = std::move(candidate);
            } else {
                // The finding needs something in this range, so it stays for this pass and smaller
                // ranges are tried later.
                at += chunk;
            }
        }
    }
    return input;
}

// Made by the first result with its signature. `count` covers seeds and mutants but not the runs
// spent on shrinking, which bypass `consider`.
struct Finding {
    std::string file;
    std::uint64_t count = 0;
};

void printInput(std::string_view input) {
    const std::string whole = hexdump(input);
    // Counts printed lines, not bytes, so a long run of one byte folds to a few lines and is shown
    // whole. A thousand bytes without repeats make 63 lines, and the first 40 * 16 = 640 bytes are
    // shown.
    if (std::count(whole.begin(), whole.end(), '\n') <= printedLines) {
        std::printf("%s", whole.c_str());
    } else {
        std::printf("%s  ... (%zu bytes in all)\n", hexdump(input.substr(0, printedLines * 16)).c_str(), input.size());
    }
}

class Fuzzer {
public:
    // `random_` reads the member `options_`, since the parameter has been moved from; that needs
    // `options_` declared before `random_`. The reader and the executor are held by reference and
    // must outlive this object.
    Fuzzer(const FuzzReader& reader, Options options, FuzzExecutor& executor)
        : reader_(reader), options_(std::move(options)), executor_(executor), random_(options_.seed) {}

    int run() {
        std::vector<FuzzSeed> seeds = readSeedFolder(options_.seeds);
        if (reader_.runtimeSeeds) {
            for (FuzzSeed& seed : reader_.runtimeSeeds(options_.cache)) seeds.push_back(std::move(seed));
        }
        // `pick` indexes the seeds without a check of its own, so the list must not be empty from
        // here on.
        if (seeds.empty()) throw std::runtime_error("no seeds in " + options_.seeds.string());
        std::size_t largest = 0;
        for (const FuzzSeed& seed : seeds) largest = std::max(largest, seed.bytes.size());
        // The mutator inserts nothing into an input already at its bound, so the largest seed gets
        // 64 KiB of room: with a bound of 1 MiB and a 3 MiB seed, mutants may reach 3 MiB + 64
        // KiB.
        const FuzzMutator mutator(reader_.dictionary, std::max(options_.maximumBytes, largest + (64u << 10)));
        fs::create_directories(options_.findings);
        std::printf("[%s] %zu seeds (largest %zu bytes), generator seed %llu\n", reader_.name.c_str(), seeds.size(),
                    largest, static_cast<unsigned long long>(options_.seed));

        // Seeds run first as they are: one that already fails is a finding too.
        for (const FuzzSeed& seed : seeds) consider(seed.bytes, executor_.execute(seed.bytes));

        // The time bound counts from here, but `runs_` already includes the seeds: `--runs 200`
        // with 300 seeds runs all the seeds and no mutant.
        const auto start = Clock::now();
        auto lastReport = start;
        while (!fuzzInterrupted && (options_.runs == 0 || runs_ < options_.runs) &&
               (options_.seconds <= 0 || seconds(start) < options_.seconds)) {
            // Separate statements fix the order of the draws, which function arguments would leave
            // to the compiler. Both references may point into `pool_`, so they must be used up
            // before `consider` changes it.
            const std::string& base = pick(seeds);
            const std::string& partner = pick(seeds);
            std::string input = mutator.mutate(base, partner, random_);
            // The other half keep their broken framing, so the checks on it are exercised too. A
            // reader without `frame` makes no draw here.
            if (reader_.frame && random_.oneIn(2)) input = reader_.frame(std::move(input));
            FuzzExecution result = executor_.execute(input);
            if (fuzzInterrupted) break;
            consider(input, std::move(result));
            if (std::chrono::duration<double>(Clock::now() - lastReport).count() >= 10) {
                lastReport = Clock::now();
                report(start, "");
            }
        }
        report(start, "done: ");
        for (const auto& [signature, finding] : findings_) {
            std::printf("  %llu x %s\n     %s\n", static_cast<unsigned long long>(finding.count), signature.c_str(),
                        finding.file.c_str());
        }
        return findings_.empty() ? 0 : 1;
    }

private:
    static double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

    // Half of the bases are seeds, half accepted mutants. A large seed costs many times more per run
    // than a small one, so it is drawn again seven times in eight.
    const std::string& pick(const std::vector<FuzzSeed>& seeds) {
        if (!pool_.empty() && random_.oneIn(2)) return pool_[random_.below(pool_.size())];
        const std::string* seed = &seeds[random_.below(seeds.size())].bytes;
        // One redraw, which may hit a large seed again, so this ends even when all seeds are
        // large. With one large seed among four, its share of seed draws falls from 25% to about
        // 9%.
        if (seed->size() > largeSeedBytes && !random_.oneIn(8)) seed = &seeds[random_.below(seeds.size())].bytes;
        return *seed;
    }

    void keep(const std::string& input) {
        if (input.size() > poolBytes / 8) return;
        if (pool_.size() < poolEntries && poolSize_ + input.size() <= poolBytes) {
            pool_.push_back(input);
            poolSize_ += input.size();
            return;
        }
        // The pool cannot be empty here: either it has all its entries, or, as the input is at
        // most 8 MiB, it already holds more than 56 MiB.
        std::string& replaced = pool_[random_.below(pool_.size())];
        // `poolSize_` is the sum of the entries' sizes, so subtracting first cannot wrap below
        // zero. An input that would not fit in the victim's place is dropped.
        if (poolSize_ - replaced.size() + input.size() > poolBytes) return;
        poolSize_ = poolSize_ - replaced.size() + input.size();
        replaced = input;
    }

    void consider(const std::string& input, FuzzExecution result) {
        ++runs_;
        if (result.outcome == FuzzOutcome::accepted) {
            ++accepted_;
            keep(input);
            return;
        }
        if (result.outcome == FuzzOutcome::refused) {
            ++refused_;
            return;
        }
        // References into a `std::map` stay valid, so `finding` can be filled in after the
        // shrinking.
        Finding& finding = findings_[result.signature];
        if (finding.count++ > 0) return;
        std::printf("[%s] new finding: %s (%zu bytes); shrinking\n", reader_.name.c_str(), result.signature.c_str(),
                    input.size());
        // Shrinking can take minutes, and a buffered stdout would hide the message until then.
        std::fflush(stdout);
        const std::string smallest = minimize(input, result.signature, executor_, reader_, options_.minimizeRuns);
        // Confirmed in a new child: a finding that needs earlier inputs in the same process says so.
        const FuzzExecution again = executor_.execute(smallest, true);
        // Another finding in the new child does not count; the signature has to match.
        const bool alone = again.outcome == FuzzOutcome::finding && again.signature == result.signature;
        const std::string stem = reader_.name + "-" + hashText(result.signature).substr(0, 8);
        finding.file = (options_.findings / (stem + ".input")).string();
        writeFile(finding.file, smallest);
        // If the new child did not show the finding, its log says nothing about it, so the log of
        // the first run is saved instead.
        writeFile(options_.findings / (stem + ".txt"),
                  result.signature + (alone ? "" : "\n(not shown again by this input alone in a new process)") + "\n\n" +
                      (alone ? again.log : result.log));
        std::printf("[%s] finding saved to %s (%zu bytes%s):\n", reader_.name.c_str(), finding.file.c_str(),
                    smallest.size(), alone ? "" : ", not shown again alone");
        printInput(smallest);
        std::fflush(stdout);
    }

    void report(Clock::time_point start, const char* prefix) {
        const double elapsed = seconds(start);
        std::printf("[%s] %s%llu runs in %.0f s (%.0f/s), %llu accepted, %llu refused, %zu kinds of finding\n",
                    reader_.name.c_str(), prefix, static_cast<unsigned long long>(runs_), elapsed,
                    elapsed > 0 ? static_cast<double>(runs_) / elapsed : 0.0, static_cast<unsigned long long>(accepted_),
                    static_cast<unsigned long long>(refused_), findings_.size());
        std::fflush(stdout);
    }

    const FuzzReader& reader_;
    Options options_;
    FuzzExecutor& executor_;
    FuzzRandom random_;
    std::vector<std::string> pool_;
    std::size_t poolSize_ = 0;
    std::map<std::string, Finding> findings_;
    std::uint64_t runs_ = 0, accepted_ = 0, refused_ = 0;
};

int replay(const Options& options, FuzzExecutor& executor) {
    int status = 0;
    for (const fs::path& file : options.replay) {
        // A new child per file keeps one file from influencing the next. An unreadable file
        // throws, which ends the replay with status 2 and leaves later files unrun.
        const FuzzExecution result = executor.execute(readFile(file), true);
        if (result.outcome == FuzzOutcome::finding) {
            std::printf("%s: finding: %s\n%s\n", file.c_str(), result.signature.c_str(), result.log.c_str());
            status = 1;
        } else {
            std::printf("%s: %s\n", file.c_str(), result.outcome == FuzzOutcome::accepted ? "accepted" : "refused");
        }
    }
    return status;
}

}  // namespace

std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    // For an empty file this sets `buffer`'s fail bit, as no character is inserted; the text is
    // still the correct empty string.
    buffer << stream.rdbuf();
    return buffer.str();
}

fs::path FuzzScratch::write(const std::string& name, std::string_view bytes) const {
    const fs::path path = folder / name;
    writeFile(path, bytes);
    return path;
}

std::vector<FuzzSeed> readSeedFolder(const fs::path& folder) {
    std::vector<FuzzSeed> seeds;
    std::error_code error;
    // The `error_code` overload turns a missing folder into false instead of an exception.
    if (!fs::is_directory(folder, error)) return seeds;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory order is unspecified, and seeds are drawn by index, so without sorting the same
    // generator seed could give different runs.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) seeds.push_back({file.filename().string(), readFile(file)});
    return seeds;
}

std::vector<fs::path> cachedModelFiles(const fs::path& cacheFolder, const std::string& name) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(cacheFolder, error)) return files;
    for (const auto& entry : fs::directory_iterator(cacheFolder)) {
        const fs::path file = entry.path() / "package" / "models" / name;
        // Cache entries without this file are passed over, not treated as errors.
        if (fs::is_regular_file(file, error)) files.push_back(file);
    }
    std::sort(files.begin(), files.end());
    return files;
}

int fuzzMain(int argc, char** argv, const FuzzReader& reader) {
    const Options options = parseOptions(argc, argv, reader);
    std::signal(SIGINT, [](int) { fuzzInterrupted = 1; });
    // The process id keeps drivers running at the same time out of each other's folders.
    const fs::path scratch = fs::temp_directory_path() / ("ploven-fuzz-" + reader.name + "-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    // Stands if anything below throws; otherwise 0 means no finding and 1 at least one.
    int status = 2;
    try {
        // Lives inside the `try` block so that it is destroyed before the scratch folder it works
        // in is removed.
        FuzzExecutor executor(reader, scratch, options.timeoutSeconds, options.memoryMB);
        status = options.replay.empty() ? Fuzzer(reader, options, executor).run() : replay(options, executor);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}

}  // namespace ploven::fuzz
