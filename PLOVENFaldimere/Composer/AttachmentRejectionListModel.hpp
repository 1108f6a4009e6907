#pragma once

// The refused attachments of a session, as its rejection panel lists them.

#ifndef Q_MOC_RUN
#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"
#endif

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ploven {

class AttachmentRejectionListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each composer view model has its own.")
    // The number of rows, for the views that show or hide themselves by it.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // The rejection's id, upper-case UUID text.
        rejectionIDRole = Qt::UserRole + 1,
        displayNameRole,
        messageRole,
        // "Reason: " and the reason's upper-case code.
        reasonTextRole,
    };
    Q_ENUM(Role)

    explicit AttachmentRejectionListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // Resets the rows only when the rejections changed.
    void setRejections(std::vector<PLOVENRejectedAttachment> rejections);

    int count() const { return rowCount(); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<PLOVENRejectedAttachment> rejections_;
};

}  // namespace ploven
