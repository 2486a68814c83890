/*
 * Lets a test drive the emulator in two ways: as an Emulator inside the test program, or as the
 * built program in a process of its own. For the first, the Qt application is made once, after the
 * environment is pinned, and World::host() then builds the fakes an Emulator takes, while the
 * World keeps pointers and shared values to script them. Time there moves only as the test's clock
 * does, so runFrames and runUntil advance it before each frame step. For the second,
 * programEnvironment lists the variables and AppProcess spawns, waits for and reaps the child.
 */
#include "tests/QZE6502/app_test.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace qze::app::test {

namespace {

// What the tests draw with and where Qt keeps its files, the same on every
// host: the fonts of the tests' own fontconfig file, C's words and numbers
// in UTF-8, UTC, 96 dpi at one device pixel a pixel, no desktop's theme,
// style or input method, and a home of the program's own. Caches stay
// where they were: they change no result. A test that plays another host
// runs the program again with QZE_TEST_FONTCONFIG naming that host's fonts.
void pinHost() {
    const char* fonts = std::getenv("QZE_TEST_FONTCONFIG");
    setenv("FONTCONFIG_FILE", fonts ? fonts : QZE_TEST_FONTS, 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("QT_FONT_DPI", "96", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    for (const char* name : {"FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "LANGUAGE", "QT_SCALE_FACTOR",
                             "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_USE_PHYSICAL_DPI",
                             "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                             "QT_IM_MODULE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        unsetenv(name);
    // Static, so the folder lasts as long as the program whose HOME points into it.
    static TempFolder home;
    // Must come before HOME is replaced: with HOME=/u the caches stay in /u/.cache.
    if (!std::getenv("XDG_CACHE_HOME"))
        if (const char* was = std::getenv("HOME")) setenv("XDG_CACHE_HOME", (std::string(was) + "/.cache").c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
}

// The first call chooses the platform for the whole program.
void makeApp(bool display) {
    static QApplication* app = [display] {
        // Before the QApplication is built, since Qt reads these variables as it starts.
        pinHost();
        // The X display, even where the desktop's session would pick Wayland.
        setenv("QT_QPA_PLATFORM", display && std::getenv("DISPLAY") ? "xcb" : "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // QApplication keeps references to argc and argv, so they must outlive this lambda.
        static int argc = 1;
        static char name[] = "test_QZE6502";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

}  // namespace

void ensureQtApp() { makeApp(false); }

void ensureDisplayApp() { makeApp(true); }

void wheelOver(QWidget* widget, int notches) {
    const QPointF at = QRectF(widget->rect()).center();
    // Qt counts 120 to a notch and positive away from the user, hence the minus: 2 notches give
    // -240.
    QWheelEvent wheel(at, widget->mapToGlobal(at), {}, {0, -120 * notches}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // Straight to notify: sendEvent would make it a synthetic one, which Qt hands to no parent.
    qApp->notify(widget, &wheel);
}

std::string writeMachine(const TempFolder& dir, const std::string& name, const std::string& cpu,
                         const Program& program, const std::string& extra) {
    // 4 KB filled with NOPs; the program must end below offset 0xFFC, where the reset vector goes.
    std::vector<unsigned char> rom(0x1000, 0xEA);
    std::copy(program.begin(), program.end(), rom.begin());
    // Offset 0xFFC is $FFFC in a ROM at $F000; low byte 00 and high byte F0 make the CPU start at
    // $F000.
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    std::string clock = extra.find("clock cpu") == std::string::npos ? "clock cpu hz=1020484\n" : "";
    return dir.write(name + ".machine", "cpu " + cpu + "\n" + clock + "ram 0000-7FFF\nrom F000-FFFF " +
                                            dir.write(name + ".rom", rom) +
                                            "\npia6821 D010-D013 name=terminal\n" + extra);
}

Emulator::Host World::host() {
    Emulator::Host h;
    h.settings = &settings;
    h.environment = Environment(env);
    h.resources = Resources({builtKits ? builtMachines : dir.path()});
    auto fakeAudio = std::make_unique<FakeAudio>(audioRate, audioStarts);
    // The raw pointer is taken before the move gives ownership away, so it is good only while the
    // new owner lives. Another call of host() points it at a newer fake.
    audio = fakeAudio.get();
    h.audio = std::move(fakeAudio);
    auto fakePads = std::make_unique<FakeControllers>();
    pads = fakePads.get();
    h.controllers = std::move(fakePads);
    auto fakeDialogs = std::make_unique<FakeDialogs>();
    dialogs = fakeDialogs.get();
    h.dialogs = std::move(fakeDialogs);
    // The lambdas copy the shared pointers, so the test's later changes reach a running Emulator.
    // A read returns the time before the step: from 1000 with a step of 0.5, reads give 1000, then
    // 1000.5.
    h.mediaTime = [c = clock, step = clockStep] {
        double now = *c;
        *c += *step;
        return now;
    };
    h.capsLock = [c = capsLock] { return *c; };
    // The date stands still; only the count of reads changes.
    h.date = [d = dates] {
        ++*d;
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    };
    return h;
}

std::unique_ptr<Emulator> World::start(const std::string& machineFile) {
    // The name stays in env, so a later start of the same World keeps the first file, whatever it
    // is given.
    if (!machineFile.empty() && !env.count("QZE_MACHINE")) env["QZE_MACHINE"] = machineFile;
    return std::make_unique<Emulator>(host());
}

AppProcess::AppProcess(const std::vector<std::string>& env, const std::string& errors) {
    std::vector<char*> envp;
    // Only pointers are stored; the strings in env outlive the spawn call, which is all that is
    // needed.
    for (const std::string& v : env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(QZE_APP_PATH), nullptr};
    pid_t made = -1;
    // When the spawn fails pid stays -1, so wait() returns -1 at once and the destructor does
    // nothing.
    if (posix_spawn(&made, QZE_APP_PATH, &actions, nullptr, argv, envp.data()) == 0) pid = made;
    posix_spawn_file_actions_destroy(&actions);
}

AppProcess::~AppProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        // Reaps the killed child, which would otherwise stay a zombie until the tests end.
        waitpid(pid, nullptr, 0);
    }
}

int AppProcess::wait(double seconds) {
    if (pid < 0) return -1;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Negative seconds block until the child ends; otherwise this polls, with 20 ms between
        // looks.
        const pid_t done = waitpid(pid, &status, seconds < 0 ? 0 : WNOHANG);
        if (done == pid) break;
        // On a timeout pid is kept, so a later wait() can try again or the destructor kills the
        // child.
        if (done < 0 || std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Already reaped: the system may reuse the number, and the destructor must not kill a
    // stranger.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> programEnvironment(const World& world) {
    std::vector<std::string> env = {
        "SDL_AUDIODRIVER=dummy",
        "HOME=" + world.dir.path(),
        "XDG_CONFIG_HOME=" + world.dir.file("config"),
        "XDG_RUNTIME_DIR=" + world.dir.path(),
        "QZE_SUPPORT_DIR=" + world.dir.file("support"),
        "QZE_MACHINE=qz1",  // found in the machines folder beside the program
        "FONTCONFIG_FILE=" QZE_TEST_FONTS,
    };
    // The child inherits nothing, so these are handed on by name, and only where they are set.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "DISPLAY", "XAUTHORITY"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<Emulator> startQz1(World& world) {
    ensureQtApp();
    // Makes host() look for machines in the build's folder instead of the world's own.
    world.builtKits = true;
    world.env["QZE_MACHINE"] = "qz1";
    return world.start();
}

void runFrames(Emulator& emulator, World& world, int frames) {
    for (int i = 0; i < frames; ++i) {
        world.advance(1.0 / 60);
        emulator.frameStep();
    }
}

bool runUntil(Emulator& emulator, World& world, const std::string& text, size_t from, int limit) {
    // Looks before it runs, so text already there costs no frame. The default limit of 300 frames
    // is 5 seconds of the test's clock.
    for (int i = 0; i < limit; ++i) {
        if (emulator.terminal.text().find(text, from) != std::string::npos) return true;
        runFrames(emulator, world, 1);
    }
    // The loop ends on a frame step, whose output still has to be searched.
    return emulator.terminal.text().find(text, from) != std::string::npos;
}

}  // namespace qze::app::test
