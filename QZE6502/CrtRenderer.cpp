#include "QZE6502/CrtRenderer.h"

#include "QZEKit/MachineRecords.h"

namespace qze::app {

// Until the GPU renderer is in, the look cannot be made and the screen stays plain.
std::unique_ptr<CrtRenderer> makeCrtRenderer(QWidget*) {
    throw kit::MachineError("this build draws no CRT look yet");
}

bool crtLookDefault(const Environment& environment, const kit::Settings& settings) {
    if (std::optional<std::string> forced = environment.nonEmpty("QZE_CRT")) return *forced == "1";
    return settings.boolValue(crtLookKey).value_or(false);
}

}  // namespace qze::app
