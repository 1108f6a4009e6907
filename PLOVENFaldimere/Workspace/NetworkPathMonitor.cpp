#include "PLOVENFaldimere/Workspace/NetworkPathMonitor.hpp"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QTimer>

namespace ploven {

namespace {

// Online, or a backend that cannot tell: only a known loss holds the downloads back.
bool isAvailable(QNetworkInformation::Reachability reachability) {
    return reachability == QNetworkInformation::Reachability::Online ||
           reachability == QNetworkInformation::Reachability::Unknown;
}

}  // namespace

QNetworkInformation* NetworkPathMonitor::reachabilityBackend() {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return nullptr;
    return QNetworkInformation::instance();
}

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::start(std::function<void(bool available)> report,
                                                              QNetworkInformation* (*backend)()) {
    QNetworkInformation* information = backend();
    if (!information) {
        QTimer::singleShot(0, QCoreApplication::instance(), [report] { report(true); });
        return nullptr;
    }
    std::unique_ptr<NetworkPathMonitor> monitor(new NetworkPathMonitor());
    monitor->connection_ = QObject::connect(information, &QNetworkInformation::reachabilityChanged, information,
                                            [report](QNetworkInformation::Reachability reachability) {
                                                report(isAvailable(reachability));
                                            });
    // The first report, as a path monitor gives it for the current path.
    QTimer::singleShot(0, information, [report, information] { report(isAvailable(information->reachability())); });
    return monitor;
}

NetworkPathMonitor::~NetworkPathMonitor() { QObject::disconnect(connection_); }

}  // namespace ploven
