#pragma once

// One page of a PLOVENPdfDocument, drawn at the item's size (and the screen's pixel ratio); the
// rendering is kept until the size or the page changes.

#include "PLOVENFaldimere/Consent/PLOVENPdfDocument.hpp"

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

namespace ploven {

class PLOVENPdfPageItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ploven::PLOVENPdfDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)

public:
    explicit PLOVENPdfPageItem(QQuickItem* parent = nullptr);

    PLOVENPdfDocument* document() const { return document_; }
    void setDocument(PLOVENPdfDocument* document);
    int page() const { return page_; }
    void setPage(int page);

    void paint(QPainter* painter) override;

signals:
    void documentChanged();
    void pageChanged();

private:
    QPointer<PLOVENPdfDocument> document_;
    int page_ = 0;
    QImage rendered_;
};

}  // namespace ploven
