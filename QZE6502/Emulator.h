// The application's one model. It owns the library's Machine and everything
// that runs beside it (speaker, terminal screen, keyboard and joystick models,
// game pads, breakpoint lists, front panel state), chooses and opens the
// machine at start-up, runs it once per display refresh (frameStep) and
// publishes what the windows show: observers connect to changed(Field).
//
// Main thread only. The audio thread never touches it; it reads the
// speaker's sample queue.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QImage>

#include "QZE6502/AppleII.h"
#include "QZE6502/CatalogModel.h"
#include "QZE6502/Dialogs.h"
#include "QZE6502/Environment.h"
#include "QZE6502/Input.h"
#include "QZE6502/MachineChoice.h"
#include "QZE6502/Panel.h"
#include "QZE6502/Published.h"
#include "QZE6502/Speaker.h"
#include "QZE6502/Tasks.h"
#include "QZEKit/Breakpoints.h"
#include "QZEKit/CatalogDownload.h"
#include "QZEKit/Cartridges.h"
#include "QZEKit/ClockCarry.h"
#include "QZEKit/CommandKeyMap.h"
#include "QZEKit/DiskFile.h"
#include "QZEKit/Joysticks.h"
#include "QZEKit/KeyMap.h"
#include "QZEKit/Machine.h"
#include "QZEKit/QZ2Card.h"
#include "QZEKit/SdFile.h"
#include "QZEKit/SerialPacing.h"
#include "QZEKit/Settings.h"
#include "QZEKit/Terminal.h"

namespace qze::app {

using FrameImage = std::optional<QImage>;

// 640 x 480 pixels, red, green, blue and an ignored fourth byte; none when the
// bytes are not a whole frame.
FrameImage makeFrameImage(const uint8_t* pixels, size_t count);
// The rows of a frame that differ from what `shown`, an image makeFrameImage
// made, shows, from the first to the last, whole: none for the same picture,
// all when the two are no such pair. Given `lines`, one a row, only rows
// whose entry is not 0 may differ.
QRect frameChange(const QImage& shown, const uint8_t* pixels, size_t count, const uint8_t* lines = nullptr);
// Writes the rows `rows` spans of a whole frame into an image makeFrameImage
// made; false, with nothing written, when the two are no such pair.
bool patchFrameImage(QImage& image, const QRect& rows, const uint8_t* pixels, size_t count);

// The parts with the separator between them.
std::string joined(const std::vector<std::string>& parts, const std::string& separator);

class Emulator : public Observed {
    Q_OBJECT
public:
    using Clock = std::function<double()>;  // monotonic seconds; only differences matter
    using Date = std::function<std::chrono::system_clock::time_point()>;

    // What the model takes from the host. The application gives the real
    // ones; tests give their own.
    struct Host {
        kit::Settings* settings = nullptr;  // required; outlives the model
        Environment environment;
        Resources resources;
        std::unique_ptr<AudioOutput> audio;  // none: silent
        std::unique_ptr<ControllerSource> controllers;
        Clock mediaTime;  // none: the steady clock
        Date date;        // none: the system clock
        std::unique_ptr<Dialogs> dialogs;  // none: the desktop's
        std::string trust;  // PEM certificates downloads trust instead of the system's; tests' own
        // The host keyboard's Caps Lock as the system keeps it; none where the
        // system cannot say, and then the screen view's keys tell.
        std::function<std::optional<bool>()> capsLock;
    };

    static constexpr double longestStep = 0.1;
    static constexpr uint64_t slice = 50'000;
    static constexpr double maxSpeedBudget = 0.01;
    static constexpr double budgetFactor = 4;
    static constexpr double smallestBudget = 0.012;
    static constexpr double smoothing = 0.0625;
    static constexpr int64_t samplesPerStep = 24'000;
    static constexpr double speedWindow = 1.0;
    static constexpr double speedReset = 3.0;
    // A speed window whose steps the host cut short, and that ran less than
    // this share of the clock, says the clock is too fast for the host.
    static constexpr double outrunShare = 0.97;
    static constexpr uint64_t noFrameSeen = ~uint64_t{0};

    // Start-up: chooses, opens and powers the machine and starts the sound.
    explicit Emulator(Host host);
    ~Emulator() override;
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void open(const MachineChoice& choice, bool fetchCard);
    // The labels of a label file in place of the machine's (File > Load
    // Labels…); a bad file is said in failure and changes nothing.
    void loadLabels(const std::filesystem::path& file);
    // The panel as the machine shows it now; lcdChanged when it changed.
    void refreshLcd();
    void choose(const std::optional<MachineChoice>& choice);
    void setPower(bool on);
    void setPaused(bool pause);
    void stepInstruction();
    // In WAI until an interrupt, and not paused short of it: the debugger
    // and the panel say so, since a step there waits for the interrupt.
    bool waitsForInterrupt() const;
    void applySpeed();
    // The clock the running mode calls its own: the Apple II mode's rate
    // while the north bridge forces it, else the description's; 0 with no
    // machine open.
    kit::ClockRate nativeRate() const;
    void syncCapsLock();
    // Caps Lock follows the host's through the machine's keyboard light.
    bool capsLockSynced() const;
    // Caps Lock can change only with a key or while another application
    // has the keys: the system is asked at the next sync after one of those.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Once per display refresh.
    void frameStep();
    // A modal alert or save panel holds the frame steps while it is up;
    // other windows let them run.
    class FrameHold {
    public:
        explicit FrameHold(Emulator& emulator) : emulator_(emulator) { ++emulator_.frameHolds_; }
        ~FrameHold() { --emulator_.frameHolds_; }
        FrameHold(const FrameHold&) = delete;
        FrameHold& operator=(const FrameHold&) = delete;

    private:
        Emulator& emulator_;
    };
    bool framesHeld() const { return frameHolds_ != 0; }
    void publishFrame();
    // ran: the cycles the step stands for on the machine's clock.
    void measureSpeed(double ran, double elapsed);

    // The USB mouse as the screen view drives it.
    void scrollWheel(int step);
    bool mouseAbsolute() const;

    // Made on first use and kept.
    kit::UsbKeyboard& keyboard();
    // A key up the screen view holds back (HostRepeats) went up at `since`
    // by mediaTime: the keyboard's repeat clock stands there until it goes
    // on, so the card sees the key up when it came. None: the clock runs.
    void holdKeyClock(std::optional<double> since) { keyClockHeld_ = since; }
    kit::Joysticks& joysticks();
    kit::Breakpoints& wideBreakpoints();
    // The list of the open machine: wide on a W65C816S; a board without a
    // console card has one of its own, kept for its description.
    kit::Breakpoints& breakpoints();
    // Keeps the open machine's list for the next run.
    void saveBreakpoints();

    // Front panel.
    void applyPanel();
    // The panel's switches and keys (Panel.cpp); nothing moves while the key is at LOCK.
    void panelRun();
    void panelHalt();
    void panelStepInstruction();
    void toggleSwitchRegisterBit(int bit);
    void toggleHalt();
    void toggleBusCycle();
    void setKeySwitch(KeyPosition position);
    KeyPosition keySwitchPosition() const;
    void pressPanelKeys(kit::PanelKeys keys);
    // What the status line says of LOAD ADRS, EXAM and DEP pressed now: why
    // the card ignores them, or that the readouts cannot show them while
    // the processor runs; none when they act in view.
    std::optional<std::string> panelKeysNote(kit::PanelKeys keys) const;
    uint32_t switchRegisterMask() const;
    // START (the panel's key, the menu's Reset, the toolbar): why the machine
    // would ignore it now, for a disabled control's tooltip; none when it acts.
    std::optional<std::string> startRefusal() const;
    void pressStart();

    // The menus' other actions on the running machine.
    void pressBreak();
    // START, then the BIOS's Apple IIe entry typed at its monitor.
    void startAppleIIe();
    void setJoystickKeys(bool on);

    // Apple IIe mode and the Disk II drives.
    void setUpAppleII();
    void loadRoms(const std::vector<std::filesystem::path>& files);
    void useCartridge(const kit::Cartridge& set);
    void ejectRoms();
    void machineRebuilt();
    void sendResetChord(bool reboot);
    void insertDisk(int drive, const std::filesystem::path& file, bool protect);
    void ejectDisk(int drive);
    void setDiskProtected(int drive, bool on);
    bool saveDiskAs(int drive);
    // Why the drive's changes could not be written; none when written or nothing to write.
    std::optional<std::string> saveDisk(int drive);
    bool confirmDiskChanges(int drive, const std::string& action);
    // The kept file, or none when the user cancelled; throws kit::FileError.
    std::optional<std::filesystem::path> keepCatalogDisk(std::span<const uint8_t> bytes, const std::string& name);
    void autosaveDisks(double now);
    std::vector<std::string> flushDisks();  // the drives' messages that failed
    std::vector<int> unsavedDrives() const;  // the drives whose disks hold changes not written
    void refreshDrives();
    std::vector<std::string> appleStatus() const;
    double diskAutosaveQuiet();
    // The drive loses its disk and the disk's changes.
    void dropDisk(int drive);

    // The SD card.
    void insertSd(const std::filesystem::path& file);
    bool writeBackSd(const std::string& prefix);
    void ejectSd();
    void saveSdAs();
    void setSdProtected(bool on);
    void tickSd(double now);
    double sdQuiet();
    // The card leaves the slot with its changes.
    void dropSdCard();

    // The QZDOS card.
    const std::optional<kit::QZ2Card>& shippedCard();
    // The image the application came with beside that description, if any.
    std::optional<std::filesystem::path> shippedCardImage();
    std::optional<std::string> latestCardURL() const;
    void startCardLookup();
    void applyCardResult(const Outcome<kit::QZ2Card::Choice>& result, const kit::QZ2Card& shipped);
    void freshCard();
    void fetchFreshCard(const kit::QZ2Card& card);
    void applyFreshCard(const kit::QZ2Card& card, const Outcome<kit::Bytes>& result);

    // Writes back every medium; the messages of those that failed.
    std::vector<std::string> unsavedChanges();

    // Questions and file panels; the frame steps wait while one is up.
    int ask(const Alert& alert);
    // Why a file cannot be written (the whole message); none when it can.
    using Refusal = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    // The file a save panel limited to one type writes, with that type's
    // extension; none when the user cancelled or the refusal refused it
    // (then failure says why). A file already there, other than the
    // medium's own, is replaced only when the user says so.
    std::optional<std::filesystem::path> saveFile(const SavePanel& panel,
                                                  const std::optional<std::filesystem::path>& own = std::nullopt,
                                                  const Refusal& refusal = {});
    Dialogs& dialogs();

    // Background work, cancelled and joined before the model goes.
    Tasks& tasks() { return tasks_; }
    // How downloads are made: the trusted certificates; the caller adds the rest.
    kit::Catalog::FetchOptions fetchOptions() const;
    CatalogIndex& catalogIndex();

    kit::Settings& settings() { return *host_.settings; }
    const kit::Settings& settings() const { return *host_.settings; }
    const Environment& environment() const { return host_.environment; }
    const Resources& resources() const { return host_.resources; }
    std::filesystem::path supportFolder() const;
    std::filesystem::path folder(const char* name) const { return supportFolder() / name; }
    double mediaTime() const;
    std::chrono::system_clock::time_point date() const;

private:
    Host host_;  // first: the fields below are made from it

public:
    kit::Machine machine;
    Speaker speaker;
    kit::Terminal terminal{5'000};
    std::function<void()> onSerial;  // new console text, a machine opened, power on
    GamePads pads;
    kit::Breakpoints narrowBreakpoints;
    Published<bool> halted{*this, Field::halted, false};
    // In WAI until an interrupt: why a step at a prompt moves nothing yet.
    Published<bool> waiting{*this, Field::waiting, false};
    Published<bool> appleMode{*this, Field::appleMode, false};
    Published<std::optional<kit::Cartridge>> cartridge{*this, Field::cartridge};
    Published<std::vector<DriveState>> drives{*this, Field::drives, std::vector<DriveState>(2)};
    Published<bool> crt;
    Published<kit::CommandKeyMap> commandKeys;
    Published<std::optional<CatalogRequest>> catalog{*this, Field::catalog};
    Published<bool> choosingRoms{*this, Field::choosingRoms, false};
    Published<bool> choosingDisk{*this, Field::choosingDisk, false};
    int diskDrive = 0;
    std::array<std::optional<kit::DiskFile>, 2> disks;
    std::array<bool, 2> diskAutosaveFailed = {false, false};
    Published<std::optional<MachineChoice>> choice{*this, Field::choice};
    // The title of the choice whose open failed last; none once one opened.
    std::optional<std::string> failedTitle;
    Published<bool> is65816{*this, Field::is65816, false};
    Published<bool> hasPanel{*this, Field::hasPanel, false};
    Published<bool> paused{*this, Field::paused, false};
    Published<bool> choosingMachine{*this, Field::choosingMachine, false};
    Published<bool> choosingLabels{*this, Field::choosingLabels, false};
    // Where the machine's labels came from; none without.
    std::optional<std::filesystem::path> labelFile;
    // The board's LCD panel as it shows now, none without one; with the
    // power off it keeps what it showed. It changes often: lcdChanged says
    // so, not changed().
    std::optional<kit::LcdPanel> lcd;
    Published<PanelSwitches> panel{*this, Field::panel};
    PanelLamps lamps;
    Published<bool> powered{*this, Field::powered, false};
    Published<bool> capsLight{*this, Field::capsLight, false};
    Published<kit::Speed> speed{*this, Field::speed, kit::Speed::native()};
    Published<std::vector<kit::Speed>> speeds{
        *this, Field::speeds, {kit::Speed::clock(1'020'484), kit::Speed::native(), kit::Speed::max()}};
    Published<std::optional<std::string>> failure{*this, Field::failure};
    Published<std::optional<std::string>> cardNote{*this, Field::cardNote};
    Published<bool> cardFetching{*this, Field::cardFetching, false};
    bool waitingForCard = false;  // the frame step does not run the machine
    // A step taken in WAI: paused, the frame step still runs the machine
    // until the interrupt ends the wait.
    bool stepWaits = false;
    std::shared_ptr<TaskHandle> cardTask;
    std::optional<kit::QZ2Card> qzdosInUse;
    Published<std::optional<std::string>> sdName{*this, Field::sdName};
    Published<bool> sdBusy{*this, Field::sdBusy, false};
    Published<bool> sdProtected{*this, Field::sdProtected, false};
    Published<bool> sdReadOnly{*this, Field::sdReadOnly, false};
    Published<bool> choosingCard{*this, Field::choosingCard, false};
    Published<bool> serialCaps{*this, Field::serialCaps, true};
    // How the terminal's keys and pastes go to the machine; saved, and given
    // to every machine opened.
    Published<kit::SerialPacing> serialPacing;
    std::optional<kit::SdFile> sd;
    bool autosaveFailed = false;
    Published<double> measuredHz{*this, Field::measuredHz, 0.0};
    // The clock the last speed window could not keep, the host being too
    // slow for it; 0 when it kept it. Set as measuredHz is published.
    double outrunHz = 0;
    FrameImage frameImage;
    std::function<void(const FrameImage&)> onFrame;  // each new frame, or none when the screen goes dark
    // The rows `later`, the frame on show, changed of `earlier` (as
    // frameChange), when that is the image shown just before it; unknown
    // otherwise.
    std::optional<QRect> frameChangeBetween(const QImage& earlier, const QImage& later) const;
    double last = 0;      // start of the previous frame step, or of the last pause change
    double ranUntil = 0;  // end of the previous frame step
    double page = 0;      // smoothed gap between one step's end and the next one's start
    kit::ClockCarry carry;  // what one step's run owes the next at a set rate
    uint64_t videoSeen = noFrameSeen;
    uint64_t pictureAt = noFrameSeen;  // the cycle a stopped machine's picture was taken at
    uint64_t stampShown = 0;  // the video device's stamp of the frame on show, or 0
    uint64_t sdCommands = 0;
    double speedCycles = 0;
    double speedTime = 0;
    // A step of the speed window ran out of the host's time at a set rate,
    // and the rate of the last that did.
    bool speedOutrun = false;
    kit::ClockRate outrunRate;

    // The host keyboard's Caps Lock: the system's, read at each sync, or
    // where the system cannot say, as the screen view last saw it.
    bool hostCapsLock = false;
    bool askCapsLock = true;
    // Why START would be ignored now; none when it resets. Follows the frame steps.
    Published<std::optional<std::string>> startIgnored{*this, Field::startIgnored};
    // The note on the panel's keys last pressed, while it holds.
    Published<std::optional<std::string>> panelNote{*this, Field::panelNote};
    kit::PanelKeys notedKeys;

signals:
    void lcdChanged();

private:
    kit::CommandKeyMap initialCommandKeys() const;
    void loadBoardLabels(const MachineChoice& choice);
    void forgetSdCard();
    void forgetDrives();
    void forgetQzdosCard();
    void releaseInput();
    void screenDark();
    void drainSerial();
    void applyPacing();
    size_t takeSamples();

    bool startingUp_ = true;
    int frameHolds_ = 0;
    std::unique_ptr<kit::UsbKeyboard> keyboard_;
    std::optional<double> keyClockHeld_;
    // The host's time as the keyboard's repeat counts it.
    double keyClock(double now) const { return keyClockHeld_ ? std::min(now, *keyClockHeld_) : now; }
    std::unique_ptr<kit::Joysticks> joysticks_;
    std::unique_ptr<kit::Breakpoints> wideBreakpoints_;
    // The list of the board without a console card last opened, and its description.
    std::unique_ptr<kit::Breakpoints> boardBreakpoints_;
    std::filesystem::path boardBreakpointsOf_;
    std::vector<float> samples_;  // one step's sound, reused
    // The image shown before frameImage, kept to be written over by a later
    // frame; the rows where the two differ, and its cacheKey then.
    FrameImage spare_;
    QRect change_;
    qint64 imageBefore_ = 0;
    // The completed frame frameImage shows, and which lines the next may change.
    uint64_t shownFrame_ = noFrameSeen;
    std::array<uint8_t, kit::Machine::screenHeight> lines_{};
    std::optional<double> sdQuiet_, diskQuiet_;
    std::optional<std::optional<kit::QZ2Card>> shippedCard_;
    std::unique_ptr<QtDialogs> qtDialogs_;
    std::unique_ptr<CatalogIndex> catalogIndex_;
    Tasks tasks_;  // last: its threads stop before anything else goes
};

}  // namespace qze::app
