#pragma once

// Tells observers when a key of a defaults file was written or removed, by whichever store on that
// file wrote it, so that a view shows a value another part of the application changed. Writes are
// announced whether or not the value differs; observers compare for themselves. Main thread.

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <string_view>

namespace ploven {

class UserDefaultsObservation final : public QObject {
    Q_OBJECT

public:
    static UserDefaultsObservation& shared();

    // Calls `changed` after every write or removal of `key` in `file`, until `context` goes away or
    // the returned connection is disconnected.
    QMetaObject::Connection observe(const std::filesystem::path& file, std::string_view key, QObject* context,
                                    std::function<void()> changed);

    // The name a file is announced under: its absolute, lexically normal path.
    static QString fileIdentity(const std::filesystem::path& file);

signals:
    void keyChanged(const QString& file, const QString& key);
};

}  // namespace ploven
