#pragma once

// The application's bundled SVG icons for views, drawn in a colour of the theme:
// "image://ploven-icon/<name>/<rrggbb>" draws icons/<name>.svg with its "currentColor" painted in that
// colour; "image://ploven-icon/<name>" draws it as it is. Rendered at the requested size, so icons stay
// sharp at every font size.

#include <QQuickImageProvider>

namespace ploven {

class PLOVENIconProvider : public QQuickImageProvider {
public:
    static constexpr const char* providerName = "ploven-icon";

    PLOVENIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace ploven
