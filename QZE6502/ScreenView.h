// The main window's large view: shows the machine's 640 x 480 frame (plainly,
// or through the CRT renderer), drives the frame step once per display
// refresh, and is the machine's keyboard, mouse and scroll wheel. Keys go
// first to the joystick keys, then to the USB keyboard; Ctrl with any letter
// is the machine's. Ctrl+Shift stands for Command: its letter chords are
// offered to the command-key map, and the application's own go to its menus
// and never to the machine. It also makes closing the main window quit the
// application.
//
// Key codes are the library's (LinuxKeyCodes turns the host's into them).
// Qt reports modifier keys as presses and releases, not as flag changes:
// each press or release of one is the flag change of that key, and Caps Lock
// counts once per press. The host's own key repeat, marked or not
// (HostRepeats), is no key change for the models: the USB card repeats a
// held key itself. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "QZE6502/CrtRenderer.h"
#include "QZE6502/DisplayLink.h"
#include "QZE6502/Emulator.h"
#include "QZE6502/GpuScreen.h"
#include "QZEKit/HostRepeats.h"
#include "QZEKit/KeyMap.h"
#include "QZEKit/LinuxKeyCodes.h"

class QKeyEvent;

namespace qze::app {

// Keeps the main window from closing by itself: a close becomes a quit
// request, whose quit check decides. During the quit it lets the close through
// and closes the other windows first.
class CloseGuard : public QObject {
    Q_OBJECT
public:
    explicit CloseGuard(QWidget* window);
    QWidget* window() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
};

class ScreenView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* identifier = "screen";

    // Where the plain picture goes to the GPU: only where OpenGL runs on
    // one (a software rasterizer costs the CPU more than the view's own
    // painting), or wherever OpenGL shows at all.
    enum class PlainGpu { hardware, anyOpenGl };

    explicit ScreenView(Emulator* emulator, QWidget* parent = nullptr, PlainGpu gpu = PlainGpu::hardware);
    ~ScreenView() override;

    void showFrame(const FrameImage& image);
    void setCrt(bool on);
    void setApple(bool on);
    void layoutLayers();
    // The 4:3 rectangle the picture fills, centred, edges on device pixels.
    QRectF screenRect() const;
    void fitWindow();
    void guardWindow(QWidget* window);
    static void closeOtherWindows(QWidget* except);

    struct MachinePoint {
        int x;
        int y;
        bool inside;
    };
    MachinePoint machinePoint(QPointF position) const;
    void trackMouse(QPointF position, Qt::MouseButtons buttons);
    // A vertical scroll delta; precise for trackpads (pixels), else wheel notches.
    void scroll(QPointF position, double delta, bool precise);
    bool commandChord(const QKeyEvent& event);

    // The display link's callback.
    void tick();

    QString accessibilityLabel() const;
    QString accessibilityValue() const;

    bool cursorHidden() const { return cursorHidden_; }
    double scrolled() const { return scrolled_; }
    bool apple() const { return apple_; }
    CrtRenderer* crt() const { return crt_.get(); }
    // The plain picture on the GPU; none where OpenGL cannot show it.
    GpuScreen* plain() const { return plain_.get(); }
    // The plain picture the view paints itself without the GPU.
    const QImage& picture() const { return picture_; }
    DisplayLink& link() { return link_; }

    static kit::LinuxKeyCodes::HostModifiers heldWith(const QKeyEvent& event);
    // The key map's modifiers: Ctrl+Shift with a letter is Command.
    static kit::KeyModifiers modifiers(const QKeyEvent& event);
    // A chord the application keeps for its own menus; never sent to the machine.
    static bool isAppChord(const QKeyEvent& event);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutView();
    // The part of the frame the plain picture shows, in its pixels.
    QRectF plainSource() const;
    // Where the plain picture shows the frame's pixels, in the view.
    QRect plainArea(const QRect& pixels) const;
    void flagsChanged(uint16_t keyCode, bool down);
    // A release the host meant; whether a model held the key.
    bool letGo(uint16_t keyCode);
    void noteHostKeys(const QKeyEvent& event, std::optional<uint16_t> keyCode, bool press);
    void observe(Field field);
    void showCursor();
    void followScreen();
    double eventTime() const;
    // The keyboard's repeat clock stands at a release that waits.
    void holdKeyClock();
    void showCurrentFrame();
    void dropPlain();

    QPointer<Emulator> emulator_;
    DisplayLink link_{[this] { tick(); }};
    std::unique_ptr<GpuScreen> plain_;  // the plain picture, where the GPU draws it
    QImage picture_;                    // else the plain picture, painted here
    std::unique_ptr<CrtRenderer> crt_;
    bool apple_ = false;
    bool cursorHidden_ = false;
    bool shaped_ = false;
    QPointer<CloseGuard> closeGuard_;
    double scrolled_ = 0;
    bool leftShift_ = false;  // which Shift keys are down: the host's modifier flags do not say
    bool rightShift_ = false;
    kit::HostRepeats repeats_{[this](uint16_t keyCode) { letGo(keyCode); }};
};

}  // namespace qze::app
