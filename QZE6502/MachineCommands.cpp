/*
 * Builds the menu bar once and then keeps it true to the Emulator. The constructor makes the fixed
 * items through add(), which gives each an object name and an action, and refresh() finds them
 * again by those names, so a name used there must match one given in the constructor. Clicks
 * travel one way, from the item into an Emulator call, a flag or a request; titles, check marks
 * and enabled states come back the other way when the Emulator reports a changed field. Only the
 * clock items are made later, and again when the list of speeds changes.
 */
#include "QZE6502/MachineCommands.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "QZE6502/About.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "QZEKit/LinuxKeyCodes.h"

namespace qze::app {

namespace {

using kit::CatalogSlot;

QString text(const std::string& s) { return QString::fromStdString(s); }

// A file name's "&" is no mnemonic.
QString menuTitle(QString title) { return title.replace('&', "&&"); }

// The other platform's Command chord with a key (and Shift) in this platform's form.
QString command(const char* key, bool shift = false) {
    return text(kit::LinuxKeyCodes::commandChord(key, shift));
}

// Every window of the application, minimised.
void hideApplication() {
    // topLevelWidgets() also returns hidden widgets, closed menus among them, so the test keeps to
    // windows on screen; frameless ones are left as they are.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isWindow() && !(window->windowFlags() & Qt::FramelessWindowHint))
            window->showMinimized();
}

}  // namespace

// The open test comes first, so the switches are asked about only on an open machine that is not a
// 65816. What they read doesn't matter here, just that there is a reading.
bool MachineCommands::appleReady(const Emulator& e) {
    return e.machine.isOpen() && !e.is65816.get() && e.machine.appleSwitches().has_value();
}

// Built like appleReady() but independent of it: a machine may pass one test and fail the other,
// and refresh() shows the Apple II menu if either passes.
bool MachineCommands::diskReady(const Emulator& e) {
    return e.machine.isOpen() && !e.is65816.get() && e.machine.disk2Status().has_value();
}

// drive counts from 0 while the title counts from 1, so drive 1 holding a.woz gives "Drive 2:
// a.woz". The name goes in as it is, an "&" included, so a caller that puts the title in a menu
// passes it through menuTitle().
QString MachineCommands::driveTitle(const Emulator& e, int drive) {
    QString title = "Drive " + QString::number(drive + 1);
    if (const std::optional<std::string>& name = e.drives->at(drive).name) title += ": " + text(*name);
    return title;
}

// The menu bar becomes this object's parent and so owns it, and action() and menu() search below
// that same parent. The Emulator is kept by reference and must outlive the bar's use of it. The
// items are made first, the connections next and refresh() runs last, because refresh() uses the
// items without a null test.
MachineCommands::MachineCommands(Emulator& emulator, QMenuBar* bar, OpenWindow openWindow)
    : QObject(bar), emulator_(emulator), openWindow_(std::move(openWindow)) {
    // The lambdas capture this local reference by reference, which binds them to the Emulator
    // itself, so they stay valid once the constructor has returned.
    Emulator& e = emulator_;
    // The captured id is a bare pointer: pass string literals, which live as long as the program.
    auto open = [this](const char* id) { return [this, id] { openWindow_(id); }; };
    // Slot and drive are copied in when the menu is built and the request is made at the click.
    // Slots that belong to no drive pass 0.
    auto request = [&e](CatalogSlot slot, int drive) {
        return [&e, slot, drive] { e.catalog.set(CatalogRequest{slot, drive}); };
    };

    QMenu* file = bar->addMenu("File");
    file->setObjectName("menu-file");
    // The title is made from the path alone, so the item is there whether or not the kit is found;
    // the kit itself is looked up at each click.
    add(file, "menu-qz2", text(MachineChoice::kitTitle(MachineChoice::kitPath)), "",
        [&e] { e.choose(MachineChoice::builtInKit(e.resources())); });
    add(file, "menu-qz1", text(MachineChoice::kitTitle("qz1/1.0")), "",
        [&e] { e.choose(MachineChoice::backplane(e.resources())); });
    add(file, "menu-open-machine", "Open Machine File\u2026", command("o", true),
        [&e] { e.choosingMachine.set(true); });
    add(file, "menu-load-labels", "Load Labels\u2026", "", [&e] { e.choosingLabels.set(true); });
    file->addSeparator();
    // activeWindow() is null while no window of the application is active; the item then does
    // nothing.
    add(file, "menu-close", "Close", command("w"), [] {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    });
    add(file, "menu-quit", "Quit", command("q"), [] { QuezalEmulatorApp::requestTermination(); });

    QMenu* edit = bar->addMenu("Edit");
    edit->setObjectName("menu-edit");
    add(edit, "menu-settings", "Settings\u2026", command(","), open("settings"));

    QMenu* view = bar->addMenu("View");
    view->setObjectName("menu-view");
    add(view, "menu-crt", "CRT Look", command("k", true), [&e] { e.crt.set(!e.crt.get()); }, true);

    QMenu* machine = bar->addMenu("Machine");
    machine->setObjectName("menu-machine");
    machine->setToolTipsVisible(true);
    // Asks for the opposite of the published state as it is at the click, not as it was when the
    // menu was built.
    add(machine, "menu-power", "Power On", command("p", true), [&e] { e.setPower(!e.powered.get()); });
    add(machine, "menu-reset", "Reset (START)", command("r", true), [&e] { e.pressStart(); });
    add(machine, "menu-break", "Break", command("."), [&e] { e.pressBreak(); });
    machine->addSeparator();
    clock_ = machine->addMenu("Clock");
    clock_->setObjectName("menu-clock");
    machine->addSeparator();
    add(machine, "menu-insert-sd", "Insert SD Card\u2026", command("o"), [&e] { e.choosingCard.set(true); });
    add(machine, "menu-save-sd", "Save SD Card", command("s"), [&e] { e.writeBackSd(""); });
    add(machine, "menu-save-sd-as", "Save SD Card As\u2026", command("s", true), [&e] { e.saveSdAs(); });
    add(machine, "menu-protect-sd", "Write-Protect SD Card", "", [&e] { e.setSdProtected(!e.sdProtected.get()); },
        true);
    add(machine, "menu-eject-sd", "Eject SD Card", command("e"), [&e] { e.ejectSd(); });
    add(machine, "menu-catalog-sd", "SD Card from the Catalog\u2026", "", request(CatalogSlot::sd, 0));
    add(machine, "menu-fresh-card", "Fresh QZDOS Card\u2026", "", [&e] { e.freshCard(); });
    machine->addSeparator();
    add(machine, "menu-joystick-keys", "Joystick Keys", command("j", true),
        [&e] { e.setJoystickKeys(!e.joysticks().keysOn()); }, true);
    machine->addSeparator();
    add(machine, "menu-terminal", "Serial Terminal", command("t", true), open("terminal"));
    add(machine, "menu-debugger", "Debugger", command("d", true), open("debugger"));
    add(machine, "menu-panel", "Front Panel", command("f", true), open("panel"));
    add(machine, "menu-lcd", "LCD", "", open("lcd"));

    QMenu* apple = bar->addMenu("Apple II");
    apple_ = apple;
    apple->setObjectName("menu-apple");
    apple->setToolTipsVisible(true);
    add(apple, "menu-load-roms", "Load IIe ROMs\u2026", "", [&e] { e.choosingRoms.set(true); });
    add(apple, "menu-catalog-rom", "IIe ROM from the Catalog\u2026", "", request(CatalogSlot::iieRom, 0));
    // Kept in a member because refresh() enables or disables the submenu as a whole.
    otherRoms_ = apple->addMenu("Other ROMs from the Catalog");
    otherRoms_->setObjectName("menu-other-roms");
    add(otherRoms_, "menu-catalog-chars", "Character ROM\u2026", "", request(CatalogSlot::iieChars, 0));
    add(otherRoms_, "menu-catalog-boot", "Disk II Boot PROM\u2026", "", request(CatalogSlot::disk2Boot, 0));
    add(otherRoms_, "menu-catalog-seq", "Disk II Sequencer PROM\u2026", "", request(CatalogSlot::disk2Seq, 0));
    add(apple, "menu-eject-roms", "Eject IIe ROMs", "", [&e] { e.ejectRoms(); });
    apple->addSeparator();
    add(apple, "menu-start-iie", "Start Apple IIe", "", [&e] { e.startAppleIIe(); });
    add(apple, "menu-control-reset", "Reset (Control-Reset)", "", [&e] { e.sendResetChord(false); });
    add(apple, "menu-reboot", "Reboot (Control-Open Apple-Reset)", "", [&e] { e.sendResetChord(true); });
    apple->addSeparator();
    // drive is captured by value below: the lambdas outlive the loop, and each needs its own
    // number.
    for (int drive = 0; drive < 2; ++drive) {
        QMenu* menu = apple->addMenu(menuTitle(driveTitle(e, drive)));
        const QString prefix = "menu-drive" + QString::number(drive + 1) + "-";
        menu->setObjectName(prefix + "menu");
        add(menu, prefix + "insert", "Insert Disk\u2026", "", [&e, drive] {
            // The drive is noted before the flag goes up, so whoever answers the flag finds the
            // right one.
            e.diskDrive = drive;
            e.choosingDisk.set(true);
        });
        add(menu, prefix + "catalog", "Disk from the Catalog\u2026", "", request(CatalogSlot::disk, drive));
        add(menu, prefix + "save-as", "Save Disk As\u2026", "", [&e, drive] { e.saveDiskAs(drive); });
        // Without a disk there is no info, and this would ask for protection on; refresh() keeps
        // the item disabled in that case.
        add(menu, prefix + "protect", "Write-Protect", "", [&e, drive] {
            const std::optional<kit::DiskInfo>& info = e.drives->at(drive).info;
            e.setDiskProtected(drive, !(info && info->writeProtected));
        }, true);
        add(menu, prefix + "eject", "Eject Disk", "", [&e, drive] { e.ejectDisk(drive); });
        driveMenus_.push_back(menu);
    }

    QMenu* window = bar->addMenu("Window");
    window->setObjectName("menu-window");
    add(window, "menu-minimize", "Minimize", command("m"), [] {
        if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    });
    add(window, "menu-hide", "Hide", command("h"), [] { hideApplication(); });

    QMenu* help = bar->addMenu("Help");
    help->setObjectName("menu-help");
    add(help, "menu-about", "About " + text(appDisplayName()), "", [] { showAboutPanel(); });

    connect(&emulator_, &Emulator::lcdChanged, this,
            [this] { action("menu-lcd")->setVisible(emulator_.lcd.has_value()); });
    connect(&emulator_, &Observed::changed, this, [this](Field field) {
        // The measured speed changes every second and shows nowhere here.
        if (field != Field::measuredHz) refresh();
    });
    refresh();
}

// The name must be unique among the bar's items, since action() finds an item by it alone. An
// empty keys string leaves the item without a chord.
QAction* MachineCommands::add(QMenu* menu, const QString& name, const QString& title, const QString& keys,
                              std::function<void()> act, bool checkable) {
    QAction* item = menu->addAction(title);
    item->setObjectName(name);
    if (!keys.isEmpty()) item->setShortcut(QKeySequence(keys));
    // The chords work from every window; a text field that needs one takes it first.
    item->setShortcutContext(Qt::ApplicationShortcut);
    item->setCheckable(checkable);
    // triggered, not toggled: the check mark follows the model, not the click.
    connect(item, &QAction::triggered, this, [act = std::move(act)] { act(); });
    return item;
}

// The search is recursive from the menu bar down, so items in submenus and drive menus are found
// too.
QAction* MachineCommands::action(const QString& name) const {
    return parent()->findChild<QAction*>(name);
}

QMenu* MachineCommands::menu(const QString& name) const { return parent()->findChild<QMenu*>(name); }

// Rebuilds only when the speeds differ from those shown. Choosing a speed can change a field and
// so lead back here through refresh(); the early return then keeps the clicked action from being
// deleted while its signal is still running.
void MachineCommands::fillClock() {
    if (clockSpeeds_ == emulator_.speeds.get() && !clock_->actions().isEmpty()) return;
    // clear() deletes the actions the menu owns, so no pointer to a clock item may be kept across
    // this call.
    clock_->clear();
    clockSpeeds_ = emulator_.speeds.get();
    // A group is exclusive by default: marking one speed clears the mark on the others.
    auto* group = new QActionGroup(clock_);
    for (size_t i = 0; i < clockSpeeds_.size(); ++i) {
        // A copy for the lambda below, since clockSpeeds_ may be replaced later.
        const kit::Speed speed = clockSpeeds_[i];
        QAction* item = clock_->addAction(text(speed.label()));
        item->setObjectName("menu-clock-" + QString::number(i));
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, speed] { emulator_.speed.set(speed); });
    }
}

// Takes no hint of which field changed and sets every state anew. setChecked() does not emit
// triggered, so setting the marks here doesn't run the items' actions.
void MachineCommands::refresh() {
    Emulator& e = emulator_;
    const bool open = e.machine.isOpen();
    const bool powered = e.powered.get();
    const bool card = e.sdName->has_value();
    const bool sdSlot = open && e.machine.hasSd();
    const bool apple = appleReady(e), disk = diskReady(e);
    const bool roms = e.cartridge->has_value();
    const std::optional<std::string>& ignored = e.startIgnored.get();
    // Without the third argument the check mark is left alone. The name must belong to an item, as
    // the result of action() is used directly.
    auto set = [this](const char* name, bool enabled, std::optional<bool> checked = std::nullopt) {
        QAction* item = action(name);
        item->setEnabled(enabled);
        if (checked) item->setChecked(*checked);
    };

    // The title names what a click will do, not the present state.
    action("menu-power")->setText(powered ? "Power Off" : "Power On");
    set("menu-load-labels", open);
    // START is the console card's key; without one a reset is just that.
    action("menu-reset")->setText(open && !e.machine.hasConsoleCard() ? "Reset" : "Reset (START)");
    // START at LOCK, or on a panel the program turned off, does nothing: say so.
    set("menu-reset", powered && !ignored);
    action("menu-reset")->setToolTip(ignored ? text(*ignored) : QString());
    set("menu-break", powered && e.is65816.get());
    set("menu-crt", true, e.crt.get());
    // Must come before the loop, which pairs action i with speed i and relies on one action for
    // each speed.
    fillClock();
    for (size_t i = 0; i < clockSpeeds_.size(); ++i)
        clock_->actions()[static_cast<qsizetype>(i)]->setChecked(clockSpeeds_[i] == e.speed.get());
    set("menu-insert-sd", sdSlot);
    set("menu-save-sd", card);
    set("menu-save-sd-as", card);
    set("menu-protect-sd", card && !e.sdReadOnly.get(), e.sdProtected.get());
    set("menu-eject-sd", card);
    set("menu-catalog-sd", sdSlot && !e.is65816.get());
    set("menu-fresh-card", open && e.choice->has_value() && e.choice.get()->isBuiltInKit(e.resources()) &&
                               !e.cardFetching.get());
    set("menu-joystick-keys", true, e.joysticks().keysOn());
    set("menu-panel", e.hasPanel.get());
    action("menu-lcd")->setVisible(e.lcd.has_value());

    // A board without the Apple IIe mode or a Disk II has no use for the menu.
    apple_->menuAction()->setVisible(apple || disk);
    set("menu-load-roms", apple);
    set("menu-catalog-rom", apple);
    otherRoms_->setEnabled(roms);
    for (const char* name : {"menu-catalog-chars", "menu-catalog-boot", "menu-catalog-seq"}) set(name, roms);
    set("menu-eject-roms", roms);
    set("menu-start-iie", roms && powered && !ignored);
    action("menu-start-iie")->setToolTip(ignored ? text(*ignored) : QString());
    set("menu-control-reset", e.appleMode.get());
    set("menu-reboot", e.appleMode.get());
    // Inserting a disk, from a file or the catalog, needs a Disk II controller; the other items
    // need a disk in this very drive.
    for (int drive = 0; drive < 2; ++drive) {
        const DriveState& state = e.drives->at(drive);
        const bool in = state.info.has_value();
        const QString prefix = "menu-drive" + QString::number(drive + 1) + "-";
        // Set on every pass, as the file name comes and goes with the disk.
        driveMenus_[drive]->setTitle(menuTitle(driveTitle(e, drive)));
        action(prefix + "insert")->setEnabled(disk);
        action(prefix + "catalog")->setEnabled(disk);
        action(prefix + "save-as")->setEnabled(in);
        // A disk whose own file is read-only has the item disabled, but the check mark still shows
        // how the disk stands.
        const bool fileReadOnly = e.disks[drive] && e.disks[drive]->readOnly();
        action(prefix + "protect")->setEnabled(in && !fileReadOnly);
        action(prefix + "protect")->setChecked(in && state.info->writeProtected);
        action(prefix + "eject")->setEnabled(in);
    }
}

}  // namespace qze::app
