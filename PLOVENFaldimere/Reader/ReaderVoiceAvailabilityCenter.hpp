#pragma once

// Tells the reader that the set of installed speech voices changed. A notice may be posted from any
// thread; listeners hear of it on the main thread. The standard centre watches the synthesizer's voice
// folders; tests post notices themselves.

#include <QObject>

#include <memory>

class QFileSystemWatcher;

namespace ploven {

class ReaderVoiceAvailabilityCenter final : public QObject {
    Q_OBJECT

public:
    explicit ReaderVoiceAvailabilityCenter(QObject* parent = nullptr);
    ~ReaderVoiceAvailabilityCenter() override;

    // A centre that posts when the synthesizer's voice folders change.
    static std::unique_ptr<ReaderVoiceAvailabilityCenter> watchingInstalledVoices(QObject* parent = nullptr);

    // Thread-safe.
    void postAvailableVoicesChanged();

signals:
    // Main thread, once per posted notice.
    void availableVoicesChanged();

private:
    QFileSystemWatcher* watcher_ = nullptr;
};

}  // namespace ploven
