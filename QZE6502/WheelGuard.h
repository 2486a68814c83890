// Keeps the mouse wheel from changing a picker (a combo box or spin box)
// the user only scrolled past: without the keyboard focus it lets the wheel
// go on to what lies under it, so a list scrolls, and the wheel never gives
// it the focus. Main thread only.
#pragma once

class QWidget;

namespace qze::app {

// For every combo box and spin box of the application, once it is made.
void guardWheel(QWidget* picker);

// For a control the wheel must never turn, focus or not: a tab bar whose
// tabs switch what the machine does.
void refuseWheel(QWidget* control);

}  // namespace qze::app
