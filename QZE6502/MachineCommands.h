// The application's menu bar: File (the two kits, a machine file, Close and
// Quit), Edit (Settings…), View (CRT Look), Machine, Apple II, Window
// (Minimize, Hide) and Help (About), where Linux users look for them.
// Ctrl+Shift stands for the Command key and Ctrl+Alt+Shift for Shift-Command
// (LinuxKeyCodes), so every Ctrl letter stays the machine's; every letter
// chord here is one of the command-key map's reserved chords, the chords work
// from every window of the application, and no title has an Alt mnemonic:
// Alt is the machine's Option key.
// The items act on the one Emulator and follow its published fields at once:
// titles, check marks and enabled states are set again whenever a field
// changes. Items that need a file or a catalog item only set the Emulator's
// flag or request; the main window shows the panel or sheet. Main thread only.
#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QString>

#include "QZE6502/Emulator.h"

class QAction;
class QMenu;
class QMenuBar;

namespace qze::app {

class MachineCommands : public QObject {
    Q_OBJECT
public:
    using OpenWindow = std::function<void(const QString& id)>;

    MachineCommands(Emulator& emulator, QMenuBar* bar, OpenWindow openWindow);

    // The item with this object name ("menu-power", "menu-drive2-eject", …), or null.
    QAction* action(const QString& name) const;
    QMenu* menu(const QString& name) const;

    // Titles, check marks and enabled states from the Emulator's fields.
    void refresh();

    // The Apple II condition: a 6502-family machine whose north bridge can
    // switch into the Apple IIe mode.
    static bool appleReady(const Emulator& emulator);
    // The Disk II condition: a 6502-family machine with a Disk II controller.
    static bool diskReady(const Emulator& emulator);
    // "Drive 1", or "Drive 1: dos33.woz" while a disk file is in.
    static QString driveTitle(const Emulator& emulator, int drive);

private:
    QAction* add(QMenu* menu, const QString& name, const QString& title, const QString& keys,
                 std::function<void()> act, bool checkable = false);
    void fillClock();

    Emulator& emulator_;
    OpenWindow openWindow_;
    QMenu* clock_ = nullptr;
    QMenu* apple_ = nullptr;
    QMenu* otherRoms_ = nullptr;
    std::vector<QMenu*> driveMenus_;
    std::vector<kit::Speed> clockSpeeds_;
};

}  // namespace qze::app
