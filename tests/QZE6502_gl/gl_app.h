// The one QApplication of the program that draws on a real display.
#pragma once

namespace qze::app::test {

// The real display when there is one (Xvfb under the test command), else
// the offscreen platform, where no context can be made and the tests skip.
void ensureGlApp();
bool onRealDisplay();

}  // namespace qze::app::test
