#pragma once

// The refused attachments of a session, as its rejection panel lists them.

#ifndef Q_MOC_RUN
#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"
#include "PLOVENFaldimere/Foundation/ValueListModel.hpp"
#endif

#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ploven {

class AttachmentRejectionListModel : public ValueListModel<AttachmentRejectionListModel, PLOVENRejectedAttachment> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each composer view model has its own.")

public:
    enum Role {
        // The rejection's id, upper-case UUID text.
        rejectionIDRole = Qt::UserRole + 1,
        displayNameRole,
        messageRole,
        // "Reason: " and the reason's upper-case code.
        reasonTextRole,
        // What to do about it, in plain words.
        adviceRole,
    };
    Q_ENUM(Role)

    using ValueListModel::ValueListModel;

    static UUID keyOf(const PLOVENRejectedAttachment& rejection) { return rejection.id; }
    static QList<int> changedRoles(const PLOVENRejectedAttachment& before, const PLOVENRejectedAttachment& after);
    QVariant value(const PLOVENRejectedAttachment& rejection, int role) const;
    QHash<int, QByteArray> roleNames() const override;
};

}  // namespace ploven
