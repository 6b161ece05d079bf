/*
 * Carries the window's requests to the desktop through Qt. Files and folders open with their
 * default application through QDesktopServices. Revealing first tries the freedesktop FileManager1
 * call over the session bus when the build has D-Bus, and otherwise opens each distinct parent
 * folder once. The clipboard receives the lines joined as plain text, and the beep goes to
 * QApplication.
 */
#include "app/gui/DesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#ifdef PHONARIUM_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace phonarium::gui {

bool DesktopServices::openFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool DesktopServices::revealFiles(const QStringList& paths) {
    // An empty list has nothing to reveal, so it counts as success and the window reports no
    // refusal.
    if (paths.isEmpty()) return true;
#ifdef PHONARIUM_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A file manager that is installed but not running is started by the bus; when none
    // answers the call fails at once and the folders are opened instead.
    if (bus.isConnected()) {
        QStringList uris;
        for (const QString& p : paths) uris << QUrl::fromLocalFile(p).toString();
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes the list of file URIs and a startup id, which is passed empty.
        call << uris << QString();
        // Waits at most 3000 ms for an answer; any reply that is not an error counts as shown.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ErrorMessage) return true;
    }
#endif
    QSet<QString> folders;
    bool opened = true;
    for (const QString& p : paths) {
        const QString folder = QFileInfo(p).absolutePath();
        if (folders.contains(folder)) continue;
        folders.insert(folder);
        // openFolder is called before the && so every folder is still tried after a failure; one
        // refusal makes the whole answer false.
        opened = openFolder(folder) && opened;
    }
    return opened;
}

bool DesktopServices::openFolder(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool DesktopServices::writeToPasteBoard(const QStringList& lines) {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) return false;
    QString text;
    for (const QString& l : lines) text += l + QLatin1Char('\n');
    clipboard->setText(text);
    // Reading the text back tells whether the clipboard took it. Each line, the last one included,
    // ends with a newline.
    return clipboard->text() == text;
}

void DesktopServices::beep() { QApplication::beep(); }

}  // namespace phonarium::gui
