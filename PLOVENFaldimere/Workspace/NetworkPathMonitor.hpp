#pragma once

// The desktop's network availability for the model downloads, from Qt's network information where
// a backend for reachability exists (NetworkManager, GLib). Without one there is no monitor, and a
// lost network shows only through the transfers' own errors.

#include <QMetaObject>

#include <functional>
#include <memory>

class QNetworkInformation;

namespace ploven {

class NetworkPathMonitor {
public:
    // Qt's backend for reachability, loaded on first use; none when no plugin gives one.
    static QNetworkInformation* reachabilityBackend();

    // Reports the current availability soon after the start and every change afterwards, on the main
    // thread. Without a backend it returns none and reports the network available once, so that what
    // waits for the first report (an interrupted download's resume) still runs.
    static std::unique_ptr<NetworkPathMonitor> start(std::function<void(bool available)> report,
                                                     QNetworkInformation* (*backend)() = reachabilityBackend);
    ~NetworkPathMonitor();
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

private:
    NetworkPathMonitor() = default;
    QMetaObject::Connection connection_;
};

}  // namespace ploven
