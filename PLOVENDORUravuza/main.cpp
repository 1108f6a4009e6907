/*
 * Starts the runtime service with a factory that builds a TensorRuntimeEngine over the registry it
 * receives, and returns the service's result as the exit code.
 */
#include "PLOVENDORUravuza/Engine/TensorRuntimeEngine.hpp"
#include "PLOVENDORUravuza/Service/RuntimeServiceMain.hpp"

int main(int argc, char** argv) {
    ploven::RuntimeServiceEnvironment environment;
    environment.makeEngine = [](const ploven::RuntimeModelRegistry* registry) {
        return std::make_shared<ploven::TensorRuntimeEngine>(registry);
    };
    return ploven::RuntimeServiceMain::main(argc, argv, std::move(environment));
}
