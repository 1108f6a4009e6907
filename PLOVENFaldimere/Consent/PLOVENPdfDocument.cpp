/*
 * Loads a PDF from bytes it owns and answers page counts, sizes and images.
 */
#include "PLOVENFaldimere/Consent/PLOVENPdfDocument.hpp"

#include <QImage>

namespace ploven {

// The buffer points at bytes_ and the document reads from the buffer, so the members must stay
// declared in that order, which destroys the document first.
PLOVENPdfDocument::PLOVENPdfDocument(QByteArray bytes, QObject* parent)
    : QObject(parent), bytes_(std::move(bytes)), buffer_(&bytes_) {
    buffer_.open(QIODevice::ReadOnly);
    document_.load(&buffer_);
}

// A failed load counts as 0 pages, which makes the range checks below refuse every index.
int PLOVENPdfDocument::pageCount() const {
    return document_.status() == QPdfDocument::Status::Ready ? document_.pageCount() : 0;
}

QSizeF PLOVENPdfDocument::pageSize(int page) const {
    return page >= 0 && page < pageCount() ? document_.pagePointSize(page) : QSizeF();
}

QImage PLOVENPdfDocument::render(int page, QSize size) const {
    return page >= 0 && page < pageCount() && !size.isEmpty() ? document_.render(page, size) : QImage();
}

}  // namespace ploven
