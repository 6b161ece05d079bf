// What the window asks of the desktop: open a file with its default application, reveal
// files in the file manager, open a folder, the plain-text clipboard and the beep. Tests
// replace it with a recorder. Opening and revealing answer false when the desktop could not be
// asked (no xdg-open, for instance), so that the window can say so.
#pragma once

#include <QString>
#include <QStringList>

namespace phonarium::gui {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    virtual bool openFile(const QString& path);
    // Reveals the files in the file manager: the freedesktop FileManager1 service over
    // D-Bus when it answers, otherwise their folders are opened.
    virtual bool revealFiles(const QStringList& paths);
    virtual bool openFolder(const QString& path);
    // Replaces the clipboard's contents with the lines as plain text; false when refused.
    virtual bool writeToPasteBoard(const QStringList& lines);
    virtual void beep();
};

}  // namespace phonarium::gui
