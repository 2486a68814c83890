// The system devices: the north bridge of either kit and the console card.
#include <memory>
#include <string>
#include <utility>

#include "core/machine.h"
#include "core/text_scan.h"
#include "devices/Atecc608.h"
#include "devices/BackplaneBridge.h"
#include "devices/ConsoleCard.h"
#include "devices/Ds3231.h"
#include "devices/Qz2Bridge.h"
#include "system/builtin_devices.h"
#include "system/revision.h"

namespace qze::emu {

namespace {

const char* const BRIDGE_USAGE =
    "northbridge: want 'northbridge backplane [bootsel] [rng_chip=locked|unlocked|none]' or "
    "'northbridge qz2 [bootsel] [rng_chip=locked|unlocked|none]'";

constexpr u8 BRIDGE_MODULE = 13;

struct BridgeWords {
    bool qz2 = false;
    bool bootsel = false;
    std::string rng_chip;
};

// Empty when the words are a valid line, else the message.
std::string read_bridge_words(const std::vector<std::string>& words, BridgeWords& out) {
    // The empty test must come first, since words[0] is read right after it.
    if (words.empty() || (words[0] != "backplane" && words[0] != "qz2")) return BRIDGE_USAGE;
    out.qz2 = words[0] == "qz2";
    bool bootsel_seen = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // The words after the kit may come in either order, but each kind once: a second bootsel
        // or rng_chip= falls through to the refusal, which quotes it.
        if (w == "bootsel" && !bootsel_seen) {
            bootsel_seen = out.bootsel = true;
        } else if ((w == "rng_chip=locked" || w == "rng_chip=unlocked" || w == "rng_chip=none") &&
                   out.rng_chip.empty()) {
            // Drops the nine characters of "rng_chip=", leaving locked, unlocked or none. The
            // string stays empty when the word is not given.
            out.rng_chip = w.substr(9);
        } else {
            return std::string(BRIDGE_USAGE) + ", not " + quote_input(w);
        }
    }
    return {};
}

// Both ends are inclusive and get the I/O space tag. The decoder is handed a plain pointer, so the
// device must stay alive as long as the range is mapped.
void map_io(Decoder& decoder, u32 first, u32 last, Device& device, bool irq) {
    Decoder::MapLine line;
    line.first = tagged(SPACE_IO, first);
    line.last = tagged(SPACE_IO, last);
    line.device = &device;
    line.module = BRIDGE_MODULE;
    line.irq = irq;
    decoder.map(line);
}

Built make_north_bridge(BuildContext& ctx, DeviceLine& line, std::string& error) {
    BridgeWords words;
    error = read_bridge_words(line.words, words);
    if (!error.empty()) return {};
    // The next two checks keep the bridge single: one supplied by the caller, or any earlier
    // device with the fixed name this line takes below, refuses it.
    if (ctx.options.north_bridge) {
        error = "northbridge: the caller already supplied a north bridge";
        return {};
    }
    if (ctx.machine.find_device("northbridge")) {
        error = "name 'northbridge' is already used";
        return {};
    }
    if (words.qz2) {
        // Only ranges already mapped can be seen here, so the order of lines matters: an I/O range
        // above the qz2 line refuses it.
        for (const DeviceRange& r : ctx.decoder.ranges()) {
            if (tag_of(r.first) != SPACE_IO) continue;
            error = "northbridge qz2: put it above the space=io lines (its I/O region decodes them)";
            return {};
        }
    }
    const std::shared_ptr<Ds3231>& kept = builtin_options(ctx.options).real_time_clock;
    // A clock kept by the caller is shared, so its state outlives this machine; without one a new
    // clock is made from the start time.
    std::shared_ptr<Ds3231> clock = kept ? kept : new_clock(ctx.options.start_time);

    // The raw pointers below are taken before the bridge moves into device. They stay valid,
    // because moving a unique_ptr leaves the object where it is.
    std::unique_ptr<Device> device;
    BackplaneBridge* backplane = nullptr;
    NorthBridge* bridge = nullptr;
    AppleIo* apple_io = nullptr;
    if (words.qz2) {
        auto qz2 = std::make_unique<Qz2Bridge>(words.bootsel, std::move(clock));
        qz2->set_decoder(&ctx.decoder);
        backplane = &qz2->backplane();
        bridge = qz2.get();
        apple_io = &qz2->apple_io();
        device = std::move(qz2);
    } else {
        auto qz1 = std::make_unique<BackplaneBridge>(words.bootsel, std::move(clock));
        qz1->set_decoder(&ctx.decoder);
        backplane = qz1.get();
        bridge = qz1.get();
        apple_io = &qz1->apple_io();
        device = std::move(qz1);
    }
    // Only "unlocked" passes false for the first argument, so a line without rng_chip= gets the
    // same chip as rng_chip=locked.
    if (words.rng_chip == "none")
        backplane->set_rng_chip(nullptr);
    else
        backplane->set_rng_chip(
            std::make_unique<Atecc608>(words.rng_chip != "unlocked", true, ctx.options.entropy));

    // The decoder learns of the bridge only after the last check that can refuse the line, so a
    // refusal never leaves it pointing at a destroyed one.
    ctx.decoder.set_bridge(bridge);
    // Either kit maps 128 bytes for the bridge itself, with its interrupt, and 4 KB for the Apple
    // II I/O, without one; only the addresses differ.
    if (words.qz2) {
        map_io(ctx.decoder, 0xD000, 0xD07F, *device, true);
        map_io(ctx.decoder, 0x10000, 0x10FFF, *apple_io, false);
    } else {
        map_io(ctx.decoder, 0x680, 0x6FF, *device, true);
        map_io(ctx.decoder, 0x1000, 0x1FFF, *apple_io, false);
    }
    line.name = "northbridge";
    return Built{std::move(device), nullptr};
}

// Master ticks per cycle of a named domain of fixed length, else the fallback.
u64 fixed_ticks(const ClockMap& clocks, const char* name, u64 fallback) {
    auto it = clocks.find(name);
    // With the default clocks "cpu" gives 35. A domain of another kind, such as the default
    // "apple", would give the fallback, as its num alone is not a fixed length.
    return it != clocks.end() && it->second.kind == 0 ? it->second.num : fallback;
}

void wire_north_bridge(BuildContext& ctx, DeviceInstance& instance) {
    BackplaneBridge* backplane = dynamic_cast<BackplaneBridge*>(instance.device);
    // A Qz2Bridge holds its backplane part inside, so the tick lengths go to that part; for the
    // other kit the device is the backplane itself.
    if (auto* qz2 = dynamic_cast<Qz2Bridge*>(instance.device)) backplane = &qz2->backplane();
    if (!backplane) return;
    const ClockMap& clocks = ctx.machine.clocks();
    backplane->set_tick_lengths(fixed_ticks(clocks, "osc", BackplaneBridge::OSC_TICKS),
                                fixed_ticks(clocks, "cpu", BackplaneBridge::CPU_TICKS));
}

void north_bridge_clocks(ClockMap& clocks) {
    // insert leaves an existing entry alone, so a domain already in the map keeps its values and
    // only absent names get these.
    clocks.insert({"osc", timebase::ClockDomain{0, 20, 1, 1, 20}});
    clocks.insert({"cpu", timebase::ClockDomain{0, 35, 1, 1, 35}});
    clocks.insert({"apple", timebase::ClockDomain{1, 280, 1, 65, 320}});
    clocks.insert({"disk2", timebase::ClockDomain{0, 140, 1, 1, 140}});
}

Built make_console(BuildContext& ctx, DeviceLine& line, std::string& error) {
    bool rev2 = false;
    if (!line_revision(line, "1", "2", rev2, error)) return {};
    auto card = std::make_unique<ConsoleCard>(rev2);
    card->set_decoder(&ctx.decoder);
    // Both revisions watch DMA, but only revision 2 also becomes the decoder's external master.
    // The decoder gets plain pointers; the card itself is owned by the returned Built.
    ctx.decoder.set_dma_observer(card.get());
    if (rev2) ctx.decoder.set_external_master(card.get());
    return Built{std::move(card), nullptr};
}

}  // namespace

void register_bridge_devices(DeviceRegistry& registry) {
    const std::string why = "its timebase counts OSC; Apple II mode runs the CPU on apple";
    DeviceType t;
    t.keyword = "northbridge";
    t.form = DeviceType::WORDS;
    t.one_per_machine = true;
    t.clocks = {{"osc", why}, {"apple", why}};
    // These defaults also supply "disk2", which the disk2 type's wire step looks up.
    t.default_clocks = north_bridge_clocks;
    t.factory = make_north_bridge;
    t.wire = wire_north_bridge;
    registry.add(std::move(t));
}

void register_console_devices(DeviceRegistry& registry) {
    DeviceType t;
    t.keyword = "console";
    t.form = DeviceType::RANGE;
    t.one_per_machine = true;
    t.options = {REVISION_OPTION};
    t.factory = make_console;
    registry.add(std::move(t));
}

}  // namespace qze::emu
