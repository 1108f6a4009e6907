/*
 * Finds the chosen session in the workspace, turns its model records and the catalogue into a
 * presentation, and hands that to QML as variant maps. A new session id, a session change or a
 * change in the local model library each lead to refresh, which replaces the cached presentation
 * and signals only when the result differs. Opening a link is separate and touches none of this
 * state.
 */
#include "PLOVENFaldimere/SessionView/SessionModelDetailsViewModel.hpp"

#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

namespace ploven {

namespace {

// QML reads these keys by name, so renaming one here breaks the view without a compile error.
QVariantMap linkMap(const SessionModelDetailsPresentation::Link& link) {
    return {{QStringLiteral("title"), toQString(link.title)},
            {QStringLiteral("url"), toQString(link.url)},
            {QStringLiteral("accessibilityID"), toQString(link.accessibilityID)}};
}

}  // namespace

SessionModelDetailsViewModel::SessionModelDetailsViewModel(WorkspaceModel& workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {
    connect(&workspace_, &WorkspaceModel::sessionsChanged, this, &SessionModelDetailsViewModel::refresh);
    // The catalogue is an input of the rows too, so a library change can alter them while the
    // session stays the same.
    connect(&workspace_.localModels(), &LocalModelLibrary::changed, this, &SessionModelDetailsViewModel::refresh);
}

QString SessionModelDetailsViewModel::sessionID() const { return toQString(sessionID_); }

void SessionModelDetailsViewModel::setSessionID(const QString& id) {
    const std::optional<UUID> parsed = uuidFromQString(id);
    if (parsed == sessionID_) return;
    sessionID_ = parsed;
    emit sessionIDChanged();
    refresh();
}

QString SessionModelDetailsViewModel::title() const { return toQString(presentation_.title); }

// The list is built anew from the cached presentation on each read, so a caller's copy does not
// follow later refreshes.
QVariantList SessionModelDetailsViewModel::rows() const {
    QVariantList rows;
    for (const auto& row : presentation_.rows) {
        QVariantList terms;
        for (const auto& link : row.termsLinks) terms.append(linkMap(link));
        QVariantMap map{{QStringLiteral("accessibilityID"), toQString(row.accessibilityID)},
                        {QStringLiteral("hasMetadata"), row.hasMetadata},
                        {QStringLiteral("displayName"), toQString(row.displayName)},
                        {QStringLiteral("publisherLine"), toQString(row.publisherLine)},
                        {QStringLiteral("repositoryLine"), toQString(row.repositoryLine)},
                        {QStringLiteral("revisionLine"), toQString(row.revisionLine)},
                        {QStringLiteral("licenceLine"), toQString(row.licenceLine)},
                        {QStringLiteral("commercialUse"), toQString(row.commercialUse)},
                        {QStringLiteral("identity"), toQString(row.identity)},
                        {QStringLiteral("requestCountText"), toQString(row.requestCountText)},
                        {QStringLiteral("termsLinks"), terms}};
        // Without a model page the key is missing from the map, and QML reads undefined rather
        // than an empty link.
        if (row.modelPage) map.insert(QStringLiteral("modelPage"), linkMap(*row.modelPage));
        rows.append(map);
    }
    return rows;
}

bool SessionModelDetailsViewModel::openLink(const QString& url) {
    // The check comes before the desktop is handed the link; false means either refused here or
    // not opened there.
    if (!isOpenableHttpsLink(url.toStdString())) return false;
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void SessionModelDetailsViewModel::refresh() {
    const auto& sessions = workspace_.sessions();
    const auto session = std::find_if(sessions.begin(), sessions.end(),
                                      [this](const PLOVENSession& candidate) { return candidate.id == sessionID_; });
    SessionModelDetailsPresentation presentation;
    // An unset id, or a session no longer in the list, leaves the default presentation, which
    // takes the place of the former session's.
    if (session != sessions.end()) {
        presentation = SessionModelDetailsPresentation::of(
            SessionModelAuditRecord::records(*session, workspace_.localModels().catalogue()));
    }
    if (presentation == presentation_) return;
    presentation_ = std::move(presentation);
    emit presentationChanged();
}

}  // namespace ploven
