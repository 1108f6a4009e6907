#include "PLOVENDORUravuza/Engine/UnavailableRuntimeEngine.hpp"
#include "PLOVENDORUravuza/Service/RuntimeServiceMain.hpp"

int main(int argc, char** argv) {
    ploven::RuntimeServiceEnvironment environment;
    environment.makeEngine = [](const ploven::RuntimeModelRegistry*) {
        return std::make_shared<ploven::UnavailableRuntimeEngine>();
    };
    return ploven::RuntimeServiceMain::main(argc, argv, std::move(environment));
}
