/*
 * Turns one refused attachment into the values a QML list shows for it, and tells which of those
 * values differ between two versions of the same refusal. Both halves have to agree: a role whose
 * text value() derives from a field must be listed under that field in changedRoles(), or a row
 * keeps its old text.
 */
#include "PLOVENFaldimere/Composer/AttachmentRejectionListModel.hpp"

#include "PLOVENFaldimere/Presentation/ComposerPresentation.hpp"

namespace ploven {

QList<int> AttachmentRejectionListModel::changedRoles(const PLOVENRejectedAttachment& before,
                                                      const PLOVENRejectedAttachment& after) {
    QList<int> roles;
    // value() answers both roles with the same string, so they change together.
    if (before.displayName != after.displayName) roles << Qt::DisplayRole << displayNameRole;
    if (before.message != after.message) roles << messageRole;
    // The code text and the advice both derive from the reason alone.
    if (before.reason != after.reason) roles << reasonTextRole << adviceRole;
    return roles;
}

QVariant AttachmentRejectionListModel::value(const PLOVENRejectedAttachment& rejection, int role) const {
    switch (role) {
        case rejectionIDRole: return QString::fromStdString(rejection.id.uuidString());
        case Qt::DisplayRole:
        case displayNameRole: return QString::fromStdString(rejection.displayName);
        case messageRole: return QString::fromStdString(rejection.message);
        case reasonTextRole: {
            const std::string_view code = enumText(rejection.reason);
            return QStringLiteral("Reason: ") + QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
        }
        case adviceRole: {
            const std::string_view advice = composerPresentation::rejectionAdvice(rejection.reason);
            return QString::fromUtf8(advice.data(), static_cast<qsizetype>(advice.size()));
        }
        // An invalid QVariant tells Qt that the role has no data.
        default: return {};
    }
}

QHash<int, QByteArray> AttachmentRejectionListModel::roleNames() const {
    return {{rejectionIDRole, "rejectionID"},
            {displayNameRole, "displayName"},
            {messageRole, "message"},
            {reasonTextRole, "reasonText"},
            {adviceRole, "advice"}};
}

}  // namespace ploven
