// The service executable whose pinned-model executor takes the tests' small checkpoint in place of the
// pinned one. Everything else is the shipped service's own: the catalogue record is checked against the
// file-list digest this build pins, the folder against the record, config.json and the index against the
// build's digests, and the request memory profile comes from the pinned configuration's digest. The
// executor's checks and the schema compiler read a machine with memory to spare, whatever this shared
// one has free at the moment.

#include "PLOVENDORUravuza/Engine/TensorRuntimeEngine.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashCheckpointSupport.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/Service/RuntimeServiceMain.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    ploven::flashhost::compileSchemasOnARoomyHost();
    ploven::RuntimeServiceEnvironment environment;
    environment.makeEngine = [](const ploven::RuntimeModelRegistry* registry) {
        static ploven::flashhost::FakeHost roomy;
        static const ploven::PLOVENFlashHostEnvironment host = roomy.environmentOnTheRealClock();
        ploven::EngineFlashSetup setup;
        setup.executor.checkpoints = {ploven::flashcheckpoint::FlashCheckpoint::pinnedStandIn()};
        setup.executor.environment = &host;
        // The expiry test parks an input for a second instead of half a minute.
        if (const char* lifetime = std::getenv("PLOVEN_STAND_IN_PREPARED_INPUT_LIFETIME_MS")) {
            setup.preparedInputLifetime = std::chrono::milliseconds(std::stoll(lifetime));
        }
        return std::make_shared<ploven::TensorRuntimeEngine>(registry, ::tensor::Allocator::shared(), std::move(setup));
    };
    // The catalogue record declares the pinned model's 24 GiB: admitted as on a machine sized for it.
    environment.machineMemoryBytes = std::uint64_t{64} << 30;
    return ploven::RuntimeServiceMain::main(argc, argv, std::move(environment));
}
