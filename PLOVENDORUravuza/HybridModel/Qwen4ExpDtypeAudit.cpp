/*
 * Builds and logs one line of dtypes per layer, remembering the reported layers in a process-wide
 * set behind a mutex. report() does not consult isEnabled(), so the caller has to test it first;
 * reset() empties the set.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDtypeAudit.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace ploven {
namespace {

// A function-local static is built on first use, so the lock exists however early report() is
// called.
std::mutex& seenLock() {
    static std::mutex lock;
    return lock;
}

std::set<int>& seen() {
    static std::set<int> layers;
    return layers;
}

}  // namespace

bool Qwen4ExpDtypeAudit::enables(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool Qwen4ExpDtypeAudit::isEnabled() {
    // Evaluated once: changing the variable later in the process has no effect.
    static const bool enabled = enables(std::getenv("ZORE38_DTYPE_AUDIT"));
    return enabled;
}

std::optional<std::string> Qwen4ExpDtypeAudit::report(int layer, const std::string& kind, const tensor::Array& input,
                                                      const tensor::Array& output, const lm::KVCache& cache) {
    {
        // The lock covers the set alone; formatting and logging run outside it. A second report
        // for a layer fails the insert and returns, even with another kind or other dtypes.
        std::lock_guard guard(seenLock());
        if (!seen().insert(layer).second) {
            return std::nullopt;
        }
    }
    std::string cacheTypes;
    bool floatState = false;
    for (const auto& array : cache.state()) {
        cacheTypes += (cacheTypes.empty() ? "" : ",") + std::string(tensor::dtypeName(array.dtype()));
        floatState = floatState || array.dtype() == tensor::Dtype::float32;
    }
    // A float32 recurrent state is expected; only the attention's cache should stay narrow.
    const bool suspicious = input.dtype() == tensor::Dtype::float32 || output.dtype() == tensor::Dtype::float32 ||
                            (kind == "QSA" && floatState);
    // Sixteen bytes hold any 32-bit int, at most 11 characters and the terminator; layer 7 is
    // padded to two places.
    char number[16];
    std::snprintf(number, sizeof number, "%2d", layer);
    std::string line = "DTYPE-AUDIT couche " + std::string(number) + " " + kind + " · entrée " +
                       std::string(tensor::dtypeName(input.dtype())) + " · sortie " +
                       std::string(tensor::dtypeName(output.dtype())) + " · cache [" + cacheTypes + "]";
    if (suspicious) {
        line += "   <-- FUITE ?";
    }
    logger(serviceLogSubsystem, "DtypeAudit")->info("{}", line);
    return line;
}

void Qwen4ExpDtypeAudit::reset() {
    std::lock_guard guard(seenLock());
    seen().clear();
}

}  // namespace ploven
