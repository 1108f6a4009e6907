#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"

#include <QString>
#include <QUrl>

namespace ploven {

bool isOpenableHttpsLink(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

}  // namespace ploven
