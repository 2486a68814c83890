/*
 * Ties one machine to the application around it: opens it from a choice, switches its power, halts
 * and steps it, and hands it the user's speed, serial pacing, breakpoints and labels. Observed
 * fields such as choice, powered, paused and failure carry the state outwards; a failure to open,
 * to power on or to read labels is caught and put into failure. open() clears what belonged to the
 * old machine and then sets the new one up, in an order that later steps rely on; setPower()
 * repeats part of that for the same choice. Dialogs and clocks come from host_ where it supplies
 * them, else from Qt and the system.
 */
#include "QZE6502/Emulator.h"

#include <cctype>
#include <string_view>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QEvent>

#include "QZE6502/CrtRenderer.h"
#include "QZE6502/SavedBreakpoints.h"
#include "QZE6502/SupportFolder.h"
#include "QZEKit/FileIO.h"

namespace qze::app {

namespace {

constexpr const char* joystickKeysKey = "joystickKeys";

// "an SD card image", "a po disk image": an initialism read letter by letter
// takes "an" when its first letter's name starts with a vowel.
std::string withArticle(const std::string& name) {
    if (name.empty()) return name;
    const char first = name.front();
    // A capital second letter marks an initialism. "SD card image" is one, and S is in the list,
    // so it takes "an"; U is not in it, so "USB stick" would take "a". The cast is needed because
    // isupper is undefined for a negative char.
    const bool initialism = name.size() > 1 && std::isupper(static_cast<unsigned char>(name[1]));
    const std::string_view vowels = initialism ? "AEFHILMNORSX" : "AEIOUaeiou";
    return (vowels.find(first) != std::string_view::npos ? "an " : "a ") + name;
}

}  // namespace

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
    return text;
}

// The initialisers read host_, not the parameter, which has been moved from.
Emulator::Emulator(Host host)
    : host_(std::move(host)),
      speaker(std::move(host_.audio)),
      pads(host_.controllers.get()),
      narrowBreakpoints(loadSavedBreakpoints(*host_.settings, host_.environment, false), false),
      crt(*this, Field::crt, crtLookDefault(host_.environment, *host_.settings)),
      commandKeys(*this, Field::commandKeys, initialCommandKeys()),
      serialPacing(*this, Field::serialPacing, kit::SerialPacing::load(*host_.settings)) {
    // The handlers are put in after the fields got their loaded values, so loading a setting does
    // not write it back.
    crt.didSet = [this] { settings().setBool(crtLookKey, crt.get()); };
    commandKeys.didSet = [this] {
        // A map forced by the environment is not saved, so the user's stored one survives the run.
        if (!environment().nonEmpty("QZE_CMD_KEYS")) commandKeys->save(settings());
    };
    speed.didSet = [this] { applySpeed(); };
    serialPacing.didSet = [this] {
        serialPacing->save(settings());
        applyPacing();
    };
    samples_.resize(static_cast<size_t>(samplesPerStep) * 2);

    joysticks().setKeysOn(settings().boolValue(joystickKeysKey).value_or(false));
    if (host_.capsLock && QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
    last = ranUntil = mediaTime();

    std::optional<MachineChoice> start = MachineChoice::startup(environment(), resources());
    if (!start) {
        // The object stays usable without a machine. startingUp_ has to be cleared on this way out
        // too, or a machine opened later would not start the speaker.
        failure.set("The machine to start with is missing from the app.");
        startingUp_ = false;
        return;
    }
    std::optional<std::filesystem::path> sdImage = environment().path("QZE_SD_IMAGE");
    // An SD image named in the environment takes the place of the card lookup, and goes in once
    // the machine is open.
    open(*start, !sdImage);
    speaker.start(machine);
    startingUp_ = false;
    if (machine.isOpen() && sdImage) insertSd(*sdImage);
}

// The body runs before the members are destroyed, so the tasks are cancelled while everything they
// might use still exists.
Emulator::~Emulator() { tasks_.cancelAll(); }

int Emulator::ask(const Alert& alert) {
    FrameHold hold(*this);
    return dialogs().ask(alert);
}

// Settles the final name first, since the later checks are about that file: "game" may become
// game.woz, and game.woz is what may be refused or already exist. Cancelling, a refusal and a
// "Cancel" to replacing all return none; a name of the wrong kind and a refusal also set failure.
std::optional<std::filesystem::path> Emulator::saveFile(const SavePanel& panel,
                                                      const std::optional<std::filesystem::path>& own,
                                                      const Refusal& refusal) {
    FrameHold hold(*this);
    std::optional<std::filesystem::path> named = dialogs().saveFile(panel);
    if (!named) return named;
    // With several types, or none, there is no single extension to hold the name to, so it stays
    // as typed.
    if (panel.types.size() == 1) {
        const FileType& type = panel.types.front();
        const std::filesystem::path chosen = *named;
        named = typedSaveName(chosen, type);
        if (!named) {
            // The dots are taken off for the message as well: the extension of "game.dsk." would
            // be just ".", not ".dsk".
            failure.set("Nothing was saved as " + kit::fileName(chosen) + ": that name is for a " +
                        withoutTrailingDots(chosen).extension().string() + " file, and this is " +
                        withArticle(type.name) + ". Choose a name that ends in ." + type.extensions.front() + ".");
            return named;
        }
    }
    // Refused before the question, which would otherwise be asked in vain.
    if (refusal) {
        if (std::optional<std::string> why = refusal(*named)) {
            failure.set(*why);
            return std::nullopt;
        }
    }
    std::error_code error;
    // The status is that of a link itself, so a link to a missing file still counts as existing
    // and is asked about. Saving over the caller's own file needs no question.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*named, error)) || (own && sameFile(*named, *own)))
        return named;
    const Alert replace{kit::fileName(*named) + " already exists. Do you want to replace it?",
                        "A file with the same name already exists in " + kit::fileName(named->parent_path()) +
                            ". Replacing it will overwrite its current contents.",
                        {"Cancel", "Replace"},
                        Alert::Style::warning};
    // Replace is button 1. Cancel (0), which is also the default, and dismissed (-1) both leave
    // the file alone. The dialogs are asked directly because the hold above already covers this
    // question.
    if (dialogs().ask(replace) != 1) return std::nullopt;
    return named;
}

Dialogs& Emulator::dialogs() {
    if (host_.dialogs) return *host_.dialogs;
    if (!qtDialogs_) qtDialogs_ = std::make_unique<QtDialogs>();
    return *qtDialogs_;
}

kit::Catalog::FetchOptions Emulator::fetchOptions() const {
    kit::Catalog::FetchOptions options;
    options.trust = host_.trust;
    return options;
}

CatalogIndex& Emulator::catalogIndex() {
    if (!catalogIndex_) catalogIndex_ = std::make_unique<CatalogIndex>();
    return *catalogIndex_;
}

kit::CommandKeyMap Emulator::initialCommandKeys() const {
    // "1" turns the standard map on and any other text turns it off; the saved map is not read at
    // all.
    if (std::optional<std::string> forced = environment().nonEmpty("QZE_CMD_KEYS")) {
        kit::CommandKeyMap map = kit::CommandKeyMap::standard();
        map.on = *forced == "1";
        return map;
    }
    return kit::CommandKeyMap::load(*host_.settings);
}

std::filesystem::path Emulator::supportFolder() const { return app::supportFolder(environment()); }

double Emulator::mediaTime() const {
    if (host_.mediaTime) return host_.mediaTime();
    // Seconds on the steady clock, which does not jump when the system's time is changed. date()
    // is the wall clock, used to set the machine's own.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::system_clock::time_point Emulator::date() const {
    return host_.date ? host_.date() : std::chrono::system_clock::now();
}

kit::UsbKeyboard& Emulator::keyboard() {
    if (!keyboard_) keyboard_ = std::make_unique<kit::UsbKeyboard>([this](uint8_t usage, bool down) {
        // A key down's repeat delay counts from now, not from the last step.
        if (down && machine.isOpen()) machine.setHostTime(keyClock(mediaTime()));
        machine.usbKey(usage, down);
    });
    return *keyboard_;
}

kit::Joysticks& Emulator::joysticks() {
    if (!joysticks_) joysticks_ = std::make_unique<kit::Joysticks>([this](int port, kit::StickBits lines) {
        machine.setStick(port, lines);
    });
    return *joysticks_;
}

kit::Breakpoints& Emulator::wideBreakpoints() {
    if (!wideBreakpoints_)
        wideBreakpoints_ =
            std::make_unique<kit::Breakpoints>(loadSavedBreakpoints(settings(), environment(), true), true);
    return *wideBreakpoints_;
}

// A machine without the console panel has a list of its own, kept by its description file; the
// others share one list per processor family. Without a choice the family's list is used.
kit::Breakpoints& Emulator::breakpoints() {
    if (!hasPanel.get() && choice.get()) {
        const std::filesystem::path& file = choice.get()->file;
        // Another file or another family replaces the board's list, which ends any reference from
        // an earlier call: do not keep one across open().
        if (!boardBreakpoints_ || boardBreakpointsOf_ != file || boardBreakpoints_->wide() != is65816.get()) {
            boardBreakpoints_ = std::make_unique<kit::Breakpoints>(
                loadBoardBreakpoints(settings(), environment(), file), is65816.get());
            boardBreakpointsOf_ = file;
        }
        return *boardBreakpoints_;
    }
    return is65816.get() ? wideBreakpoints() : narrowBreakpoints;
}

void Emulator::saveBreakpoints() {
    const kit::Breakpoints& list = breakpoints();
    // Compared by address, because a board's list may still be held while a family's list is the
    // one in use.
    if (&list == boardBreakpoints_.get())
        saveBoardBreakpoints(settings(), environment(), boardBreakpointsOf_, list.list());
    else
        app::saveBreakpoints(settings(), environment(), list.list(), list.wide());
}

// Runs before the machine is replaced or its power switched, so keys and sticks are let go on the
// machine that saw them pressed. Sound still queued is dropped.
void Emulator::releaseInput() {
    keyboard().releaseAll();
    joysticks().reset();
    if (speaker.queue) speaker.queue->clear();
}

void Emulator::screenDark() {
    frameImage.reset();
    spare_.reset();
    if (onFrame) onFrame(std::nullopt);
}

void Emulator::forgetSdCard() {
    sd.reset();
    sdName.set(std::nullopt);
    sdProtected.set(false);
    sdReadOnly.set(false);
    autosaveFailed = false;
}

void Emulator::forgetDrives() {
    disks = {};
    diskAutosaveFailed = {false, false};
    // Two blank entries, not an empty vector, so both drives keep their place.
    drives.set(std::vector<DriveState>(2));
    cartridge.set(std::nullopt);
}

void Emulator::forgetQzdosCard() {
    // Cancelled before it is let go, so that a lookup begun for one machine does not go on into
    // the next.
    if (cardTask) cardTask->cancel();
    cardTask.reset();
    cardFetching.set(false);
    cardNote.set(std::nullopt);
    waitingForCard = false;
    qzdosInUse.reset();
}

// Everything tied to the old machine goes before the new one is tried, so a failed open leaves no
// card, disk or label file behind. It does leave the power off, no choice, and failedTitle naming
// the machine that failed.
void Emulator::open(const MachineChoice& c, bool fetchCard) {
    releaseInput();
    forgetSdCard();
    forgetDrives();
    forgetQzdosCard();
    labelFile.reset();
    try {
        machine.open(c.file, c.rom);
    } catch (const std::exception& e) {
        failure.set("Cannot open " + c.title + ": " + e.what());
        failedTitle = c.title;
        choice.set(std::nullopt);
        powered.set(false);
        screenDark();
        refreshLcd();
        return;
    }
    loadBoardLabels(c);
    failedTitle.reset();
    choice.set(c);
    // The list of speeds comes first: the user's speed is then matched against what the new
    // machine offers.
    speeds.set(machine.speeds());
    speed.set(kit::Speed::matching(speed.get(), speeds.get()));
    is65816.set(machine.is65816());
    hasPanel.set(machine.hasConsoleCard());
    paused.set(false);
    stepWaits = false;
    carry.drop();
    halted.set(false);
    if (!is65816.get()) setUpAppleII();
    // breakpoints() picks its list by choice, is65816 and hasPanel, so all three have to be set
    // before this; earlier it could arm the old machine's list.
    breakpoints().rearm(machine);
    // The panel's lock is released at each successful open, while the other switches carry over.
    PanelSwitches switches = panel.get();
    switches.locked = false;
    panel.set(switches);
    applyPanel();
    machine.setClock(date());
    // Called outright, so the new machine gets the speed and pacing whether or not a field changed
    // on the way here.
    applySpeed();
    applyPacing();
    // Start-up starts the speaker after its first open; one that never started
    // (no machine to start with) starts with the first machine opened later.
    if (!startingUp_ && !speaker.wasStarted())
        speaker.start(machine);
    else if (speaker.rate != 0)
        machine.setSampleRate(speaker.rate);
    videoSeen = noFrameSeen;
    screenDark();
    terminal.clear();
    if (onSerial) onSerial();
    outrunHz = 0;
    measuredHz.set(0);
    powered.set(true);
    refreshLcd();
    if (fetchCard && c.isBuiltInKit(resources())) startCardLookup();
}

// The description's own label file, else the one beside its ROM, else the
// one the choice found beside the description. A bad one leaves the
// machine running without labels.
void Emulator::loadBoardLabels(const MachineChoice& c) {
    std::optional<std::filesystem::path> file = machine.describedLabels();
    if (!file) file = c.symbols;
    if (!file) return;
    try {
        machine.loadLabels(*file);
        // Set once the file has been read without error, so a later power on does not retry one
        // that failed here.
        labelFile = file;
    } catch (const std::exception& e) {
        failure.set(std::string("The machine runs without labels: ") + e.what() +
                    ". File > Load Labels\u2026 reads another label file.");
    }
}

void Emulator::loadLabels(const std::filesystem::path& file) {
    if (!machine.isOpen()) return;
    try {
        machine.loadLabels(file);
        labelFile = file;
    } catch (const std::exception& e) {
        failure.set("No labels were loaded from " + kit::fileName(file) + ": " + e.what() +
                    ". The machine keeps the labels it had.");
    }
}

void Emulator::refreshLcd() {
    std::optional<kit::LcdPanel> now = machine.isOpen() ? machine.lcdPanel() : std::nullopt;
    // No signal without a change, and none when there was no panel and still is none. The new
    // value is stored before the signal, so a listener reads the current one.
    if (now == lcd) return;
    lcd = std::move(now);
    emit lcdChanged();
}

// Does nothing when the power is already as asked or no machine is open. A failed power on leaves
// powered false.
void Emulator::setPower(bool on) {
    if (on == powered.get() || !machine.isOpen()) return;
    releaseInput();
    carry.drop();
    if (on) {
        try {
            machine.powerOn();
        } catch (const std::exception& e) {
            failure.set(std::string("Power on failed: ") + e.what());
            return;
        }
        breakpoints().rearm(machine);
        // The ROM was read again, and a rebuilt one brings its labels anew.
        if (labelFile) {
            try {
                machine.loadLabels(*labelFile);
            } catch (const std::exception& e) {
                failure.set("The labels weren't read again: " + std::string(e.what()) +
                            ". The machine keeps the labels it had.");
            }
        }
        paused.set(false);
        stepWaits = false;
        machine.setClock(date());
        videoSeen = noFrameSeen;
        // The new machine starts on a clean terminal: the end the session
        // gives the old machine's open line belongs to the text cleared here.
        machine.takeOutput();
        terminal.clear();
        if (onSerial) onSerial();
        powered.set(true);
        refreshLcd();
        return;
    }
    powered.set(false);
    outrunHz = 0;
    measuredHz.set(0);
    screenDark();
    refreshLcd();
    writeBackSd("The power is off, but");
    std::vector<std::string> failed = flushDisks();
    // The card is written back before the disks, and a failure already waiting to be shown is not
    // overwritten by theirs.
    if (!failed.empty() && !failure.get()) failure.set("The power is off, but " + joined(failed, "; "));
}

void Emulator::setPaused(bool pause) {
    // Run or Halt ends a step that waits for the interrupt.
    if (stepWaits) {
        stepWaits = false;
        machine.holdAtWake(false);
    }
    if (pause == paused.get()) return;
    paused.set(pause);
    // Time counts from now again, so the stretch spent halted is not made up.
    last = mediaTime();
    carry.drop();
    if (!pause && speaker.queue) speaker.queue->clear();
}

// Halts a running machine first, then runs one instruction. Does nothing with the power off.
void Emulator::stepInstruction() {
    if (!powered.get()) return;
    if (!paused.get()) {
        paused.set(true);
        last = mediaTime();
    }
    // A step at or into a WAI ends when the interrupt comes, as the console
    // card's does: the frame step runs the machine in real time till then.
    // A click meanwhile holds the same wait again: clicks do not pile up.
    if (!machine.isWaiting()) machine.run(1);
    // True while the machine sits at a WAI, in which case the step is not over when this method
    // returns. The calls below bring out what the instruction sent, played and drew without
    // waiting for the next frame step.
    stepWaits = machine.holdAtWake(true);
    drainSerial();
    refreshLcd();
    takeSamples();
    publishFrame();
}

bool Emulator::waitsForInterrupt() const {
    // A machine halted at a WAI does not count unless a step is waiting there: halted, it is not
    // running towards the interrupt.
    return powered.get() && machine.isWaiting() && (!paused.get() || stepWaits);
}

void Emulator::applySpeed() {
    switch (speed->kind()) {
    case kit::Speed::Kind::native:
        machine.setCpuHz(machine.nativeHz());
        break;
    case kit::Speed::Kind::max:
        // 0 stands for no limit. A clock speed without a rate falls back on the same 0 below.
        machine.setCpuHz(0);
        break;
    case kit::Speed::Kind::clock:
        machine.setCpuHz(speed->rate().value_or(0));
        break;
    }
}

void Emulator::applyPacing() {
    const kit::SerialPacing& p = serialPacing.get();
    machine.setTypePacing(p.echo, p.charDelay, p.lineDelay);
}

// A clock forced on the machine goes before its native one; 0 means no machine is open.
kit::ClockRate Emulator::nativeRate() const {
    if (!machine.isOpen()) return 0;
    if (uint32_t forced = machine.forcedCpuHz()) return forced;
    return machine.nativeRate();
}

void Emulator::pressBreak() {
    if (!powered.get() || !machine.hasUsb()) return;
    constexpr uint32_t pause = 0x48;
    // Down and up go to the machine together, past keyboard(), so no key is left held there.
    machine.usbKey(pause, true);
    machine.usbKey(pause, false);
}

void Emulator::startAppleIIe() {
    if (!powered.get() || startRefusal()) return;
    // Held keys are let go before the reset, and the command is typed after it, since it is meant
    // for the machine as it restarts.
    keyboard().releaseAll();
    machine.reset();
    machine.typeBytes("C806R\r");
}

// The switch lives in joysticks() and not in an observed field, so saving and telling observers
// are done by hand. The constructor sets it there directly and so does neither.
void Emulator::setJoystickKeys(bool on) {
    joysticks().setKeysOn(on);
    settings().setBool(joystickKeysKey, on);
    notify(Field::joystickKeys);
}

bool Emulator::capsLockSynced() const { return powered.get() && is65816.get() && machine.hasUsb(); }

bool Emulator::eventFilter(QObject* watched, QEvent* event) {
    // The filter just notes that Caps Lock may have changed and lets the event go on its way; the
    // host is asked at the next syncCapsLock(), once for however many events came between.
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ApplicationStateChange:
        case QEvent::WindowActivate:
            askCapsLock = true;
            break;
        default:
            break;
    }
    return Observed::eventFilter(watched, event);
}

void Emulator::syncCapsLock() {
    if (!capsLockSynced()) return;
    std::optional<kit::UsbLeds> leds = machine.usbLeds();
    if (!leds) return;
    // The exchange clears the request as it is read. If the host cannot tell, the last known state
    // stays in use.
    if (host_.capsLock && std::exchange(askCapsLock, false))
        if (std::optional<bool> on = host_.capsLock()) hostCapsLock = *on;
    // Hands over the host's state, the machine's own light and the keys still pending, so the
    // keyboard can compare what is wanted with what the machine shows.
    keyboard().syncCapsLock(hostCapsLock, leds->contains(kit::UsbLeds::capsLock), machine.usbPendingKeys());
}

}  // namespace qze::app
