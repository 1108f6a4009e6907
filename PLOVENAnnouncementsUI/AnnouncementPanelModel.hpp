/*
 * Gives QML a read-only view of one announcement at a time. show() is the one place the stored
 * values change; it replaces them together, rebuilds the presentation and emits changed(), after
 * which the bindings read the getters again. Most getters unwrap a field of the presentation,
 * while the picture and video come straight from the media. The invokable methods carry gestures
 * the other way, to the owner's callbacks.
 */
#pragma once

// The announcement panel's view model: the owner sets the item, its state, its media and the actions
// whenever its own state changes; the panel draws the presentation and calls back for every user
// decision. It owns no data and changes nothing itself.

#include "PLOVENAnnouncementsUI/AnnouncementPanelPresentation.hpp"

#include <QImage>
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQmlIntegration>

namespace ploven {

// Every property shares the one changed() signal, so a show() makes QML re-evaluate all its
// bindings on this model. A new property that reads these members needs the same NOTIFY, or its
// bindings keep the old value.
class AnnouncementPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The announcements window makes the panel's model.")
    Q_PROPERTY(QString itemID READ itemID NOTIFY changed)
    Q_PROPERTY(QString counter READ counter NOTIFY changed)
    Q_PROPERTY(bool showsPaging READ showsPaging NOTIFY changed)
    Q_PROPERTY(bool previousEnabled READ previousEnabled NOTIFY changed)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY changed)
    Q_PROPERTY(bool hasTitle READ hasTitle NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString date READ date NOTIFY changed)
    // Each {text, accented}.
    Q_PROPERTY(QVariantList badges READ badges NOTIFY changed)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool hasLink READ hasLink NOTIFY changed)
    Q_PROPERTY(QString linkLabel READ linkLabel NOTIFY changed)
    Q_PROPERTY(QString linkHost READ linkHost NOTIFY changed)
    Q_PROPERTY(QString linkAccessibleName READ linkAccessibleName NOTIFY changed)
    Q_PROPERTY(QString mediaRole READ mediaRole NOTIFY changed)
    Q_PROPERTY(QString mediaText READ mediaText NOTIFY changed)
    Q_PROPERTY(QString mediaAccessibleName READ mediaAccessibleName NOTIFY changed)
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool playEnabled READ playEnabled NOTIFY changed)
    Q_PROPERTY(QImage image READ image NOTIFY changed)
    Q_PROPERTY(QUrl video READ video NOTIFY changed)
    Q_PROPERTY(bool isSuppressed READ isSuppressed NOTIFY changed)

public:
    explicit AnnouncementPanelModel(QObject* parent = nullptr) : QObject(parent) {}

    // Takes its arguments by value and moves them in. It emits changed() even when nothing
    // differs, and directly connected handlers run before it returns, by which time all members
    // are up to date.
    void show(AnnouncementItem item, AnnouncementPresentationState state, AnnouncementMediaPresentation media,
              AnnouncementPanelActions actions);

    // These four return references into the model, whose contents the next show() replaces; copy
    // what must outlast it.
    const AnnouncementItem& item() const { return item_; }
    const AnnouncementPresentationState& state() const { return state_; }
    const AnnouncementMediaPresentation& media() const { return media_; }
    const AnnouncementPanelPresentation& presentation() const { return presentation_; }

    QString itemID() const { return QString::fromStdString(item_.id()); }
    QString counter() const { return presentation_.counter; }
    bool showsPaging() const { return presentation_.showsPaging; }
    bool previousEnabled() const { return presentation_.previousEnabled; }
    bool nextEnabled() const { return presentation_.nextEnabled; }
    // title() gives an empty string both for an absent title and for an empty one; this tells them
    // apart. The message and link label are paired the same way.
    bool hasTitle() const { return presentation_.title.has_value(); }
    QString title() const { return presentation_.title.value_or(QString()); }
    QString date() const { return presentation_.date; }
    // Builds a new list on each read, since QML needs maps in place of the badge structs.
    QVariantList badges() const;
    bool hasMessage() const { return presentation_.message.has_value(); }
    QString message() const { return presentation_.message.value_or(QString()); }
    bool hasLink() const { return presentation_.linkLabel.has_value(); }
    QString linkLabel() const { return presentation_.linkLabel.value_or(QString()); }
    QString linkHost() const { return presentation_.linkHost; }
    QString linkAccessibleName() const { return presentation_.linkAccessibleName; }
    QString mediaRole() const { return presentation_.mediaRole; }
    QString mediaText() const { return presentation_.mediaText; }
    QString mediaAccessibleName() const { return presentation_.mediaAccessibleName; }
    // Separates no progress at all from progress of 0, which progress() reports alike.
    bool hasProgress() const { return presentation_.progress.has_value(); }
    double progress() const { return presentation_.progress.value_or(0); }
    bool playEnabled() const { return presentation_.playEnabled; }
    // Returned whatever mediaRole() says. The copy is cheap because QImage shares its pixels until
    // one side writes.
    QImage image() const { return media_.image; }
    QUrl video() const { return media_.video; }
    // Reflects the last show(), so toggleSuppressed() does not alter it; a control bound to it
    // follows once the owner shows the new state.
    bool isSuppressed() const { return presentation_.isSuppressed; }

    // One call per user gesture; each does nothing where its callback is absent.
    Q_INVOKABLE void toggleSuppressed(bool suppressed);
    // Passes on the presentation's URL, and only while a link label is present.
    Q_INVOKABLE void openLink();
    // Neither this nor next() consults previousEnabled() or nextEnabled(); the presence of the
    // callback is the sole condition.
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void done();
    // Also requires playEnabled().
    Q_INVOKABLE void loadVideo();

signals:
    void changed();

private:
    AnnouncementItem item_;
    AnnouncementPresentationState state_;
    AnnouncementMediaPresentation media_;
    // Used twice: called for the gestures, and handed to the presentation's make() along with the
    // item, state and media.
    AnnouncementPanelActions actions_;
    // Made from empty values so that the getters have a presentation to read before the first
    // show().
    AnnouncementPanelPresentation presentation_ = AnnouncementPanelPresentation::make({}, {}, {}, {});
};

}  // namespace ploven
