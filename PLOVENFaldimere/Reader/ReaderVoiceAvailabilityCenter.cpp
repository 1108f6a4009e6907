/*
 * Turns a change in one of the synthesizer's voice folders, or a direct post from any thread, into
 * one queued signal on the thread this object lives in.
 */
#include "PLOVENFaldimere/Reader/ReaderVoiceAvailabilityCenter.hpp"

#include "PLOVENFaldimere/Reader/EspeakSpeechSynthesizer.hpp"

#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QString>

namespace ploven {

ReaderVoiceAvailabilityCenter::ReaderVoiceAvailabilityCenter(QObject* parent) : QObject(parent) {}

ReaderVoiceAvailabilityCenter::~ReaderVoiceAvailabilityCenter() = default;

std::unique_ptr<ReaderVoiceAvailabilityCenter> ReaderVoiceAvailabilityCenter::watchingInstalledVoices(QObject* parent) {
    auto center = std::make_unique<ReaderVoiceAvailabilityCenter>(parent);
    // Owned by the centre through Qt parentage, so the raw pointer needs no delete; a centre built
    // through the constructor alone leaves it null.
    center->watcher_ = new QFileSystemWatcher(center.get());
    for (const auto& folder : EspeakSpeechEngine::voiceFolders()) {
        center->watcher_->addPath(QString::fromStdString(folder.string()));
    }
    connect(center->watcher_, &QFileSystemWatcher::directoryChanged, center.get(),
            &ReaderVoiceAvailabilityCenter::postAvailableVoicesChanged);
    return center;
}

void ReaderVoiceAvailabilityCenter::postAvailableVoicesChanged() {
    // Queued even when posted from the object's own thread, so listeners run from the event loop
    // and not inside the caller.
    QMetaObject::invokeMethod(this, &ReaderVoiceAvailabilityCenter::availableVoicesChanged, Qt::QueuedConnection);
}

}  // namespace ploven
