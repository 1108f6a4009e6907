#pragma once

// The packaged third-party notices ("PLOVEN_Third_Party_Notices_1.0.txt") for their window: read off
// the GUI thread and shown unchanged. "Loading notices…" until the read ends; a missing or unreadable
// file, or one that is not UTF-8, shows a sentence naming the support address instead.

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <filesystem>

namespace ploven {

class PLOVENThirdPartyNoticesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The notices are opened by the application.")
    Q_PROPERTY(QString notices READ notices NOTIFY noticesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY noticesChanged)

public:
    static constexpr const char* fileName = "PLOVEN_Third_Party_Notices_1.0.txt";

    explicit PLOVENThirdPartyNoticesModel(std::filesystem::path folder, QObject* parent = nullptr);
    ~PLOVENThirdPartyNoticesModel() override;

    const QString& notices() const { return notices_; }
    bool isLoading() const { return isLoading_; }

    // Reads the file again, showing "Loading notices…" meanwhile.
    Q_INVOKABLE void load();

signals:
    void noticesChanged();

private:
    void setNotices(QString notices, bool loading);

    std::filesystem::path folder_;
    QString notices_;
    bool isLoading_ = true;
    AsyncTask load_;
};

}  // namespace ploven
