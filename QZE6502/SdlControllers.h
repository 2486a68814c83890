// The host's game controllers through SDL2's game controller layer, read
// without SDL's event loop: each call updates SDL's view of the devices,
// opens the ones that appeared and closes the ones that went away. Every
// controller SDL knows a mapping for has the extended profile (a D-pad, four
// face buttons, a left stick). Main thread only.
#pragma once

#include <SDL.h>

#include <map>
#include <vector>

#include "QZE6502/Input.h"

namespace qze::app {

class SdlControllers final : public ControllerSource {
public:
    SdlControllers();
    ~SdlControllers() override;
    SdlControllers(const SdlControllers&) = delete;
    SdlControllers& operator=(const SdlControllers&) = delete;

    const std::vector<Controller>& controllers() override;

private:
    bool subsystem_ = false;
    std::map<SDL_JoystickID, SDL_GameController*> open_;
    std::vector<Controller> current_;
};

}  // namespace qze::app
