// What the application's tests share: the offscreen Qt application, a
// stand-in host for the Emulator (settings in memory, a clock the test
// moves, an audio output and controllers it scripts) and small machines
// written into a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QZE6502/Emulator.h"
#include "tests/support/temp_folder.h"

class QWidget;

namespace qze::app::test {

using emu::test::TempFolder;
using Program = std::vector<unsigned char>;

// The one QApplication of the test program, on Qt's offscreen platform and
// SDL's dummy audio driver.
void ensureQtApp();
// The same on the real display when there is one (Xvfb under the test
// command), else offscreen.
void ensureDisplayApp();
// Notches of the wheel over the widget, as the window system delivers them
// (positive: towards the user).
void wheelOver(QWidget* widget, int notches);

// Starts the video card's splash (register 9 of the card at $C100); keys
// typed on the USB card (at $C000) come back through the terminal PIA.
inline const Program echoProgram = {
    0xA9, 0x01, 0x8D, 0x09, 0xC1,  // lda #1 / sta SPLASH
    0xA9, 0x7F, 0x8D, 0x12, 0xD0,  // lda #$7F / sta DDRB
    0xA9, 0xA7, 0x8D, 0x13, 0xD0,  // lda #$A7 / sta CRB
    0xAD, 0x00, 0xC0, 0x10, 0xFB,  // wait: lda KEY / bpl wait
    0x8D, 0x12, 0xD0,              // sta DSP
    0xAD, 0x01, 0xC0,              // lda STROBE
    0x2C, 0x12, 0xD0, 0x30, 0xFB,  // busy: bit DSP / bmi busy
    0x4C, 0x0F, 0xF0,              // jmp wait
};
inline const Program loopProgram = {0x4C, 0x00, 0xF0};
// Keeps every key typed on the USB card (at $C000), as the card latched it,
// at $0200 on.
inline const Program keysProgram = {
    0xA2, 0x00,        // ldx #0
    0xAD, 0x00, 0xC0,  // wait: lda KEY
    0x10, 0xFB,        // bpl wait
    0x9D, 0x00, 0x02,  // sta $0200,x
    0xE8,              // inx
    0xAD, 0x01, 0xC0,  // lda STROBE
    0x4C, 0x02, 0xF0,  // jmp wait
};
// The video card's display on over background colour 1, palette entry 1 at
// video memory 2-3: black until something writes it.
inline const Program plainScreenProgram = {
    0xA9, 0x01, 0x8D, 0x01, 0xC1,  // lda #1 / sta BACKGROUND
    0x8D, 0x00, 0xC1,              // sta MODE: display
    0x4C, 0x08, 0xF0,              // jmp *
};
// Puts the USB card's mouse in absolute mode in a 0-32767 box, lights Caps
// Lock, and copies the position to $0200-$0203 and any wheel step to $0204.
inline const Program mouseProgram = {
    0xA9, 0x01, 0x8D, 0x10, 0xC0,                    // mode: absolute
    0xA9, 0x02, 0x8D, 0x05, 0xC0,                    // LEDs: Caps Lock
    0xA9, 0xFF, 0x8D, 0x17, 0xC0, 0x8D, 0x19, 0xC0,  // box width and height, low
    0xA9, 0x7F, 0x8D, 0x18, 0xC0, 0x8D, 0x1A, 0xC0,  // and high
    0xAD, 0x12, 0xC0, 0x8D, 0x00, 0x02,              // loop: x low (latches) ...
    0xAD, 0x13, 0xC0, 0x8D, 0x01, 0x02,              //
    0xAD, 0x14, 0xC0, 0x8D, 0x02, 0x02,              //
    0xAD, 0x15, 0xC0, 0x8D, 0x03, 0x02,              //
    0xAD, 0x16, 0xC0, 0xF0, 0x03, 0x8D, 0x04, 0x02,  // wheel: beq / sta
    0x4C, 0x1A, 0xF0,                                // jmp loop
};

// A ROM at $F000 that resets into the program, 32 KB of RAM, the terminal
// PIA and the extra lines; a clock of 1,020,484 Hz unless the extra lines name one.
std::string writeMachine(const TempFolder& dir, const std::string& name, const std::string& cpu,
                         const Program& program, const std::string& extra);
inline const std::string usbAndVideo = "usb C000-C07F\nvideo C100-C17F\n";

class FakeAudio final : public AudioOutput {
public:
    FakeAudio(double rate, bool starts) : rate(rate), starts(starts) {}
    double deviceRate() override { return rate; }
    bool start(Render r, void* c) override {
        if (!starts) return false;
        render = r;
        context = c;
        return true;
    }
    double rate;
    bool starts;
    Render render = nullptr;
    void* context = nullptr;
};

class FakeControllers final : public ControllerSource {
public:
    const std::vector<Controller>& controllers() override { return list; }
    std::vector<Controller> list;
};

// Answers the model's questions and panels in place of the user, and keeps
// what was asked.
class FakeDialogs final : public Dialogs {
public:
    int ask(const Alert& alert) override {
        alerts.push_back(alert);
        if (onAsk) onAsk(alert);
        if (answers.empty()) return dismissed;
        int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::optional<std::filesystem::path> saveFile(const SavePanel& panel) override {
        savePanels.push_back(panel);
        if (saveAnswers.empty()) return std::nullopt;
        std::optional<std::filesystem::path> answer = saveAnswers.front();
        saveAnswers.erase(saveAnswers.begin());
        return answer;
    }
    std::vector<std::filesystem::path> openFiles(const OpenPanel& panel) override {
        openPanels.push_back(panel);
        if (openAnswers.empty()) return {};
        std::vector<std::filesystem::path> answer = openAnswers.front();
        openAnswers.erase(openAnswers.begin());
        return answer;
    }

    std::vector<int> answers;  // in turn; dismissed once they run out
    std::vector<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<std::vector<std::filesystem::path>> openAnswers;
    std::vector<Alert> alerts;
    std::vector<SavePanel> savePanels;
    std::vector<OpenPanel> openPanels;
    std::function<void(const Alert&)> onAsk;
};

// Everything an Emulator takes, kept by the test; the Emulator owns the
// audio and controllers, the test keeps pointers to script them.
struct World {
    TempFolder dir;
    kit::MemorySettings settings;
    Environment::Values env;
    std::shared_ptr<double> clock = std::make_shared<double>(1000.0);
    std::shared_ptr<double> clockStep = std::make_shared<double>(0.0);  // added at every read
    std::shared_ptr<int> dates = std::make_shared<int>(0);  // how often the model read the date
    bool builtKits = false;  // the application's machines: the kits the build staged
    double audioRate = 48'000;
    bool audioStarts = true;
    FakeAudio* audio = nullptr;
    FakeControllers* pads = nullptr;
    FakeDialogs* dialogs = nullptr;
    // The host's Caps Lock as the system would report it; none: it cannot say.
    std::shared_ptr<std::optional<bool>> capsLock = std::make_shared<std::optional<bool>>();

    Emulator::Host host();
    // Starts an Emulator on the machine file (QZE_MACHINE), unless env names one already.
    std::unique_ptr<Emulator> start(const std::string& machineFile = "");
    void advance(double seconds) { *clock += seconds; }
};

// The built program, started with its environment; its standard error to a file.
struct AppProcess {
    AppProcess(const std::vector<std::string>& env, const std::string& errors);
    ~AppProcess();  // kills it when it still runs
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;
    // The exit status; -1 when it did not exit by itself, or still ran after the seconds given.
    int wait(double seconds = -1);
    int pid = -1;
};
// What the program runs with in a test: its folders in the world's, the QZ-1
// kit, no sound, the tests' fonts and the sanitizers' options.
std::vector<std::string> programEnvironment(const World& world);
std::string readFile(const std::string& path);

// Starts the QZ-1 kit the build staged.
std::unique_ptr<Emulator> startQz1(World& world);

// Runs frame steps 1/60 s apart.
void runFrames(Emulator& emulator, World& world, int frames);
// Runs frame steps until the terminal shows the text after position from; false after limit steps.
bool runUntil(Emulator& emulator, World& world, const std::string& text, size_t from = 0, int limit = 300);

inline const std::string builtMachines = std::string(QZE_BUILD_DIR) + "/machines";
inline constexpr uint32_t quietStart = 0x02;  // the kits' switch SW1: no splash at a cold start

}  // namespace qze::app::test
