#include "QZE6502/WheelGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace qze::app {

namespace {

class WheelGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
        // Ignored and taken: Qt hands it on to the parent.
        event->ignore();
        return true;
    }
};

WheelGuard* shared() {
    static WheelGuard* guard = new WheelGuard(QCoreApplication::instance());
    return guard;
}

}  // namespace

void guardWheel(QWidget* picker) {
    if (picker->focusPolicy() == Qt::WheelFocus) picker->setFocusPolicy(Qt::StrongFocus);
    picker->installEventFilter(shared());
}

}  // namespace qze::app
