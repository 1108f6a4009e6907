/*
 * Keeps a cached presentation in step with a reader, a source and a subject. Setters and reader
 * signals all lead to update(), which rebuilds the presentation and announces it only if it
 * differs. perform() asks the reader directly instead of trusting the cached state.
 */
#include "PLOVENFaldimere/Speech/ReaderPauseResumeControl.hpp"

#include "PLOVENFaldimere/Reader/ReaderService.hpp"

namespace ploven {

ReaderPauseResumeControl::ReaderPauseResumeControl(QObject* parent) : QObject(parent) {}

void ReaderPauseResumeControl::setReader(ReaderService* reader) {
    if (reader == reader_) return;
    // Without this the previous reader would go on triggering updates after being replaced.
    if (reader_) disconnect(reader_, nullptr, this, nullptr);
    reader_ = reader;
    if (reader_) {
        connect(reader_, &ReaderService::activityChanged, this, &ReaderPauseResumeControl::update);
        connect(reader_, &ReaderService::pausedSourceIDChanged, this, &ReaderPauseResumeControl::update);
        // Qt clears guarded pointers before it emits destroyed, so update() already sees no reader
        // and falls back to the empty activity.
        connect(reader_, &QObject::destroyed, this, &ReaderPauseResumeControl::update);
    }
    emit inputsChanged();
    update();
}

void ReaderPauseResumeControl::setSourceID(const QString& sourceID) {
    if (sourceID == sourceID_) return;
    sourceID_ = sourceID;
    emit inputsChanged();
    update();
}

void ReaderPauseResumeControl::setSubject(const QString& subject) {
    if (subject == subject_) return;
    subject_ = subject;
    emit inputsChanged();
    update();
}

std::optional<std::string> ReaderPauseResumeControl::source() const {
    // An empty QML string becomes no source, which the presentation treats as not shown and not
    // paused.
    if (sourceID_.isEmpty()) return std::nullopt;
    return sourceID_.toStdString();
}

bool ReaderPauseResumeControl::perform() {
    return reader_ && ReaderPauseResumePresentation::perform(*reader_, source());
}

void ReaderPauseResumeControl::update() {
    const bool hasReader = !reader_.isNull();
    auto presentation = ReaderPauseResumePresentation::make(hasReader ? reader_->activity() : ReaderActivity{},
                                                            hasReader ? reader_->pausedSourceID() : std::nullopt, source(),
                                                            subject_.toStdString());
    // Reader activity can change without affecting this source; comparing first spares the
    // bindings a pointless re-evaluation.
    if (presentation == presentation_) return;
    presentation_ = std::move(presentation);
    emit presentationChanged();
}

}  // namespace ploven
