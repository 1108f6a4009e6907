#pragma once

// A PDF held in memory for the views: opened from the very bytes that passed their integrity check,
// never from a path, so a file changed after its check is never shown.

#include <QByteArray>
#include <QBuffer>
#include <QObject>
#include <QPdfDocument>
#include <QSizeF>
#include <QtQmlIntegration>

namespace ploven {

class PLOVENPdfDocument : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Documents are opened by the legal document models.")
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)

public:
    explicit PLOVENPdfDocument(QByteArray bytes, QObject* parent = nullptr);

    // 0 when the bytes are no PDF: the viewer is then empty.
    int pageCount() const;
    // In points; an empty size for a page that does not exist.
    Q_INVOKABLE QSizeF pageSize(int page) const;
    QImage render(int page, QSize size) const;

private:
    QByteArray bytes_;
    QBuffer buffer_;
    mutable QPdfDocument document_;
};

}  // namespace ploven
