#pragma once

// The companion panel's presentation of the session it shows, kept current from the workspace, the
// reader and the companion state: the caption with the sprite's animation, and the reading entries
// of the options menu. The menu captures the presentation when it opens; its entries act only while
// the panel still shows what they were offered for. `changed` is emitted only when the presentation
// differs. Main thread.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Companion/CompanionPresentation.hpp"
#endif

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ploven {

class CompanionDesktopState;
class ReaderService;
class WorkspaceModel;

class CompanionPresentationModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the companion's panel.")
    // The caption: "Generating response", "Reading aloud", "Response ready", ...
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // The actions row shows the caption while a request can be stopped or a reply is read.
    Q_PROPERTY(bool showsStatus READ showsStatus NOTIFY changed)
    // The sprite's animation ("idle", "working", ...): still while the voice chat is paused, and the
    // end-of-reply animations only as one-shot motions.
    Q_PROPERTY(QString spriteAnimation READ spriteAnimation NOTIFY changed)
    // The source being read aloud, empty when none: the menu then offers pause or resume and
    // "Stop Reading" in place of "Read Latest".
    Q_PROPERTY(QString readingSourceID READ readingSourceID NOTIFY changed)
    // "Read Latest" is enabled: a reply with text that arrived after the presentation began.
    Q_PROPERTY(bool canReadLatest READ canReadLatest NOTIFY changed)

public:
    CompanionPresentationModel(WorkspaceModel& model, ReaderService& reader, CompanionDesktopState& state,
                               QObject* parent = nullptr);

    const CompanionPresentation& presentation() const { return presentation_; }
    QString status() const;
    bool showsStatus() const;
    QString spriteAnimation() const;
    QString readingSourceID() const;
    bool canReadLatest() const;

    // The options menu opens: its entries act for what the panel shows now.
    Q_INVOKABLE void captureForMenu();
    // The menu's entries, for the captured presentation (the current one when none was captured);
    // true when they handed something to the reader or stopped it.
    Q_INVOKABLE bool stopReading();
    Q_INVOKABLE bool readLatest();

signals:
    void changed();

private:
    void refresh();
    const CompanionPresentation& displayed() const { return menuPresentation_ ? *menuPresentation_ : presentation_; }

    WorkspaceModel& model_;
    ReaderService& reader_;
    CompanionDesktopState& state_;
    CompanionPresentation presentation_;
    // What the properties read besides the presentation.
    bool isConversationPaused_ = false;
    std::optional<UUID> assistantTurnIDBeforePresentation_;
    std::optional<CompanionPresentation> menuPresentation_;
};

}  // namespace ploven
