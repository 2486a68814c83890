#include "QZE6502/ContentView.h"

#include <cstdio>

#include <QVBoxLayout>

namespace qze::app {

ContentView::ContentView(Emulator& emulator, QWidget* parent)
    : QWidget(parent), emulator_(emulator), screen_(new ScreenView(&emulator, this)) {
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen_);
    screen_->setMinimumSize(kit::Machine::screenWidth, kit::Machine::screenHeight);
    screen_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Until the window has its alert, failures are told on standard error.
    connect(&emulator_, &Observed::changed, this, [this](Field field) {
        if (field == Field::failure && emulator_.failure.get())
            std::fprintf(stderr, "Quezal Emulator: %s\n", emulator_.failure.get()->c_str());
    });
    if (emulator_.failure.get()) std::fprintf(stderr, "Quezal Emulator: %s\n", emulator_.failure.get()->c_str());
}

}  // namespace qze::app
