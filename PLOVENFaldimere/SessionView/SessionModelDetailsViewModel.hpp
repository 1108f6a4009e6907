#pragma once

// The model details section of one session view: its title and one row per model revision that
// answered, recomputed when the session or the catalogue changes. Read-only; the rows are few (one
// per model revision), handed to the view as a list of maps.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Presentation/SessionModelDetailsPresentation.hpp"
#endif

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ploven {

class WorkspaceModel;

class SessionModelDetailsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each session view.")
    Q_PROPERTY(QString sessionID READ sessionID WRITE setSessionID NOTIFY sessionIDChanged)
    // False: the section is not shown at all.
    Q_PROPERTY(bool hasRecords READ hasRecords NOTIFY presentationChanged)
    Q_PROPERTY(QString title READ title NOTIFY presentationChanged)
    // Each row: accessibilityID, hasMetadata, displayName, publisherLine, repositoryLine, revisionLine,
    // licenceLine, commercialUse, identity, requestCountText, modelPage (a link map or absent) and
    // termsLinks (link maps: title, url, accessibilityID).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY presentationChanged)

public:
    explicit SessionModelDetailsViewModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    QString sessionID() const;
    void setSessionID(const QString& id);
    bool hasRecords() const { return !presentation_.rows.empty(); }
    QString title() const;
    QVariantList rows() const;

    // Hands an https link to the desktop; anything else is refused.
    Q_INVOKABLE bool openLink(const QString& url);

signals:
    void sessionIDChanged();
    void presentationChanged();

private:
    void refresh();

    WorkspaceModel& workspace_;
    std::optional<UUID> sessionID_;
    SessionModelDetailsPresentation presentation_;
};

}  // namespace ploven
