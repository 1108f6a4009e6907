#pragma once

// The view model of ReaderPauseResumeButton: follows the reader for one source and pauses or resumes it.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Speech/ReaderPauseResumePresentation.hpp"
#endif

#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ploven {

// Not final: QML makes its own subclass of a creatable type.
class ReaderPauseResumeControl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The application's reader; none shows nothing.
    Q_PROPERTY(ploven::ReaderService* reader READ reader WRITE setReader NOTIFY inputsChanged)
    // The source whose reading the control pauses and resumes; empty shows nothing.
    Q_PROPERTY(QString sourceID READ sourceID WRITE setSourceID NOTIFY inputsChanged)
    // Words naming what is read, appended to the title ("the reply").
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY inputsChanged)
    Q_PROPERTY(bool isShown READ isShown NOTIFY presentationChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY presentationChanged)
    Q_PROPERTY(QString title READ title NOTIFY presentationChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY presentationChanged)
    Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY presentationChanged)

public:
    explicit ReaderPauseResumeControl(QObject* parent = nullptr);

    ReaderService* reader() const { return reader_; }
    void setReader(ReaderService* reader);
    QString sourceID() const { return sourceID_; }
    void setSourceID(const QString& sourceID);
    QString subject() const { return subject_; }
    void setSubject(const QString& subject);
    bool isShown() const { return presentation_.isShown; }
    bool isPaused() const { return presentation_.isPaused; }
    QString title() const { return QString::fromStdString(presentation_.title); }
    QString symbol() const { return QString::fromStdString(presentation_.symbol); }
    QString accessibilityValue() const { return QString::fromStdString(presentation_.accessibilityValue); }

    // True when the reader accepted the pause or resume.
    Q_INVOKABLE bool perform();

signals:
    void inputsChanged();
    void presentationChanged();

private:
    std::optional<std::string> source() const;
    void update();

    QPointer<ReaderService> reader_;
    QString sourceID_;
    QString subject_;
    ReaderPauseResumePresentation presentation_ = ReaderPauseResumePresentation::make({}, std::nullopt, std::nullopt, "");
};

}  // namespace ploven
