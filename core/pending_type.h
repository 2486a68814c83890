// A device type whose device is still to come: its line form, options and
// clocks are those it will have, so descriptions are read and their messages
// given as they will be; its factory refuses the line.
#pragma once

#include <string>
#include <vector>

#include "core/registry.h"

namespace qze::emu {

DeviceType pending_type(std::string keyword, u8 form, bool one_per_machine, std::vector<DeviceOption> options = {},
                        std::vector<DeviceClock> clocks = {});

}  // namespace qze::emu
