// The main window's content: the machine's screen on a black background
// that reaches every edge.
#pragma once

#include <QWidget>

#include "QZE6502/Emulator.h"
#include "QZE6502/ScreenView.h"

namespace qze::app {

class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(Emulator& emulator, QWidget* parent = nullptr);

    ScreenView* screen() const { return screen_; }

private:
    Emulator& emulator_;
    ScreenView* screen_;
};

}  // namespace qze::app
