// The application: its delegate makes the one Emulator before any window is
// shown and answers whether the application may quit; the application's
// windows (scenes) each get that same Emulator. The main window opens at
// start; the tool windows open on request by their identifiers. Closing the
// main window asks to quit, and quitting closes every window. Main thread
// only.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "QZE6502/Emulator.h"

namespace qze::app {

// Status register bit names, bit 7 first, for the debugger.
inline constexpr std::array<const char*, 8> flagNames = {"N", "V", "-", "B", "D", "I", "Z", "C"};
inline constexpr std::array<const char*, 8> flags816 = {"N", "V", "M", "X", "D", "I", "Z", "C"};
inline constexpr std::array<const char*, 8> flagsEmulation = {"N", "V", "1", "B", "D", "I", "Z", "C"};

class AppDelegate {
public:
    // The real host: the user's settings, SDL sound and controllers, the
    // machines beside the executable.
    static Emulator::Host systemHost(kit::Settings& settings, Environment environment);

    explicit AppDelegate(Emulator::Host host) : emulator(std::make_unique<Emulator>(std::move(host))) {}

    // What the quit check decides, passed on unchanged.
    bool applicationShouldTerminate() { return confirmQuit(); }
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    bool confirmQuit();

    std::unique_ptr<Emulator> emulator;
};

class QuezalEmulatorApp : public QObject {
    Q_OBJECT
public:
    // A window of the application: its content is made for the Emulator.
    struct Scene {
        QString id;
        QString title;
        QSize size;
        std::function<QWidget*(Emulator&)> content;  // none yet: the window does not open
        bool sizedToContent = false;
    };
    static const std::vector<Scene>& scenes();

    explicit QuezalEmulatorApp(Emulator::Host host);
    ~QuezalEmulatorApp() override;

    static QuezalEmulatorApp* instance();

    // The tool windows whose being open is remembered for each description,
    // in the settings under toolWindowsKey: description file -> ids.
    static constexpr std::array<const char*, 4> toolWindows = {"terminal", "debugger", "panel", "lcd"};
    static constexpr const char* toolWindowsKey = "toolWindows";
    // Those a description opens with when none are remembered for it.
    static std::vector<QString> defaultToolWindows(const Emulator& emulator);
    static std::optional<std::vector<QString>> rememberedToolWindows(const Emulator& emulator);
    // The open machine's tool windows, as remembered or by default.
    void showToolWindows();

    Emulator& emulator() { return *delegate_.emulator; }
    AppDelegate& delegate() { return delegate_; }
    QWidget* mainWindow() const { return windows_.at("main"); }
    // Every window made so far, by identifier; a closed one may have gone.
    const std::map<QString, QPointer<QWidget>>& windows() const { return windows_; }
    // Shows the window, or brings it to the front when it is open; null
    // when there is no such window.
    QWidget* openWindow(const QString& id);

    // The quit path: the delegate decides; then every window closes and the event loop ends.
    void terminate();
    // On SIGINT or SIGTERM: media written back, no question asked; each
    // medium that could not be written is said on standard error, with why.
    void terminateWithoutAsking();
    // From a window's close: runs terminate once the event in hand is done.
    static void requestTermination();
    static bool terminating();
    bool terminated() const { return terminated_; }

    // SIGINT and SIGTERM end the application through terminateWithoutAsking;
    // caught from catchSignals on, acted on once this is called and the event
    // loop runs.
    static void catchSignals();
    void quitOnSignals();
    // What SIGINT and SIGTERM do while the context lives and an event loop
    // runs (the question before the application starts, its quit after);
    // a signal caught before this was called acts as soon as the loop runs.
    static void onSignals(QObject* context, std::function<void()> act);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish();
    void rememberToolWindows();

    AppDelegate delegate_;
    std::map<QString, QPointer<QWidget>> windows_;
    bool terminating_ = false;
    bool terminated_ = false;
    bool restoring_ = false;
};

}  // namespace qze::app
