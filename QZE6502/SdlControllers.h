// The host's game controllers through SDL2's game controller layer, read
// without SDL's event loop: each call updates SDL's view of the devices,
// opens the ones that appeared and closes the ones that went away. Every
// controller SDL knows a mapping for has the extended profile (a D-pad, four
// face buttons, a left stick). While none is open, only a new one is news:
// SDL looks for it a few times a second, not at every call, so that a host
// without controllers pays next to nothing per refresh. Main thread only.
#pragma once

#include <SDL.h>

#include <functional>
#include <map>
#include <vector>

#include "QZE6502/Input.h"

namespace qze::app {

class SdlControllers final : public ControllerSource {
public:
    static constexpr double lookGap = 0.25;  // seconds between looks for a first controller

    // now: seconds on a steady clock.
    explicit SdlControllers(std::function<double()> now = steadySeconds);
    ~SdlControllers() override;
    SdlControllers(const SdlControllers&) = delete;
    SdlControllers& operator=(const SdlControllers&) = delete;

    const std::vector<Controller>& controllers() override;

private:
    static double steadySeconds();

    std::function<double()> now_;
    double nextLook_ = 0;
    bool subsystem_ = false;
    std::map<SDL_JoystickID, SDL_GameController*> open_;
    std::vector<Controller> current_;
};

}  // namespace qze::app
