// The plain interface chips: pia6821, via6522, acia6551.
#include "devices/Acia6551.h"
#include "devices/Pia6821.h"
#include "devices/Via6522.h"
#include "system/builtin_devices.h"
#include "system/plain_maker.h"

namespace qze::emu {

void register_chip_devices(DeviceRegistry& registry) {
    registry.add(plain<Pia6821>("pia6821"));
    registry.add(plain<Via6522>("via6522"));
    registry.add(plain<Acia6551>("acia6551"));
}

}  // namespace qze::emu
