// The service executable over the scripted model host, started by the black-box tests.

#include "PLOVENDORUravuza/Service/RuntimeServiceMain.hpp"
#include "PLOVENDORUravuza/tests/FakeMLXRuntimeEngine.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    ploven::RuntimeServiceEnvironment environment;
    environment.makeEngine = [](const ploven::RuntimeModelRegistry* registry) {
        return std::make_shared<ploven::serviceTest::FakeMLXRuntimeEngine>(
            registry, ploven::serviceTest::FakeEngineScript::fromEnvironment());
    };
    // The tests write their own build configuration.
    if (const char* folder = std::getenv("PLOVEN_TEST_CONFIGURATION_FOLDER")) environment.configurationFolder = folder;
    return ploven::RuntimeServiceMain::main(argc, argv, std::move(environment));
}
