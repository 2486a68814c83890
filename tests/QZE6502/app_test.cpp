#include "tests/QZE6502/app_test.h"

#include <cstdlib>

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace qze::app::test {

namespace {

// The first call chooses the platform for the whole program.
void makeApp(bool display) {
    static QApplication* app = [display] {
        if (!display || !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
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
    QWheelEvent wheel(at, widget->mapToGlobal(at), {}, {0, -120 * notches}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // Straight to notify: sendEvent would make it a synthetic one, which Qt hands to no parent.
    qApp->notify(widget, &wheel);
}

std::string writeMachine(const TempFolder& dir, const std::string& name, const std::string& cpu,
                         const Program& program, const std::string& extra) {
    std::vector<unsigned char> rom(0x1000, 0xEA);
    std::copy(program.begin(), program.end(), rom.begin());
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
    audio = fakeAudio.get();
    h.audio = std::move(fakeAudio);
    auto fakePads = std::make_unique<FakeControllers>();
    pads = fakePads.get();
    h.controllers = std::move(fakePads);
    auto fakeDialogs = std::make_unique<FakeDialogs>();
    dialogs = fakeDialogs.get();
    h.dialogs = std::move(fakeDialogs);
    h.mediaTime = [c = clock, step = clockStep] {
        double now = *c;
        *c += *step;
        return now;
    };
    h.capsLock = [c = capsLock] { return *c; };
    h.date = [d = dates] {
        ++*d;
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    };
    return h;
}

std::unique_ptr<Emulator> World::start(const std::string& machineFile) {
    if (!machineFile.empty() && !env.count("QZE_MACHINE")) env["QZE_MACHINE"] = machineFile;
    return std::make_unique<Emulator>(host());
}

std::unique_ptr<Emulator> startQz1(World& world) {
    ensureQtApp();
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
    for (int i = 0; i < limit; ++i) {
        if (emulator.terminal.text().find(text, from) != std::string::npos) return true;
        runFrames(emulator, world, 1);
    }
    return emulator.terminal.text().find(text, from) != std::string::npos;
}

}  // namespace qze::app::test
