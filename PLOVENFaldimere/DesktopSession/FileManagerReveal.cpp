/*
 * Asks the desktop's file manager over the session bus to show an item, and opens the item's URL
 * if the call brings no proper reply.
 */
#include "PLOVENFaldimere/DesktopSession/FileManagerReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace ploven {

void revealInFileManager(const std::filesystem::path& item) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(item.string()));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id; the second argument must be present for the
    // signature to match.
    call << QStringList{url.toString()} << QString();
    // Blocks the calling thread for up to 2000 ms; a timeout comes back as an error message and so
    // takes the fallback too.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage) QDesktopServices::openUrl(url);
}

}  // namespace ploven
