#include "QZE6502/WheelGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace qze::app {

namespace {

class WheelGuard final : public QObject {
public:
    WheelGuard(bool evenFocused, QObject* parent) : QObject(parent), evenFocused_(evenFocused) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || (!evenFocused_ && static_cast<QWidget*>(watched)->hasFocus()))
            return false;
        // Ignored and taken: Qt hands it on to the parent.
        event->ignore();
        return true;
    }

private:
    bool evenFocused_;
};

// The wheel never gives the widget the focus either.
void install(QWidget* widget, bool evenFocused) {
    static WheelGuard* unfocused = new WheelGuard(false, QCoreApplication::instance());
    static WheelGuard* always = new WheelGuard(true, QCoreApplication::instance());
    if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(evenFocused ? always : unfocused);
}

}  // namespace

void guardWheel(QWidget* picker) { install(picker, false); }

void refuseWheel(QWidget* control) { install(control, true); }

}  // namespace qze::app
