/*
 * Supplies the values a row shows for one file and lists the roles that differ between two states
 * of that file. Both work from the same roles, so a role added to one needs its place in the
 * other.
 */
#include "PLOVENFaldimere/Composer/FileToSendListModel.hpp"

#include "PLOVENFaldimere/Presentation/ComposerPresentation.hpp"

namespace ploven {

// The id role is left out because the id is the row's key. Roles are reported by field: a change
// from recentTurns to fullContext also lists isManualRole, though its value stays false.
QList<int> FileToSendListModel::changedRoles(const FileToSend& before, const FileToSend& after) {
    QList<int> roles;
    if (before.attachment != after.attachment) roles << Qt::DisplayRole << displayNameRole << iconRole << summaryRole;
    if (before.origin != after.origin) roles << originCaptionRole << isManualRole;
    return roles;
}

QVariant FileToSendListModel::value(const FileToSend& file, int role) const {
    const auto text = [](std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); };
    switch (role) {
        case attachmentIDRole: return QString::fromStdString(file.attachment.id.uuidString());
        case Qt::DisplayRole:
        case displayNameRole: return QString::fromStdString(file.attachment.displayName);
        case iconRole: return text(composerPresentation::formatIcon(file.attachment.format));
        case summaryRole: return QString::fromStdString(composerPresentation::attachmentSummaryText(file.attachment));
        case originCaptionRole: return text(originCaption(file.origin));
        case isManualRole: return file.origin == FileToSend::Origin::manual;
        // An unlisted role yields an invalid QVariant.
        default: return {};
    }
}

QHash<int, QByteArray> FileToSendListModel::roleNames() const {
    return {{attachmentIDRole, "attachmentID"}, {displayNameRole, "displayName"},      {iconRole, "icon"},
            {summaryRole, "summary"},           {originCaptionRole, "originCaption"}, {isManualRole, "isManual"}};
}

}  // namespace ploven
