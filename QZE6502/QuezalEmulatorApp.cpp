/*
 * Opens the application's windows, remembers which tool windows are open for each description, and
 * ends the program. openWindow makes a window from the scene table when there is none and keeps it
 * in windows_ by identifier; showing or hiding a tool window leads through the event filter to
 * rememberToolWindows. A window's close and a signal both end in finish, the first after the
 * delegate's question, the second without it. finish sets terminating_ before it closes a window,
 * because the close guards and the remembering both look at that flag.
 */
#include "QZE6502/QuezalEmulatorApp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "QZE6502/CatalogView.h"
#include "QZE6502/ContentView.h"
#include "QZE6502/DebuggerWindow.h"
#include "QZE6502/HostKeyboard.h"
#include "QZE6502/LcdWindow.h"
#include "QZE6502/PanelWindow.h"
#include "QZE6502/SdlAudio.h"
#include "QZE6502/SdlControllers.h"
#include "QZE6502/SettingsView.h"
#include "QZE6502/TerminalWindow.h"

namespace qze::app {

namespace {

// The application made last, which the static methods reach. Its destructor clears it, so
// requestTermination and terminating can still be called once it is gone.
QuezalEmulatorApp* current = nullptr;
// Read end, then write end; -1 until catchSignals has made the pipe, which then stays open for the
// rest of the process.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char byte = 1;
    // The write end doesn't block. With the pipe full the byte is dropped, which does no harm: the
    // bytes already in it wake the reader.
    ssize_t ignored = write(signalPipe[1], &byte, 1);  // all a handler may do
    (void)ignored;
}

}  // namespace

Emulator::Host AppDelegate::systemHost(kit::Settings& settings, Environment environment) {
    Emulator::Host host;
    // The host keeps the address, so the settings must outlive it.
    host.settings = &settings;
    host.environment = std::move(environment);
    host.resources = Resources::besideExecutable(QCoreApplication::applicationDirPath().toStdString());
    host.audio = std::make_unique<SdlAudioOutput>();
    host.controllers = std::make_unique<SdlControllers>();
    host.capsLock = hostCapsLock;
    return host;
}

// Every changed medium is written back first; only what could not be
// written is asked about. A disk's changes can be saved elsewhere from the
// question itself, as its message says; then it asks again about the rest.
bool AppDelegate::confirmQuit() {
    for (;;) {
        std::vector<std::string> lost = emulator->unsavedChanges();
        if (lost.empty()) return true;
        const std::vector<int> drives = emulator->unsavedDrives();
        std::vector<std::string> buttons = {"Don't Quit"};
        if (!drives.empty()) buttons.push_back("Save Disk As\u2026");
        buttons.push_back("Quit Anyway");
        Alert alert{"Some changes aren't saved", joined(lost, "\n\n") + "\n\nQuit anyway, and lose them?", buttons,
                    Alert::Style::warning};
        const int answer = emulator->ask(alert);
        // Quit Anyway is last in either list: answer 1 when no drive is unsaved, answer 2 when one
        // is and 1 means Save Disk As. Testing for the last place first keeps the two meanings of
        // 1 apart.
        if (answer == int(buttons.size()) - 1) return true;
        if (drives.empty() || answer != 1) return false;
        // The first save that returns false ends this round; the outer loop then asks again about
        // whatever is still unsaved.
        for (int drive : drives)
            if (!emulator->saveDiskAs(drive)) break;
    }
}

const std::vector<QuezalEmulatorApp::Scene>& QuezalEmulatorApp::scenes() {
    static const std::vector<Scene> all = {
        {"main", "Quezal Emulator", QSize(960, 720),
         [](Emulator& e) {
             auto* content = new ContentView(e);
             content->catalogSheet = CatalogSheet::make;
             return content;
         }},
        {"terminal", "Serial Terminal", QSize(700, 520), [](Emulator& e) { return new TerminalWindow(e); }},
        {"debugger", "Debugger", QSize(600, 620), [](Emulator& e) { return new DebuggerWindow(e); }},
        {"panel", "Front Panel", QSize(880, 300), [](Emulator& e) { return new PanelWindow(e, e.lamps); }, true},
        {"lcd", "LCD", QSize(), [](Emulator& e) { return new LcdWindow(e); }, true},
        {"settings", "Settings", QSize(), [](Emulator& e) { return new SettingsView(e); }},
    };
    return all;
}

QuezalEmulatorApp::QuezalEmulatorApp(Emulator::Host host) : delegate_(std::move(host)) {
    current = this;
    // Quitting goes through the quit check, never straight from a closed window.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The main window comes first: showToolWindows may activate it and takes it to be there.
    openWindow("main");
    showToolWindows();
    // A machine opened later gets its windows once its open is done.
    connect(&emulator(), &Observed::changed, this, [this](Field field) {
        if (field == Field::choice) QTimer::singleShot(0, this, &QuezalEmulatorApp::showToolWindows);
    });
}

std::vector<QString> QuezalEmulatorApp::defaultToolWindows(const Emulator& e) {
    std::vector<QString> ids;
    if (!e.machine.isOpen()) return ids;
    // A board without video talks through its terminal: that is its screen.
    if (!e.machine.hasVideo()) ids.push_back("terminal");
    if (e.machine.lcdPanel()) ids.push_back("lcd");
    return ids;
}

// No value means that nothing is kept for this description and the defaults apply; an empty list
// means that its tool windows were all closed.
std::optional<std::vector<QString>> QuezalEmulatorApp::rememberedToolWindows(const Emulator& e) {
    const std::optional<MachineChoice>& choice = e.choice.get();
    if (!choice) return std::nullopt;
    std::optional<kit::StringMap> kept = e.settings().stringMap(toolWindowsKey);
    if (!kept) return std::nullopt;
    auto it = kept->find(choice->file.string());
    if (it == kept->end()) return std::nullopt;
    std::vector<QString> ids;
    // SkipEmptyParts turns the kept text "" into no identifiers, where a plain split would give
    // one empty one; "terminal,lcd" gives two.
    for (const QString& id : QString::fromStdString(it->second).split(',', Qt::SkipEmptyParts)) ids.push_back(id);
    return ids;
}

void QuezalEmulatorApp::showToolWindows() {
    Emulator& e = emulator();
    if (terminating_ || !e.choice.get()) return;
    std::optional<std::vector<QString>> kept = rememberedToolWindows(e);
    const std::vector<QString> wanted = kept ? *kept : defaultToolWindows(e);
    restoring_ = true;
    for (const char* id : toolWindows) {
        const bool want = std::find(wanted.begin(), wanted.end(), id) != wanted.end();
        // The front panel and the LCD only where the machine has them.
        const bool has = (std::string_view(id) != "panel" || e.machine.hasConsoleCard()) &&
                         (std::string_view(id) != "lcd" || e.machine.lcdPanel());
        // A kept list is exact, so an open window outside it is closed. With the defaults, an open
        // window that isn't among them stays, unless the machine lacks what it shows.
        if (want && has)
            openWindow(id);
        else if (kept || !has)
            if (QWidget* window = windows_[id]) window->close();
    }
    // The keys go where the board takes them: its terminal, when it has no screen.
    QWidget* terminal = windows_["terminal"];
    if (!e.machine.hasVideo() && terminal && terminal->isVisible())
        terminal->activateWindow();
    else
        windows_["main"]->activateWindow();
    restoring_ = false;
}

void QuezalEmulatorApp::rememberToolWindows() {
    Emulator& e = emulator();
    const std::optional<MachineChoice>& choice = e.choice.get();
    // finish closes every window; without the terminating_ test those closes would be kept as an
    // empty list.
    if (restoring_ || terminating_ || !choice) return;
    QStringList open;
    for (const char* id : toolWindows)
        if (QWidget* window = windows_[id]; window && window->isVisible()) open << id;
    // The whole map is read back and one entry replaced, so the other descriptions keep theirs.
    // Identifiers follow the order of toolWindows, not of opening: the debugger and the LCD give
    // "debugger,lcd".
    kit::StringMap kept = e.settings().stringMap(toolWindowsKey).value_or(kit::StringMap{});
    kept[choice->file.string()] = open.join(',').toStdString();
    e.settings().setStringMap(toolWindowsKey, kept);
}

bool QuezalEmulatorApp::eventFilter(QObject* watched, QEvent* event) {
    // The user's own showing or closing, not the desktop's minimising.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && !event->spontaneous())
        QTimer::singleShot(0, this, &QuezalEmulatorApp::rememberToolWindows);
    return QObject::eventFilter(watched, event);
}

QuezalEmulatorApp::~QuezalEmulatorApp() {
    // The windows were given a reference to the Emulator, so they go here, before delegate_ and
    // its Emulator are destroyed. One already gone is null in its QPointer, and deleting null does
    // nothing.
    for (auto& [id, window] : windows_) delete window.data();
    if (current == this) current = nullptr;
}

QuezalEmulatorApp* QuezalEmulatorApp::instance() { return current; }

QWidget* QuezalEmulatorApp::openWindow(const QString& id) {
    // A closed window that still exists is shown again; a deleted one has left a null QPointer and
    // is made anew below.
    if (QPointer<QWidget>& open = windows_[id]; open) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    for (const Scene& scene : scenes()) {
        if (scene.id != id || !scene.content) continue;
        QWidget* window = scene.content(emulator());
        window->setWindowFlag(Qt::Window);
        window->setObjectName(id);
        // The content may set a fuller title (the main window's, the terminal's subtitle).
        if (window->windowTitle().isEmpty()) window->setWindowTitle(scene.title);
        if (scene.sizedToContent)
            window->adjustSize();
        else if (scene.size.isValid())
            window->resize(scene.size);
        windows_[id] = window;
        // Installed before show, so that the first showing also passes through the filter and is
        // remembered.
        if (std::find(toolWindows.begin(), toolWindows.end(), id) != toolWindows.end()) window->installEventFilter(this);
        window->show();
        window->activateWindow();
        return window;
    }
    // The lookup at the top has left an empty entry for an identifier that opens nothing.
    windows_.erase(id);
    return nullptr;
}

bool QuezalEmulatorApp::terminating() { return current && current->terminating_; }

void QuezalEmulatorApp::requestTermination() {
    // current is read when the timer fires, not now, as the application may be gone by then.
    QTimer::singleShot(0, qApp, [] {
        if (current)
            current->terminate();
        else
            QCoreApplication::quit();
    });
}

void QuezalEmulatorApp::terminate() {
    if (terminating_ || !delegate_.applicationShouldTerminate()) return;
    finish();
}

void QuezalEmulatorApp::terminateWithoutAsking() {
    if (terminating_) return;
    // Nobody is asked: what could not be written back is told to whoever
    // started the program, one medium a line.
    for (const std::string& lost : emulator().unsavedChanges())
        std::fprintf(stderr, "Quezal Emulator: lost at quit: %s\n", lost.c_str());
    finish();
}

void QuezalEmulatorApp::finish() {
    // This has to come first: a CloseGuard refuses its window's close until terminating() is true.
    terminating_ = true;
    // No download or lookup outlives the quit.
    emulator().tasks().cancelAll();
    if (QWidget* main = windows_["main"]) main->close();  // its guard closes the others first
    for (auto& [id, window] : windows_)
        if (window) window->close();
    terminated_ = true;
    // With quitOnLastWindowClosed off, closing the last window doesn't end the event loop by
    // itself.
    QCoreApplication::quit();
}

void QuezalEmulatorApp::catchSignals() {
    // A second call finds the pipe and returns. If no pipe can be made, no handler is installed
    // and the signals keep the effect they had.
    if (signalPipe[0] >= 0 || pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void QuezalEmulatorApp::quitOnSignals() {
    onSignals(this, [this] { terminateWithoutAsking(); });
}

void QuezalEmulatorApp::onSignals(QObject* context, std::function<void()> act) {
    catchSignals();
    if (signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    connect(notifier, &QSocketNotifier::activated, context, [act = std::move(act)] {
        char bytes[16];
        // The pipe is emptied so that the notifier doesn't fire again for the same bytes: three
        // waiting signals give three bytes but one act. The read end doesn't block, so read fails
        // once nothing is left and the loop ends.
        while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        act();
    });
}

}  // namespace qze::app
