#pragma once

// The workspace's error and notices as the windows show them. Each error written gets a serial
// number of its own, so that the same sentence raised twice (a refused quit, then another) is told
// apart: `errorSerial` changes and `errorRaised` is emitted every time, while the text alone would
// not change.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <string>

namespace ploven {

class WorkspaceModel;

class WorkspaceErrors final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application over its workspace.")
    // Empty when there is nothing to show.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
    // The serial number of the latest error written; 0 before the first.
    Q_PROPERTY(qint64 errorSerial READ errorSerial NOTIFY errorChanged)
    Q_PROPERTY(QString fallbackNoticeMessage READ fallbackNoticeMessage NOTIFY fallbackNoticeMessageChanged)
    Q_PROPERTY(QString configurationError READ configurationError NOTIFY configurationErrorChanged)

public:
    explicit WorkspaceErrors(WorkspaceModel& workspace, QObject* parent = nullptr);

    QString errorMessage() const;
    qint64 errorSerial() const;
    QString fallbackNoticeMessage() const;
    QString configurationError() const;

    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void dismissFallbackNotice();

signals:
    // Every error written, an equal sentence too.
    void errorRaised(qint64 serial, const QString& message);
    void errorChanged();
    void fallbackNoticeMessageChanged();
    void configurationErrorChanged();

private:
    void announceError(std::uint64_t serial, const std::string& message);

    WorkspaceModel& workspace_;
};

}  // namespace ploven
