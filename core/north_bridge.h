// The north-bridge interface every bridge implements, and the route word each
// translation returns. The base class is the identity bridge of a plain
// 16-bit machine.
#pragma once

#include <utility>

#include "core/types.h"

namespace qze::emu {

// Route: bits 0-31 where (decoded address with space tag), 32-39 writable,
// 40-47 extra wait states, 48-55 flags, 56-63 the bridge's own data byte.
using Route = u64;

inline constexpr u8 ROUTE_ABORT = 0x01;       // latch ABORT on a write that cannot be done
inline constexpr u8 ROUTE_SUPPLIES = 0x02;    // the bridge answers with its own data byte

// Space tags of a decoded address.
inline constexpr u32 SPACE_MEMORY = 0;
inline constexpr u32 SPACE_IO = 1;
inline constexpr u32 SPACE_ROM = 3;
inline constexpr u32 SPACE_TOPRAM = 4;

constexpr u32 tagged(u32 space, u32 address) { return (space << 24) | (address & 0xFFFFFF); }
constexpr u32 tag_of(u32 where) { return where >> 24; }

constexpr Route make_route(u32 where, bool writable, u8 wait = 0, u8 flags = 0, u8 data = 0) {
    return Route{where} | (Route{writable ? 1u : 0u} << 32) | (Route{wait} << 40) |
           (Route{flags} << 48) | (Route{data} << 56);
}
constexpr u32 route_where(Route r) { return static_cast<u32>(r); }
constexpr bool route_writable(Route r) { return static_cast<u8>(r >> 32) != 0; }
constexpr u8 route_wait(Route r) { return static_cast<u8>(r >> 40); }
constexpr u8 route_flags(Route r) { return static_cast<u8>(r >> 48); }
constexpr u8 route_data(Route r) { return static_cast<u8>(r >> 56); }

struct IoWindow {
    u32 base = 0xC000;
    u32 length = 0x800;
    u32 block = 128;
    bool operator==(const IoWindow&) const = default;
};

class Decoder;

class NorthBridge {
public:
    virtual ~NorthBridge() = default;

    virtual Route translate(u16 address, bool vector_pull, bool write);
    virtual void power_on() {}
    virtual void cpu_reset() { power_on(); }
    // Asked after every instruction, so not virtual: a bridge sets the flag.
    bool take_reset_request() { return std::exchange(reset_request_, false); }
    virtual u32 cpu_hz() { return 0; }
    virtual void vector_pull(u16 address, u8 last_written) {
        (void)address;
        (void)last_written;
    }
    // kind 0 processor, 1 DMA, 2 external master; 255 means "take the range's".
    virtual u8 cycle_module(u8 kind) {
        (void)kind;
        return 255;
    }
    virtual u32 dma_physical(u32 address) { return address; }
    virtual Route translate_long(u32 address, u8 cycle_kind, bool vector_pull, bool write);
    virtual void vector_pull_long(u32 address, u8 cycle_kind, u8 last_written);
    virtual IoWindow io_window() { return IoWindow{}; }
    // Display address in bits 0-31, module digit in bits 32-39.
    virtual u64 io_display(u32 offset, bool write) {
        (void)write;
        return u64{offset} | (u64{255} << 32);
    }
    virtual bool has_rom_space() { return false; }
    // space 0 the normal map, 1 the alternative top megabyte, 2 the ROM space.
    virtual Route route_dma(u32 address, u8 space, bool write);
    virtual Route route_master(u32 address, u8 space, bool write, u8 data);

    // A bridge that calls routes_changed whenever translate, translate_long,
    // cycle_module(0) or cpu_hz may answer differently lets the decoder keep
    // its answers per 256-byte page and read the rate only after a change. It promises that, between two such calls,
    // every address of a page translates alike (same wait, flags and
    // writability, consecutive places) without vector pull, whatever the
    // cycle kind, and that translate answers as translate_long does in bank 0.
    virtual bool reports_route_changes() const { return false; }
    void routes_changed();

protected:
    // A reset the bridge asks of the processor, taken once.
    bool reset_request_ = false;

private:
    friend class Decoder;
    Decoder* route_listener_ = nullptr;
};

}  // namespace qze::emu
