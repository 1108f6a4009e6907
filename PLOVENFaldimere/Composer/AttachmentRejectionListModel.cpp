#include "PLOVENFaldimere/Composer/AttachmentRejectionListModel.hpp"

namespace ploven {

void AttachmentRejectionListModel::setRejections(std::vector<PLOVENRejectedAttachment> rejections) {
    if (rejections == rejections_) return;
    beginResetModel();
    rejections_ = std::move(rejections);
    endResetModel();
    emit countChanged();
}

int AttachmentRejectionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rejections_.size());
}

QVariant AttachmentRejectionListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const PLOVENRejectedAttachment& rejection = rejections_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case rejectionIDRole: return QString::fromStdString(rejection.id.uuidString());
        case Qt::DisplayRole:
        case displayNameRole: return QString::fromStdString(rejection.displayName);
        case messageRole: return QString::fromStdString(rejection.message);
        case reasonTextRole: {
            const std::string_view code = enumText(rejection.reason);
            return QStringLiteral("Reason: ") + QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
        }
        default: return {};
    }
}

QHash<int, QByteArray> AttachmentRejectionListModel::roleNames() const {
    return {{rejectionIDRole, "rejectionID"}, {displayNameRole, "displayName"}, {messageRole, "message"},
            {reasonTextRole, "reasonText"}};
}

}  // namespace ploven
