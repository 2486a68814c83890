/*
 * Default routing for a bridge that overrides nothing: an address maps to itself as writable
 * memory, with long ones cut to 24 bits to keep the space tag 0.
 */
#include "core/north_bridge.h"

namespace qze::emu {

Route NorthBridge::translate(u16 address, bool, bool) { return make_route(address, true); }

Route NorthBridge::translate_long(u32 address, u8, bool vector_pull, bool write) {
    // Bank 0 goes through translate, so an override of it applies here too.
    if ((address & 0xFF0000) == 0) return translate(static_cast<u16>(address), vector_pull, write);
    return make_route(address & 0xFFFFFF, true);
}

void NorthBridge::vector_pull_long(u32 address, u8, u8 last_written) {
    vector_pull(static_cast<u16>(address), last_written);
}

Route NorthBridge::route_dma(u32 address, u8, bool) {
    return make_route(dma_physical(address) & 0xFFFFFF, true);
}

Route NorthBridge::route_master(u32 address, u8, bool, u8) {
    return make_route(address & 0xFFFFFF, true);
}

}  // namespace qze::emu
