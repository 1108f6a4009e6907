/*
 * Relays writes to defaults files through one process-wide object, whose single signal carries
 * file and key and is filtered in each observer's connection against the identity and key captured
 * on subscribing.
 */
#include "PLOVENFaldimere/Foundation/UserDefaultsObservation.hpp"

#include <QCoreApplication>

namespace ploven {

UserDefaultsObservation& UserDefaultsObservation::shared() {
    static UserDefaultsObservation* const observation = [] {
        // Not deleted on exit, so the reference handed out stays valid during static destruction
        // too.
        auto* made = new UserDefaultsObservation;
        // Observers hear of writes on the main thread, whichever thread asked first.
        if (QCoreApplication* application = QCoreApplication::instance()) made->moveToThread(application->thread());
        return made;
    }();
    return *observation;
}

QString UserDefaultsObservation::fileIdentity(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    // An unresolvable path is used as given. Normalizing is purely lexical: "/a/./b/../c.conf"
    // becomes "/a/c.conf", while symbolic links are not followed.
    if (error) absolute = file;
    return QString::fromStdString(absolute.lexically_normal().string());
}

QMetaObject::Connection UserDefaultsObservation::observe(const std::filesystem::path& file, std::string_view key,
                                                         QObject* context, std::function<void()> changed) {
    return connect(this, &UserDefaultsObservation::keyChanged, context,
                   [file = fileIdentity(file), key = QString::fromUtf8(key.data(), qsizetype(key.size())),
                    changed = std::move(changed)](const QString& changedFile, const QString& changedKey) {
                       if (changedKey == key && changedFile == file) changed();
                   });
}

}  // namespace ploven
