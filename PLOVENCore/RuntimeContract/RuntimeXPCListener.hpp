#pragma once

#include "PLOVENCore/RuntimeContract/PLOVENRuntimeXPCProtocol.hpp"
#include "Platform/IPC/IPCServer.hpp"

#include <filesystem>
#include <memory>

namespace ploven {

// The service's side: accepts connections of this user's processes on `socketPath` and serves
// every one with the one shared `service`, each call on its own thread. The sink handed to
// `service.stream` forwards each event to the calling application and delivers its answer.
class RuntimeXPCListener {
public:
    // Throws `platform::IPCError` when the socket cannot be served (another service holds it).
    RuntimeXPCListener(std::filesystem::path socketPath, std::shared_ptr<PLOVENRuntimeXPCProtocol> service);

    // Stops accepting, ends every connection (the service's sinks then answer false) and joins
    // every call's thread. Idempotent; also done on destruction.
    void stop();

private:
    platform::IPCServer server_;
};

}  // namespace ploven
