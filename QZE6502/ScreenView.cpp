/*
 * Shows the machine's picture in a widget and hands the host's keys, mouse and wheel to the
 * machine. Each tick steps the emulator unless its frames are held, and frames come back through
 * onFrame to showFrame. That uploads them to the CRT look if it is on, else to the plain GPU
 * screen, else keeps them in picture_ for paintEvent to draw. Key presses and releases first pass
 * repeats_, whose state also sets the emulator's key clock hold, and then reach the joysticks
 * before the keyboard. The emulator may be null, in which case the view stays black and swallows
 * most input.
 */
#include "QZE6502/ScreenView.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "QZE6502/QuezalEmulatorApp.h"
#include "QZEKit/CommandKeyMap.h"
#include "QZEKit/LinuxKeyCodes.h"

namespace qze::app {

namespace {

constexpr uint16_t rightCommand = 54, leftShift = 56, capsLock = 57, rightShift = 60, rightControl = 62;
// Caps Lock in the native modifier state that X11 and Wayland key events carry.
constexpr quint32 nativeLockMask = 0x2;

// The modifiers are taken as one run of codes, 54 to 62 with both ends. Caps Lock, 57, is among
// them, so it goes through flagsChanged and not through the keyboard's keyDown.
bool isModifierKey(uint16_t code) { return code >= rightCommand && code <= rightControl; }

std::optional<uint16_t> keyCodeOf(const QKeyEvent& e) {
    return kit::LinuxKeyCodes::keyCode(e.nativeScanCode(), static_cast<uint32_t>(e.key()),
                                       e.modifiers().testFlag(Qt::KeypadModifier));
}

// Asks the view each time a screen reader asks, so the name and the lit or dark value are current
// without being pushed.
class ScreenAccessible : public QAccessibleWidget {
public:
    explicit ScreenAccessible(ScreenView* view) : QAccessibleWidget(view, QAccessible::Graphic) {}
    QString text(QAccessible::Text t) const override {
        auto* view = static_cast<ScreenView*>(widget());
        if (t == QAccessible::Value) return view->accessibilityValue();
        if (t == QAccessible::Name) return view->accessibilityLabel();
        return QAccessibleWidget::text(t);
    }
};

// Null for any other object lets Qt go on to its other accessibility factories.
QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (auto* view = qobject_cast<ScreenView*>(object)) return new ScreenAccessible(view);
    return nullptr;
}

}  // namespace

CloseGuard::CloseGuard(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

// The first close of a window is refused and turned into a quit request. If the quit goes ahead,
// finish sets terminating and closes the window again; this time the other windows are closed
// first and the event is let through. ignore() is what keeps the window open; returning true only
// keeps the event from it.
bool CloseGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::Close) return false;
    if (QuezalEmulatorApp::terminating()) {
        ScreenView::closeOtherWindows(window_);
        return false;
    }
    event->ignore();
    QuezalEmulatorApp::requestTermination();
    return true;
}

ScreenView::ScreenView(Emulator* emulator, QWidget* parent, PlainGpu gpu) : QWidget(parent), emulator_(emulator) {
    // The static's initialiser runs once in the process, so a second view doesn't install the
    // factory again.
    static bool factory = (QAccessible::installFactory(&accessibleFor), true);
    (void)factory;
    setObjectName(identifier);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(false);
    // This promises Qt that each paint covers the whole widget; paintEvent keeps the promise by
    // filling it with black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(accessibilityLabel());
    try {
        plain_ = makePlainScreen(this, gpu == PlainGpu::anyOpenGl);
        plain_->lostFrame = [this] { showCurrentFrame(); };
        plain_->failed = [this] { dropPlain(); };
    } catch (const std::exception&) {
        // Offscreen, no OpenGL, or OpenGL on the CPU: the view paints the picture itself.
    }
    if (!emulator_) return;
    // The emulator may keep this callback longer than the view lives; the QPointer is null by then
    // and the call does nothing.
    emulator_->onFrame = [view = QPointer<ScreenView>(this)](const FrameImage& image) {
        if (view) view->showFrame(image);
    };
    connect(emulator_, &Observed::changed, this, &ScreenView::observe);
    // The changed signal tells only of later changes, so the present look, mode and frame are
    // fetched here.
    setCrt(emulator_->crt.get());
    setApple(emulator_->appleMode.get());
    showFrame(emulator_->frameImage);
}

ScreenView::~ScreenView() {
    showCursor();
    if (emulator_) emulator_->holdKeyClock(std::nullopt);
}

// Either field applies both settings; the setters return at once for a value already in force. The
// label is made last because it reads crt_, which setCrt may just have changed.
void ScreenView::observe(Field field) {
    if (!emulator_) return;
    if (field == Field::crt || field == Field::appleMode) {
        setCrt(emulator_->crt.get());
        setApple(emulator_->appleMode.get());
    }
    if (field == Field::choice || field == Field::crt) setAccessibleName(accessibilityLabel());
}

QString ScreenView::accessibilityLabel() const {
    const std::optional<MachineChoice>* choice = emulator_ ? &emulator_->choice.get() : nullptr;
    QString name = choice && *choice ? "The " + QString::fromStdString((*choice)->title) + "'s screen"
                                     : QString("The machine's screen");
    // This goes by crt_ and not by the setting, so a look that could not be made is not announced.
    return crt_ ? name + ", CRT look" : name;
}

QString ScreenView::accessibilityValue() const {
    if (!emulator_ || !emulator_->powered.get()) return "off";
    std::optional<bool> lit = emulator_->machine.withFrame([](const uint8_t* pixels, size_t count) {
        // Four bytes a pixel, of which the fourth is not looked at: a black frame with full alpha
        // still counts as dark. The first pixel with any colour ends the search.
        for (size_t i = 0; i + 2 < count; i += 4)
            if (pixels[i] | pixels[i + 1] | pixels[i + 2]) return true;
        return false;
    });
    return lit.value_or(false) && emulator_->frameImage ? "lit" : "dark";
}

// Display link.

void ScreenView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    guardWindow(window());
    // A view that is hidden and shown again may find its link still running. The rate is set
    // before the start, so the first ticks already come at the screen's pace.
    if (!link_.isActive()) {
        followScreen();
        link_.start();
    }
    setFocus(Qt::OtherFocusReason);
    layoutView();
}

// The link keeps the refresh rate of the screen the window is on.
void ScreenView::followScreen() {
    // This runs again at each change of screen or rate, so the connections must be unique or they
    // would pile up. The native window handle may not exist before the window is shown, hence the
    // test.
    if (QWindow* handle = window()->windowHandle())
        connect(handle, &QWindow::screenChanged, this, &ScreenView::followScreen, Qt::UniqueConnection);
    QScreen* on = screen();
    if (on) connect(on, &QScreen::refreshRateChanged, this, &ScreenView::followScreen, Qt::UniqueConnection);
    link_.setRate(on ? on->refreshRate() : 0);
}

void ScreenView::tick() {
    // The view can be moved into another window while it lives, so the guard is checked at each
    // tick.
    if (window() && isVisible()) guardWindow(window());
    // The order counts: refresh brings repeats_ up to date, holdKeyClock passes its state on, and
    // only then does the machine run its frame.
    repeats_.refresh();
    holdKeyClock();
    if (emulator_ && !emulator_->framesHeld()) emulator_->frameStep();
}

void ScreenView::guardWindow(QWidget* window) {
    // As tick calls this again and again, a guard already on the same window is kept; otherwise
    // each tick would add another filter.
    if (!window || (closeGuard_ && closeGuard_->window() == window)) return;
    closeGuard_ = new CloseGuard(window);
}

// Hidden and frameless windows are passed over; finish afterwards closes those that the
// application itself made.
void ScreenView::closeOtherWindows(QWidget* except) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && w->isWindow() && !(w->windowFlags() & Qt::FramelessWindowHint)) w->close();
}

// Geometry.

QRectF ScreenView::screenRect() const {
    double w = width(), h = height();
    // The smaller scale fits the whole picture in. For a 640 by 480 picture in a 1000 by 600 view
    // the scales are 1.5625 and 1.25, so it is shown at 800 by 600 with 100 left free on either
    // side.
    double s = std::min(w / kit::Machine::screenWidth, h / kit::Machine::screenHeight);
    double rw = kit::Machine::screenWidth * s, rh = kit::Machine::screenHeight * s;
    double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    // Edges are put on whole device pixels, not whole logical ones: at a ratio of 1.5, 100.4
    // becomes 150.6, then 151, and so about 100.67.
    auto snap = [&](double v) { return std::round(v * ratio) / ratio; };
    double left = snap((w - rw) / 2), top = snap((h - rh) / 2);
    double right = snap((w + rw) / 2), bottom = snap((h + rh) / 2);
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void ScreenView::layoutLayers() {
    QRect area = screenRect().toAlignedRect();
    if (plain_) plain_->place(area);
    if (crt_) {
        crt_->place(area);
        crt_->draw();
    }
    update();
}

void ScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutView();
}

// The first layout in a window gives the window the screen's shape, once.
void ScreenView::layoutView() {
    // The resize waits for the event loop, because this can be running inside the very resize
    // event that it would answer with another.
    if (!shaped_ && window() != this && width() > 0 && isVisible()) {
        shaped_ = true;
        QTimer::singleShot(0, this, &ScreenView::fitWindow);
    }
    layoutLayers();
}

void ScreenView::fitWindow() {
    QWidget* w = window();
    if (!w || w == this || w->isFullScreen() || w->isMaximized()) return;
    // Only the difference is added to the window, so whatever else it holds keeps its height. For
    // a 4:3 picture, a view 960 wide wants 720; at 680 high, the window grows by 40.
    int wanted = static_cast<int>(std::round(width() * double(kit::Machine::screenHeight) / kit::Machine::screenWidth));
    int diff = wanted - height();
    if (std::abs(diff) >= 1) w->resize(w->width(), w->height() + diff);  // the top edge stays
}

// Pictures.

void ScreenView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // A look drawn offscreen is copied pixel for pixel.
    if (crt_ && crt_->paint(painter, screenRect().toAlignedRect().topLeft())) return;
    // With a GPU screen in place the picture is drawn there, and the black fill is all that is due
    // here.
    if (crt_ || plain_ || picture_.isNull()) return;
    QRectF target = screenRect();
    QRectF source = plainSource();
    // Nearest pixels when magnifying, smooth when shrinking.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.width() < source.width());
    painter.drawImage(target, picture_, source);
}

// In this mode only the middle of the picture is shown: 40 + 560 + 40 make 640 across, and 48 +
// 384 + 48 make 480 down.
QRectF ScreenView::plainSource() const { return apple_ ? QRectF(40, 48, 560, 384) : QRectF(0, 0, 640, 480); }

QRect ScreenView::plainArea(const QRect& pixels) const {
    if (pixels.isEmpty()) return {};
    const QRectF target = screenRect(), source = plainSource();
    // The two scales differ when the middle part fills the target. On a 640 by 480 target, pixels
    // at (40, 48) sized 14 by 8 land at (0, 0) sized 16 by 10; the margin, cut off at the target's
    // edges, makes that 18 by 12.
    const double sx = target.width() / source.width(), sy = target.height() / source.height();
    const QRectF shown(target.left() + (pixels.x() - source.x()) * sx, target.top() + (pixels.y() - source.y()) * sy,
                       pixels.width() * sx, pixels.height() * sy);
    // A margin for the painter's own rounding, and for the smoothing of a shrunk picture.
    return shown.toAlignedRect().adjusted(-2, -2, 2, 2) & target.toAlignedRect();
}

void ScreenView::showFrame(const FrameImage& image) {
    GpuScreen* gpu = crt_ ? crt_.get() : plain_.get();
    if (!gpu) {
        QImage next = image ? *image : QImage();
        // Only what changed is painted again: at a prompt, the cursor.
        auto whole = [](const QImage& i) {
            // changedPixels gets bare pointers, so both pictures must have this format and size
            // and no padding at the row ends; any other pair is repainted whole.
            return i.format() == QImage::Format_RGBX8888 &&
                   i.size() == QSize(kit::Machine::screenWidth, kit::Machine::screenHeight) &&
                   i.bytesPerLine() == kit::Machine::screenWidth * 4;
        };
        if (whole(picture_) && whole(next)) {
            // The model found the rows that changed as it made the frame; the
            // pixels are found within them, or in the whole of any other pair.
            const std::optional<QRect> rows = emulator_ ? emulator_->frameChangeBetween(picture_, next) : std::nullopt;
            // No value means that the emulator can't tell, and all pixels are compared. An empty
            // rectangle means that no row changed, and nothing is repainted.
            if (!rows || !rows->isEmpty())
                update(plainArea(rows ? changedPixels(picture_.constBits(), next.constBits(), rows->top(), rows->bottom())
                                      : changedPixels(picture_.constBits(), next.constBits())));
        } else
            update();
        // Replaced only now, since the comparison above needs the old picture.
        picture_ = next;
        return;
    }
    // The image holds the frame's bytes as the texture takes them.
    QImage frame = image && emulator_ ? image->convertToFormat(QImage::Format_RGBX8888) : QImage();
    // upload is given a pointer without a row length, so rows must follow each other without gaps.
    // A missing frame or one of another size clears hasFrame, and the screen is still drawn so
    // that the old picture doesn't stay.
    if (frame.size() == QSize(kit::Machine::screenWidth, kit::Machine::screenHeight) &&
        frame.bytesPerLine() == kit::Machine::screenWidth * 4) {
        gpu->upload(frame.constBits());
        gpu->hasFrame = true;
    } else {
        gpu->hasFrame = false;
    }
    gpu->draw();
}

void ScreenView::showCurrentFrame() { showFrame(emulator_ ? emulator_->frameImage : FrameImage()); }

// The plain picture on the GPU could not be drawn after all: the view paints it.
void ScreenView::dropPlain() {
    if (!plain_) return;
    // Called from the widget's own event: it goes once that is done.
    QWidget* widget = plain_.release()->widget();
    widget->hide();
    widget->deleteLater();
    // picture_ isn't kept up while a GPU screen takes the frames, so it is fetched afresh.
    picture_ = emulator_ && emulator_->frameImage ? *emulator_->frameImage : QImage();
    update();
}

void ScreenView::setCrt(bool on) {
    if (on == static_cast<bool>(crt_)) return;
    // The look's OpenGL surface remakes the window's own, and without a
    // window manager nobody gives the new one the keys: the window asks
    // for them again, as it had them.
    struct KeepKeys {
        // The destructor acts on every way out below, the failed one included. A window that
        // didn't have the keys, or a view that is its own window, leaves this null and nothing is
        // activated.
        QPointer<QWidget> window;
        ~KeepKeys() {
            if (window) window->activateWindow();
        }
    } keep{window() != this && window()->isActiveWindow() ? window() : nullptr};
    if (!on) {
        crt_.reset();
        if (plain_) {
            plain_->widget()->show();
            showCurrentFrame();  // it slept while the look was on
        } else {
            picture_ = emulator_ && emulator_->frameImage ? *emulator_->frameImage : QImage();
        }
        setAccessibleName(accessibilityLabel());
        layoutLayers();
        return;
    }
    try {
        // If this throws, crt_ stays empty and the plain picture, not yet hidden, goes on as
        // before.
        crt_ = makeCrtRenderer(this);
    } catch (const std::exception& e) {
        if (emulator_) {
            // This can come back through observe into setCrt(false), which returns at once because
            // crt_ is still empty.
            emulator_->crt.set(false);  // its handler saves the look as off
            std::string message = std::string("The CRT look needs OpenGL: ") + e.what();
            // A failure from before (a machine that would not open at start)
            // is still to be shown: keep both.
            if (const std::optional<std::string>& earlier = emulator_->failure.get())
                message = *earlier + "\n\n" + message;
            emulator_->failure.set(message);
        }
        return;
    }
    // Set before the first frame is handed over, so that it is already drawn in the right mode.
    crt_->apple = apple_;
    crt_->lostFrame = [this] { showCurrentFrame(); };
    crt_->changed = [this](const QRect& area) { update(area); };
    if (plain_) plain_->widget()->hide();
    // A look drawn offscreen has no widget; it reports through changed, and paintEvent copies its
    // picture.
    if (QWidget* widget = crt_->widget()) widget->show();
    if (emulator_ && emulator_->frameImage) showFrame(emulator_->frameImage);
    setAccessibleName(accessibilityLabel());
    layoutLayers();
}

void ScreenView::setApple(bool on) {
    if (on == apple_) return;
    apple_ = on;
    update();
    // The plain screen is told even while the look hides it, so that it is right when the look is
    // turned off.
    for (GpuScreen* gpu : {plain_.get(), static_cast<GpuScreen*>(crt_.get())}) {
        if (!gpu) continue;
        gpu->apple = on;
        gpu->draw();
    }
}

// Keys.

kit::LinuxKeyCodes::HostModifiers ScreenView::heldWith(const QKeyEvent& e) {
    Qt::KeyboardModifiers flags = e.modifiers();
    return {flags.testFlag(Qt::ShiftModifier), flags.testFlag(Qt::ControlModifier), flags.testFlag(Qt::AltModifier),
            flags.testFlag(Qt::MetaModifier)};
}

kit::KeyModifiers ScreenView::modifiers(const QKeyEvent& e) {
    return kit::LinuxKeyCodes::modifiers(heldWith(e), static_cast<uint32_t>(e.key()));
}

bool ScreenView::isAppChord(const QKeyEvent& e) {
    if (heldWith(e).super) return true;  // the Super keys are the desktop's
    const kit::KeyModifiers m = modifiers(e);
    const bool shift = m.contains(kit::KeyModifiers::shift);
    // Control or Option in the chord makes it the machine's. Command with '.' or ',' is the
    // application's only without Shift; other keys must be in the reserved set, where Shift counts
    // as part of the chord.
    if (m != kit::KeyModifiers::command && m != (kit::KeyModifiers::command | kit::KeyModifiers::shift)) return false;
    const char key = kit::LinuxKeyCodes::chordKey(static_cast<uint32_t>(e.key()));
    if (key == '.' || key == ',') return !shift;  // Break and Settings
    return kit::CommandKeyMap::reserved().count(kit::CommandChord(key, shift)) != 0;
}

// True only when the chord stands for a machine letter and the keyboard took it as a control
// character. Otherwise keyPressEvent goes on to treat the key in the usual way.
bool ScreenView::commandChord(const QKeyEvent& e) {
    if (!emulator_ || !emulator_->powered.get() || !hasFocus() || heldWith(e).super) return false;
    const char key = kit::LinuxKeyCodes::chordKey(static_cast<uint32_t>(e.key()));
    std::optional<std::string> characters;
    if (key) characters = std::string(1, key);
    std::optional<char> target = emulator_->commandKeys->machineLetter(characters, modifiers(e));
    return target && emulator_->keyboard().typeControl(std::string(1, *target));
}

bool ScreenView::event(QEvent* event) {
    // Tab is the machine's key, not a move to the next control.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    // Keys bound for the machine must reach it before any shortcut of the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting a ShortcutOverride makes Qt send the key as an ordinary press instead of
        // firing the shortcut. With the power off, shortcuts of the same keys work as usual.
        if (emulator_ && emulator_->powered.get() && !isAppChord(*key)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void ScreenView::noteHostKeys(const QKeyEvent& e, std::optional<uint16_t> code, bool press) {
    if (code == leftShift) leftShift_ = press;
    if (code == rightShift) rightShift_ = press;
    if (!emulator_) return;
    // What the keys say of Caps Lock; where the system can be asked
    // (Emulator::Host::capsLock), its answer replaces this at the next sync.
    if (code == capsLock) {
        // The event's state is from before the toggle; the next key shows the new one.
        if (press) emulator_->hostCapsLock = !emulator_->hostCapsLock;
    } else if (e.nativeModifiers() != 0 || QGuiApplication::platformName().startsWith("wayland")) {
        // Offscreen events carry no state at all: 0 says nothing there.
        emulator_->hostCapsLock = e.nativeModifiers() & nativeLockMask;
    }
}

void ScreenView::keyPressEvent(QKeyEvent* e) {
    std::optional<uint16_t> code = keyCodeOf(*e);
    // A repeat is one that Qt marks or that repeats_ recognises. pressed() stands first in the
    // "or" so that it hears of each press that has a code, even one Qt has already marked.
    bool repeat = e->isAutoRepeat();
    if (code)
        repeat = repeats_.pressed(*code, e->timestamp(), eventTime()) || repeat;
    else
        repeats_.flush();
    holdKeyClock();
    noteHostKeys(*e, code, true);
    if (!emulator_) return e->accept();
    if (commandChord(*e)) return e->accept();
    if (!emulator_->powered.get()) return e->accept();
    if (code && isModifierKey(*code)) {
        if (!repeat) flagsChanged(*code, true);
        return e->accept();
    }
    // Passed on unaccepted, so that a parent widget can still use it.
    if (isAppChord(*e) || !code) return QWidget::keyPressEvent(e);
    // A Left Shift held as joystick 1's fire button does not shift the key.
    kit::Joysticks& sticks = emulator_->joysticks();
    kit::LinuxKeyCodes::HostModifiers held = heldWith(*e);
    // With Left Shift held for fire and Right Shift up, the A key arrives unshifted; with Right
    // Shift down too, Shift stays.
    if (sticks.holdsLeftShift() && !rightShift_) held.shift = false;
    kit::KeyModifiers m = kit::LinuxKeyCodes::modifiers(held, static_cast<uint32_t>(e->key()));
    kit::KeyModifiers others = kit::KeyModifiers::command | kit::KeyModifiers::control | kit::KeyModifiers::option;
    // The joysticks are asked first, and the keyboard gets only what they don't take. Shift is
    // left out of the modifiers reported to them.
    if (sticks.keyDown(*code, !(m & others).empty())) return e->accept();
    if (emulator_->keyboard().keyDown(*code, m)) return e->accept();
    QWidget::keyPressEvent(e);
}

void ScreenView::keyReleaseEvent(QKeyEvent* e) {
    std::optional<uint16_t> code = keyCodeOf(*e);
    if (!e->isAutoRepeat()) noteHostKeys(*e, code, false);
    // Releases that belong to auto-repeat end here, so a key that is still held isn't let go.
    if (!emulator_ || e->isAutoRepeat()) return e->accept();
    if (!code) {
        repeats_.flush();
        holdKeyClock();
        return QWidget::keyReleaseEvent(e);
    }
    // repeats_ is asked first; only when it doesn't take the release is the key let go at once.
    const bool taken = repeats_.released(*code, e->timestamp(), eventTime()) || letGo(*code);
    holdKeyClock();
    if (taken) return e->accept();
    QWidget::keyReleaseEvent(e);
}

double ScreenView::eventTime() const { return emulator_ ? emulator_->mediaTime() : 0; }

void ScreenView::holdKeyClock() {
    if (emulator_) emulator_->holdKeyClock(repeats_.upSince());
}

// Modifiers count as taken even when flagsChanged drops them. For other keys the keyboard is told
// only if the joysticks didn't have the key.
bool ScreenView::letGo(uint16_t code) {
    if (!emulator_) return false;
    if (isModifierKey(code)) {
        flagsChanged(code, false);
        return true;
    }
    // Releases always reach the models, so nothing stays pressed.
    return emulator_->joysticks().keyUp(code) || emulator_->keyboard().keyUp(code);
}

void ScreenView::flagsChanged(uint16_t code, bool down) {
    if (!emulator_ || !emulator_->powered.get() || !isModifierKey(code)) return;
    // With the joystick keys on, Left Shift is offered to the joysticks first, on release as on
    // press, and reaches the keyboard only if they decline it.
    if (code == leftShift && emulator_->joysticks().keysOn()) {
        bool taken = down ? emulator_->joysticks().keyDown(leftShift, false) : emulator_->joysticks().keyUp(leftShift);
        if (taken) return;
    }
    // A Caps Lock release is never passed on. A press is passed on only when the lock isn't synced
    // with the host, since otherwise the sync sets it.
    if (code == capsLock && (emulator_->capsLockSynced() || !down)) return;
    emulator_->keyboard().flagsChanged(code, down);
}

void ScreenView::focusOutEvent(QFocusEvent* event) {
    if (emulator_) {
        // Keys let go while another widget has the focus send no release here, so everything is
        // released now; otherwise they would stay pressed in the machine.
        emulator_->keyboard().releaseAll();
        emulator_->joysticks().reset();
    }
    leftShift_ = rightShift_ = false;
    QWidget::focusOutEvent(event);
}

// Mouse.

ScreenView::MachinePoint ScreenView::machinePoint(QPointF p) const {
    QRectF r = screenRect();
    if (r.width() <= 0 || r.height() <= 0) return {0, 0, false};
    // With the picture 800 wide from 100 and 640 machine pixels across, 500 gives 400 / 800 * 640
    // = 320. floor keeps a point just left of the picture at -1, where a plain cast would give 0.
    int x = static_cast<int>(std::floor((p.x() - r.left()) / r.width() * kit::Machine::screenWidth));
    int y = static_cast<int>(std::floor((p.y() - r.top()) / r.height() * kit::Machine::screenHeight));
    // The right and bottom edges are outside: a point on them would give a column or row one past
    // the last.
    bool inside = p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
    return {x, y, inside};
}

void ScreenView::showCursor() {
    if (!cursorHidden_) return;
    cursorHidden_ = false;
    unsetCursor();
}

void ScreenView::trackMouse(QPointF position, Qt::MouseButtons buttons) {
    if (!emulator_) return;
    MachinePoint at = machinePoint(position);
    uint8_t pressed = static_cast<uint8_t>(buttons.toInt() & 7);  // left, right, middle
    // While a button is held, points outside the picture are passed on too, so a drag can run past
    // its edge with coordinates beyond the screen's.
    if (at.inside || pressed) {
        kit::Machine& m = emulator_->machine;
        if (emulator_->powered.get() && !emulator_->appleMode.get() && m.hasUsb()) {
            m.mouseAt(at.x, at.y);
            m.mouseButtons(pressed);
        }
        if (at.inside) {
            bool hide = emulator_->mouseAbsolute();
            // The cursor is set only when the state changes, not at each mouse move.
            if (hide != cursorHidden_) {
                cursorHidden_ = hide;
                if (hide)
                    setCursor(Qt::BlankCursor);
                else
                    unsetCursor();
            }
            return;
        }
    }
    showCursor();
}

void ScreenView::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    trackMouse(e->position(), e->buttons());
}

void ScreenView::mouseReleaseEvent(QMouseEvent* e) { trackMouse(e->position(), e->buttons()); }

void ScreenView::mouseMoveEvent(QMouseEvent* e) { trackMouse(e->position(), e->buttons()); }

void ScreenView::leaveEvent(QEvent* event) {
    showCursor();
    QWidget::leaveEvent(event);
}

void ScreenView::wheelEvent(QWheelEvent* e) {
    bool precise = !e->pixelDelta().isNull();
    // angleDelta counts 120 for one notch of a common wheel, so a notch gives 1.0; a touchpad's
    // pixel deltas are used as they are.
    double delta = precise ? e->pixelDelta().y() : e->angleDelta().y() / 120.0;
    scroll(e->position(), delta, precise);
}

void ScreenView::scroll(QPointF position, double delta, bool precise) {
    if (!machinePoint(position).inside || delta == 0) return;
    // Small movements add up until they reach the threshold, then give one step and start again
    // from 0. Three touchpad deltas of 5 make 5, 10 and 15: the third passes 12 and steps once,
    // and the 3 left over are dropped. A wheel notch of 1.0 steps at once, and a larger delta
    // still gives a single step.
    scrolled_ += delta;
    double threshold = precise ? 12.0 : 0.1;
    if (std::abs(scrolled_) < threshold) return;
    if (emulator_) emulator_->scrollWheel(scrolled_ > 0 ? -1 : 1);
    scrolled_ = 0;
}

}  // namespace qze::app
