// The main window: the machine's screen on a black background that reaches
// every edge, the menu bar, the toolbar (power, reset, the Caps lamp, the
// clock, the SD card, the terminal and the debugger), the title, the status
// line (this platform has no window subtitle: it is the status bar), the
// four file panels through which files reach the machine, the catalog sheet
// and the failure alert. Everything follows the Emulator's published fields.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include <QMainWindow>

#include "QZE6502/Emulator.h"
#include "QZE6502/ScreenView.h"

class QAction;
class QComboBox;
class QLabel;

namespace qze::app {

class MachineCommands;

// The lamp in the toolbar that mirrors the machine keyboard's Caps Lock LED.
class CapsLamp : public QWidget {
    Q_OBJECT
public:
    explicit CapsLamp(QWidget* parent = nullptr);
    void setOn(bool on);
    bool on() const { return on_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

// "1.02 MHz · SD: qzdos-1.img ● · halted" and the like.
std::string statusLine(const Emulator& emulator);
// The toolbar's clock entry: the label, and for native the machine's rate.
std::string clockEntryText(const kit::Speed& speed, kit::ClockRate native);
// The toolbar's words for the board's own devices: where the terminal
// talks, what Reset does.
std::string terminalHelp(const Emulator& emulator);
std::string resetHelp(const Emulator& emulator);
// Where a machine without video talks, said in the black of its screen;
// empty for a machine with video, or none open.
std::string noVideoNote(const Emulator& emulator);

class ContentView : public QMainWindow {
    Q_OBJECT
public:
    using OpenWindow = std::function<void(const QString& id)>;
    // Makes the catalog sheet for the request; it deletes itself when closed.
    using CatalogSheetMaker = std::function<QWidget*(const CatalogRequest&, Emulator&, QWidget* parent)>;

    // openWindow none: the application's.
    explicit ContentView(Emulator& emulator, OpenWindow openWindow = nullptr, QWidget* parent = nullptr);

    ScreenView* screen() const { return screen_; }
    MachineCommands* commands() const { return commands_; }
    QAction* toolbarAction(const QString& name) const;
    // The status line as shown.
    QString status() const;
    CatalogSheetMaker catalogSheet;

private:
    void observe(Field field);
    void refresh();
    void fillClock();
    void showTitle();
    void showFailure();
    void showCatalog();
    // Runs the file panel for the flag once it is set; the flag goes back to false when it closes.
    void whenChosen(Published<bool>& flag, std::function<void()> panel);

    Emulator& emulator_;
    OpenWindow openWindow_;
    ScreenView* screen_;
    MachineCommands* commands_;
    CapsLamp* caps_;
    QAction* capsAction_;
    QComboBox* clock_;
    QLabel* status_;
    QLabel* noVideo_;
    std::vector<kit::Speed> clockSpeeds_;
    kit::ClockRate clockNative_;
    bool alerting_ = false;
    QPointer<QWidget> sheet_;
};

}  // namespace qze::app
