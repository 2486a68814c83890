/*
 * Runs an eight-channel DMA controller: register writes set the channels up, and each take_bus
 * call lets at most one channel move one burst. take_bus gathers the channels that are ready by
 * themselves, polls module request lines for the others, and hands the lowest-numbered ready
 * channel to run. run loops over move_one, which moves a byte or a word through a plain-address or
 * a routed port, and it ends in terminal_count when the count reaches zero. Progress lives in the
 * channel's own source, destination, count and active fields, so a transfer cut short by the burst
 * limit resumes at a later call. The bus methods return the cycles they spent.
 */
#include "devices/DmaController.h"

#include <type_traits>

namespace qze::emu {

namespace {

constexpr u8 MODE_TYPE = 0x03;
constexpr u8 MODE_DIRECTION = 0x0C;
constexpr u8 MODE_DECREMENT = 0x10;
constexpr u8 MODE_HOLD = 0x20;
constexpr u8 MODE_RELOAD = 0x40;
constexpr u8 TYPE_SINGLE = 0;
constexpr u8 TYPE_DEMAND = 1;
constexpr u8 TYPE_BLOCK = 2;
constexpr u8 TO_MEMORY = 0;
constexpr u8 MEMORY_TO_MEMORY = 2;
constexpr u8 CONTROL_ENABLE = 0x01;
constexpr u8 CONTROL_SOFTWARE = 0x02;
// Bit 4 of the request byte asks for word moves; the module number is in the low four bits, so
// module_of must strip this flag before any lookup.
constexpr u8 REQUEST_WORDS = 0x10;
constexpr u8 MASTER_ENABLE = 0x01;
constexpr u32 ADDRESS_MASK = 0xFFFFFF;
constexpr u8 ROM_SPACE = 2;

u8 type_of(u8 mode) { return mode & MODE_TYPE; }
u8 direction_of(u8 mode) { return (mode & MODE_DIRECTION) >> 2; }
u8 module_of(u8 request) { return request & 0x0F; }

u8 byte_of(u32 value, u32 index) { return static_cast<u8>(value >> (8 * index)); }
// Replaces one byte and keeps the others: with_byte(0x123456, 1, 0xAB) gives 0x12AB56.
u32 with_byte(u32 value, u32 index, u8 byte) {
    u32 shift = 8 * index;
    return (value & ~(u32{0xFF} << shift)) | (u32{byte} << shift);
}

// The same transfer through plain 24-bit DMA addresses or through the north
// bridge's DMA routes.
struct PlainPort {
    Decoder& decoder;
    // Space and direction have no effect on a plain address. They are accepted so that move_one
    // can be written once for both ports.
    u32 at(u32 address, u8, bool) { return address; }
    // data is the input of a write and the result of a read. A byte read clears the upper half of
    // data, so the same variable can go straight into the write half of a copy.
    u32 access(u32 address, bool write, bool word, u16& data) {
        if (word) return write ? decoder.dma_write_word(address, data) : decoder.dma_read_word(address, data);
        if (write) return decoder.dma_write_byte(address, static_cast<u8>(data));
        u8 byte = 0;
        u32 cycles = decoder.dma_read_byte(address, byte);
        data = byte;
        return cycles;
    }
    u32 fly_by(u32 address, const DeviceRange& range, u8 module, bool to_memory, bool last, bool word) {
        return word ? decoder.module_word_fly_by(address, range, module, to_memory, last)
                    : decoder.module_fly_by(address, range, module, to_memory, last);
    }
    u32 fly_by(u32 address, Device& device, bool to_memory, bool last) {
        return decoder.device_fly_by(address, device, to_memory, last);
    }
};

struct RoutedPort {
    Decoder& decoder;
    // The route is looked up again for each unit moved, since the address and the direction can
    // both change its outcome.
    Route at(u32 address, u8 space, bool write) { return decoder.bridge().route_dma(address, space, write); }
    u32 access(Route route, bool write, bool word, u16& data) {
        if (word) return write ? decoder.dma_write_word(route, 0, data) : decoder.dma_read_word(route, 0, data);
        if (write) return decoder.dma_write_byte(route, 0, static_cast<u8>(data));
        u8 byte = 0;
        u32 cycles = decoder.dma_read_byte(route, 0, byte);
        data = byte;
        return cycles;
    }
    u32 fly_by(Route route, const DeviceRange& range, u8 module, bool to_memory, bool last, bool word) {
        return word ? decoder.routed_module_word_fly_by(route, range, module, to_memory, last)
                    : decoder.routed_module_fly_by(route, range, module, to_memory, last);
    }
    u32 fly_by(Route route, Device& device, bool to_memory, bool last) {
        return decoder.routed_device_fly_by(route, device, to_memory, last);
    }
};

}  // namespace

DmaController::DmaController(bool revision4) : revision4_(revision4) { reset(); }

// Leaves the mirror lookup alone: the device found earlier stays in use after a reset.
void DmaController::reset() {
    static constexpr u8 REQUESTS[CHANNELS] = {7, 9, 10, 8, 8, 8, 8, 8};
    for (u8 c = 0; c < CHANNELS; ++c) {
        channels_[c] = Channel{};
        channels_[c].request = REQUESTS[c];
    }
    status_ = 0;
    enable_ = 0;
    snapshot_ = 0;
    // Burst code 7, which means no limit, with the master enable bit clear, so take_bus returns 0
    // until software sets bit 0.
    global_ = 0x70;
    waiting_ = false;
    wait_until_ = 0;
    seen_quiet_ = false;
    wants_changed();
}

// Each channel owns 16 offsets and uses the first 13. Some controller-wide registers sit in the
// gaps, so the switch has to come before the channel decoding; unused gap offsets read 0xFF.
u8 DmaController::peek(u32 offset) {
    switch (offset) {
        case 13: return status_;
        case 14: return 0xFF;
        case 15: return snapshot_;
        case 29: return enable_;
        case 30: {
            u8 active = 0;
            for (u8 c = 0; c < CHANNELS; ++c)
                if (channels_[c].active) active |= static_cast<u8>(1u << c);
            return active;
        }
        case 126: return global_;
        case 127: return revision4_ ? 0x84 : 0x83;
        default: break;
    }
    if (offset >= 128 || (offset & 15) > 12) return 0xFF;
    const Channel& ch = channels_[offset >> 4];
    u32 r = offset & 15;
    switch (r) {
        case 0: case 1: case 2: return byte_of(ch.source, r);
        case 3: return revision4_ ? ch.source_space : u8{0xFF};
        // A count of 0x10000 reads back as 0, because only its low 16 bits are visible here.
        case 4: case 5: return byte_of(ch.count, r - 4);
        case 6: return ch.mode;
        case 7: return ch.control;
        case 8: case 9: case 10: return byte_of(ch.destination, r - 8);
        case 11: return revision4_ ? ch.destination_space : u8{0xFF};
        default: return ch.request;
    }
}

void DmaController::write(u32 offset, u8 value) {
    write_register(offset, value);
    wants_changed();
}

// The answer depends on global_ and the channel enable bits alone, so code that changes either
// must call wants_changed, as write, reset and terminal_count do.
bool DmaController::may_take_bus() const {
    if (!(global_ & MASTER_ENABLE)) return false;
    for (const Channel& ch : channels_)
        if (ch.control & CONTROL_ENABLE) return true;
    return false;
}

void DmaController::write_register(u32 offset, u8 value) {
    switch (offset) {
        // Writing a one clears that status bit and writing a zero keeps it, so software can
        // acknowledge one channel without losing another's completion.
        case 13: status_ &= static_cast<u8>(~value); return;
        case 14:
            // Each set bit stops its channel at once. Address and count stay where the transfer
            // left them, and no status bit is set.
            for (u8 c = 0; c < CHANNELS; ++c) {
                if (!(value & (1u << c))) continue;
                channels_[c].control &= static_cast<u8>(~(CONTROL_ENABLE | CONTROL_SOFTWARE));
                channels_[c].active = 0;
            }
            return;
        case 15: case 30: case 127: return;
        case 29: enable_ = value; return;
        case 126: global_ = value & 0x71; return;
        default: break;
    }
    if (offset >= 128 || (offset & 15) > 12) return;
    Channel& ch = channels_[offset >> 4];
    u32 r = offset & 15;
    switch (r) {
        case 0: case 1: case 2:
            // Current and reload values are written together. Only the current one moves during a
            // transfer, which lets terminal_count restore the start address.
            ch.source = with_byte(ch.source, r, value);
            ch.source_reload = with_byte(ch.source_reload, r, value);
            return;
        case 3:
            if (revision4_) ch.source_space = value & 3;
            return;
        case 4: case 5: {
            // A programmed zero means 65,536 bytes and is stored as 0x10000. Masking first turns
            // that back into 0 before the new byte goes in: from 0x10000, writing 2 to the high
            // byte gives 0x0200. Writing either byte also restarts the current count from the
            // whole reload value.
            u32 reload = with_byte(ch.count_reload & 0xFFFF, r - 4, value);
            ch.count_reload = reload ? reload : 0x10000;
            ch.count = ch.count_reload;
            return;
        }
        case 6: ch.mode = value & 0x7F; return;
        case 7:
            ch.control = value & 3;
            // Disabling also forgets a block or copy in progress; otherwise it would resume
            // without a new request once the channel was enabled again.
            if (!(value & CONTROL_ENABLE)) ch.active = 0;
            // Ends any polling pause, so a channel just enabled is considered at the next take_bus
            // rather than after the old deadline.
            waiting_ = false;
            return;
        case 8: case 9: case 10:
            ch.destination = with_byte(ch.destination, r - 8, value);
            ch.destination_reload = with_byte(ch.destination_reload, r - 8, value);
            return;
        case 11:
            if (revision4_) ch.destination_space = value & 3;
            return;
        default: ch.request = value & 0x1F; return;
    }
}

void DmaController::find_mirror(Decoder& decoder) {
    // Set before the search, so a failed search is not repeated either. Devices must therefore be
    // mapped before the first take_bus with the master enable on.
    mirror_looked_ = true;
    // The device mapped as module 13. The decoder's module table lists only
    // ranges with a DMA request line, and the north bridges map their
    // register blocks without one, so every range is looked at.
    auto take = [&](const DeviceRange* r) {
        // A range on the right module number is not enough: the device must also implement
        // MirrorSource, or the search goes on.
        auto* source = r ? dynamic_cast<MirrorSource*>(r->device) : nullptr;
        if (source) {
            mirror_ = source;
            mirror_device_ = r->device;
        }
        return source != nullptr;
    };
    if (take(decoder.module_range(MIRROR_MODULE))) return;
    for (const DeviceRange& r : decoder.ranges())
        if (r.module == MIRROR_MODULE && take(&r)) return;
}

u32 DmaController::take_bus(Decoder& decoder) {
    if (!(global_ & MASTER_ENABLE)) return 0;
    if (!mirror_looked_) find_mirror(decoder);

    // ready holds channels that can run without asking a module; candidates holds those that need
    // their module's request line polled first.
    u8 ready = 0;
    u8 candidates = 0;
    for (u8 c = 0; c < CHANNELS; ++c) {
        const Channel& ch = channels_[c];
        if (!(ch.control & CONTROL_ENABLE)) continue;
        u8 bit = static_cast<u8>(1u << c);
        u8 type = type_of(ch.mode);
        u8 direction = direction_of(ch.mode);
        // active marks a block or copy that has begun, so it goes on after a burst limit even if
        // the request that started it has gone.
        bool asked = (ch.control & CONTROL_SOFTWARE) || ch.active;
        if (direction == MEMORY_TO_MEMORY) {
            if (asked) ready |= bit;
        } else if (type == 3 || direction == 3) {
            continue;
        } else if (type == TYPE_BLOCK && asked) {
            // A block channel not yet started falls through to the tests below and needs a device
            // request for its first burst only.
            ready |= bit;
        } else if (c == 7 && ch.request == MIRROR_MODULE) {
            // The whole request byte is compared, so setting the word flag takes the channel off
            // this path and makes it an ordinary candidate.
            if (mirror_ && mirror_->mirror_request()) ready |= bit;
        } else if (module_of(ch.request) != NO_MODULE) {
            candidates |= bit;
        }
    }
    if (!ready && !candidates) return 0;

    u32 cycles = 0;
    if (candidates) {
        bool request = decoder.any_dma_request();
        // After a poll that matched no channel, polling pauses until the deadline or until the
        // line has been seen low and then high again. A line that merely stays high does not end
        // the pause, which spares the idle cycles of repeated fruitless polls.
        if (waiting_) {
            if (decoder.counter() >= wait_until_ || (request && seen_quiet_))
                waiting_ = false;
            else if (!request)
                seen_quiet_ = true;
        }
        if (!waiting_ && request) {
            cycles += decoder.dma_idle();
            cycles += decoder.dma_idle_sync();
            // The snapshot covers disabled channels too, since software can read it; the mask with
            // candidates below keeps them from being started.
            snapshot_ = 0;
            for (u8 c = 0; c < CHANNELS; ++c) {
                u8 module = module_of(channels_[c].request);
                if (module != NO_MODULE && decoder.module_dma_request(module))
                    snapshot_ |= static_cast<u8>(1u << c);
            }
            ready |= candidates & snapshot_;
            if (!ready) {
                waiting_ = true;
                wait_until_ = decoder.counter() + POLL_WAIT;
                seen_quiet_ = false;
                return cycles;
            }
        }
        if (!ready) return cycles;
    } else {
        cycles += decoder.dma_idle();
    }

    // The lowest number wins: with ready at 0x0C, channel 2 runs and channel 3 waits for a later
    // call. ready is nonzero here, so the loop ends.
    u8 channel = 0;
    while (!(ready & (1u << channel))) ++channel;
    cycles += revision4_ ? transfer_routed(decoder, channel) : transfer(decoder, channel);
    return cycles;
}

u32 DmaController::transfer(Decoder& decoder, u8 channel) { return run<false>(decoder, channel); }

u32 DmaController::transfer_routed(Decoder& decoder, u8 channel) { return run<true>(decoder, channel); }

u32 DmaController::step_source(const Channel& ch, u32 size) const {
    u32 next = ch.source;
    // Hold wins over decrement. It stops the source alone, so a copy with hold fills the
    // destination from one address.
    if (ch.mode & MODE_HOLD) return next;
    // Decrement moves by one because run never picks words with it. The mask wraps address 0 down
    // to 0xFFFFFF.
    next = (ch.mode & MODE_DECREMENT ? next - 1 : next + size) & ADDRESS_MASK;
    // The rom space is 2 MB: the top three bits stay.
    if (revision4_ && ch.source_space == ROM_SPACE) next = (ch.source & 0xE00000) | (next & 0x1FFFFF);
    return next;
}

template <bool ROUTED>
u32 DmaController::run(Decoder& decoder, u8 channel) {
    Channel& ch = channels_[channel];
    u8 type = type_of(ch.mode);
    bool copy = direction_of(ch.mode) == MEMORY_TO_MEMORY;
    u32 code = (global_ >> 4) & 7;
    // The limit counts units, not bytes: code 2 allows four moves, which is eight bytes if all are
    // words. A single-type device transfer moves one unit per call whatever the code; copies
    // ignore the type.
    u32 burst = !copy && type == TYPE_SINGLE ? 1 : (code == 7 ? ~u32{0} : u32{1} << code);
    if (copy || type == TYPE_BLOCK) ch.active = 1;

    const DeviceRange* range = nullptr;
    Device* device = nullptr;
    u8 module = module_of(ch.request);
    bool mirror = !copy && channel == 7 && ch.request == MIRROR_MODULE;
    if (mirror) {
        device = mirror_device_;
    } else if (!copy && module != NO_MODULE) {
        range = decoder.module_range(module);
        if (range) device = range->device;
    }

    u32 cycles = 0;
    for (u32 done = 0; done < burst; ++done) {
        // Decided afresh for each unit, so odd ends are moved as bytes: source 0x2001 with count 4
        // goes as a byte, a word at 0x2002 and a byte at 0x2004. A copy also needs both addresses
        // to be equally odd or even, or it stays with bytes throughout.
        bool word = (ch.request & REQUEST_WORDS) && !(ch.mode & (MODE_DECREMENT | MODE_HOLD)) && !mirror &&
                    !(ch.source & 1) && ch.count >= 2 && (!copy || !((ch.source ^ ch.destination) & 1));
        u32 size = word ? 2 : 1;
        // Must be worked out before the move, because the device is told of the last unit during
        // it.
        bool last = ch.count == size;
        cycles += move_one<ROUTED>(decoder, ch, mirror ? nullptr : range, device, word, last);
        ch.source = step_source(ch, size);
        if (copy)
            ch.destination = (ch.mode & MODE_DECREMENT ? ch.destination - 1 : ch.destination + size) & ADDRESS_MASK;
        ch.count -= size;
        if (ch.count == 0) {
            // May already have reloaded the count, so the loop has to end here or an auto-reload
            // channel would run on into its next block.
            terminal_count(channel);
            break;
        }
        // A demand transfer goes on only while its device still requests. The mirror device, or
        // having no device, ends it after one unit.
        if (type == TYPE_DEMAND && !copy && !(device && !mirror && device->dma_request())) break;
    }
    return cycles;
}

template <bool ROUTED>
u32 DmaController::move_one(Decoder& decoder, Channel& ch, const DeviceRange* range, Device* device, bool word,
                            bool last) {
    using Port = std::conditional_t<ROUTED, RoutedPort, PlainPort>;
    Port port{decoder};
    u8 direction = direction_of(ch.mode);
    bool to_memory = direction == TO_MEMORY;
    // Source space 3 is treated as 0, and for a copy's destination any space but 1 is. The
    // registers still read back what was written.
    u8 source_space = ch.source_space == 3 ? u8{0} : ch.source_space;

    if (direction == MEMORY_TO_MEMORY) {
        u16 data = 0;
        u32 cycles = port.access(port.at(ch.source, source_space, false), false, word, data);
        u8 destination_space = ch.destination_space == 1 ? 1 : 0;
        return cycles + port.access(port.at(ch.destination, destination_space, true), true, word, data);
    }
    // Device transfers use source as the memory address in both directions; destination plays no
    // part. The direction decides whether that address is routed as a write.
    auto where = port.at(ch.source, source_space, to_memory);
    // A null range with a device set means the mirror, which goes through the overload without
    // module number or word size.
    if (range) return port.fly_by(where, *range, module_of(ch.request), to_memory, last, word);
    if (device) return port.fly_by(where, *device, to_memory, last);
    // No device: memory gets all ones, or is only read.
    u16 data = word ? 0xFFFF : 0xFF;
    return port.access(where, to_memory, word, data);
}

void DmaController::terminal_count(u8 channel) {
    Channel& ch = channels_[channel];
    status_ |= static_cast<u8>(1u << channel);
    // Cleared even with reload, so a software-started channel stops after one block, while a
    // request-driven one stays enabled and serves the next request from the restored values.
    ch.control &= static_cast<u8>(~CONTROL_SOFTWARE);
    ch.active = 0;
    if (ch.mode & MODE_RELOAD) {
        ch.source = ch.source_reload;
        ch.destination = ch.destination_reload;
        ch.count = ch.count_reload;
    } else {
        ch.control &= static_cast<u8>(~CONTROL_ENABLE);
        wants_changed();
    }
}

}  // namespace qze::emu
