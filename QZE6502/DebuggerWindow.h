// The "Debugger" window: Run, Halt and Step with the run state and the
// comparator's latched hit, a picker of four tabs (CPU, Memory, Breakpoints,
// Trace), the tab shown, and the refusal of a typed address. The CPU tab is
// here: registers and flags of either processor family, the cycle count,
// and the disassembly listing with its address field. Everything shown
// comes from the window's own DebuggerModel, made with the window; the model
// polls only while the window is on screen and not minimised. One window;
// closing it hides it. Main thread only.
#pragma once

#include <array>
#include <map>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QWidget>

#include "QZE6502/DebuggerBreakpointsTab.h"
#include "QZE6502/DebuggerLook.h"
#include "QZE6502/DebuggerMemoryTab.h"
#include "QZE6502/DebuggerModel.h"
#include "QZE6502/DebuggerTraceTab.h"

namespace qze::app {

class DebuggerWindow : public QWidget {
    Q_OBJECT
public:
    explicit DebuggerWindow(Emulator& emulator, QWidget* parent = nullptr);
    ~DebuggerWindow() override;

    // "QZ-2's 65816", "the QZ-1's 6502", "off": shown after the title.
    QString subtitle() const;
    // Bit 7 first: the flag letters for the registers shown.
    static const std::array<const char*, 8>& flagLetters(bool wide, bool emulation);
    // The listing's cells for one line, marked when it is the program counter's.
    static std::vector<look::TextRows::Cell> listingCells(uint32_t address, const std::vector<uint8_t>& bytes,
                                                          const std::optional<std::string>& label,
                                                          const std::string& text, bool wide, bool marked,
                                                          int markerWidth, const QColor& secondary,
                                                          int labelWidth = DebuggerWindow::labelWidth);
    // The label column's width: at least labelWidth, and the longest label
    // with its colon, so that no label is cut.
    static constexpr int labelWidth = 110;
    static int labelColumn(const QFont& font, const std::vector<std::optional<std::string>>& labels);
    // Whole lines of the listing the window has room for.
    int listingLinesShown() const;

    Emulator& emulator;
    DebuggerModel& model() { return model_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeCpuTab();
    QWidget* makeRegisters(bool wide);
    QLabel* addRegister(QBoxLayout* row, const char* name, const char* identifier);
    void syncOnScreen();
    void redrawFrame();
    void showTab();
    void showRegisters();
    void showListing();
    void showListingPlace();
    // A step, a page or a drag of the listing's bar.
    void scrollBy(int action);
    void showState();
    void showFieldError();

    DebuggerModel model_;
    bool onScreen_ = false;

    QWidget* controls_;
    QPushButton* run_;
    QPushButton* halt_;
    QPushButton* step_;
    QShortcut* stepKey_;
    QLabel* state_;
    QLabel* hit_;
    QTabBar* tabs_;
    QStackedWidget* pages_;
    QLabel* fieldError_;

    // CPU tab
    // The registers of the family shown, made again when it changes.
    QStackedWidget* registers_;
    QLabel* off_;
    QWidget* block_ = nullptr;
    bool blockWide_ = false;
    std::map<std::string, QLabel*> values_;
    std::array<QLabel*, 8> flags_{};
    QLabel* cycles_ = nullptr;
    QLabel* mode_ = nullptr;
    QLineEdit* listingField_;
    QWidget* listingBox_;
    look::TextRows* listing_;
    QScrollBar* listingBar_;
    int wheelDelta_ = 0;

    DebuggerMemoryTab* memoryTab_;
    DebuggerBreakpointsTab* breakpointsTab_;
    DebuggerTraceTab* traceTab_;
};

}  // namespace qze::app
