// The plain interface chips: pia6821, via6522, acia6551. The terminal's PIA
// or ACIA may name the line the board holds the terminal back with:
// rts=own (an ACIA's own RTS) or rts=NAME.PIN[:high|:low], a pin of a
// via6522 or pia6821 anywhere in the description and the level that says
// stop (high unless given).
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/machine.h"
#include "core/text_scan.h"
#include "devices/Acia6551.h"
#include "devices/Pia6821.h"
#include "devices/Via6522.h"
#include "system/builtin_devices.h"
#include "system/plain_maker.h"

namespace qze::emu {

namespace {

constexpr const char* RTS_FORM =
    "rts: want own, or a via6522's or pia6821's pin like ports.PB0 (high says stop) or ports.PB0:low (low says stop)";

// NAME.PIN, with :high or :low after it.
std::optional<RtsLine> rts_pin(const std::string& text) {
    RtsLine rts;
    std::string pin = text;
    if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        const std::string level = text.substr(colon + 1);
        if (level != "high" && level != "low") return std::nullopt;
        rts.stop_level = level == "high";
        pin = text.substr(0, colon);
    }
    const size_t dot = pin.rfind('.');
    if (dot == std::string::npos || dot == 0 || pin.size() - dot != 4) return std::nullopt;
    const char port = pin[dot + 2], bit = pin[dot + 3];
    if (pin[dot + 1] != 'P' || (port != 'A' && port != 'B') || bit < '0' || bit > '7') return std::nullopt;
    rts.source = RtsLine::Source::PIN;
    rts.chip = pin.substr(0, dot);
    rts.port = port == 'B';
    rts.bit = static_cast<u8>(bit - '0');
    return rts;
}

// The rts= of a terminal chip's line; an error for anything else.
bool read_rts(const DeviceLine& line, bool own_allowed, RtsLine& rts, std::string& error) {
    for (const auto& [key, value] : line.option_list) {
        if (key != "rts") continue;
        if (line.name != "terminal") {
            error = "rts: only the line named terminal has a terminal to hold back";
            return false;
        }
        if (value == "own") {
            if (!own_allowed) {
                error = "rts: a pia6821 has no RTS of its own: name a pin, like ports.PB0";
                return false;
            }
            rts = RtsLine{};
            rts.source = RtsLine::Source::OWN;
            continue;
        }
        std::optional<RtsLine> pin = rts_pin(value);
        if (!pin) {
            error = RTS_FORM;
            return false;
        }
        rts = *pin;
    }
    return true;
}

template <class Chip>
Built build_terminal_chip(BuildContext&, DeviceLine& line, std::string& error) {
    auto chip = std::make_unique<Chip>();
    if (!read_rts(line, std::is_same_v<Chip, Acia6551>, chip->rts, error)) return {};
    return Built{std::move(chip), nullptr};
}

// The pin's chip may stand anywhere in the description, so it is found once all of it is built.
template <class Chip>
std::string link_terminal_chip(BuildContext& ctx, DeviceInstance& instance) {
    auto* chip = dynamic_cast<Chip*>(instance.device);
    if (!chip) return {};
    RtsLine& rts = chip->rts;
    if constexpr (std::is_same_v<Chip, Acia6551>) {
        if (rts.source == RtsLine::Source::OWN) rts.acia = chip;
    }
    if (rts.source != RtsLine::Source::PIN) return {};
    const std::string at = ctx.path + ":" + std::to_string(instance.line) + ": ";
    Device* device = ctx.machine.find_device(rts.chip);
    if (!device) return at + "rts: no via6522 or pia6821 is named " + quote_input(rts.chip);
    rts.via = dynamic_cast<Via6522*>(device);
    rts.pia = dynamic_cast<Pia6821*>(device);
    if (!rts.via && !rts.pia) return at + "rts: " + quote_input(rts.chip) + " is not a via6522 or pia6821";
    return {};
}

template <class Chip>
DeviceType terminal_chip(const char* keyword) {
    DeviceType t;
    t.keyword = keyword;
    t.form = DeviceType::RANGE;
    t.options = {{"rts", "rts: only an acia6551 or pia6821 named terminal has a terminal to hold back"}};
    t.factory = build_terminal_chip<Chip>;
    t.link = link_terminal_chip<Chip>;
    return t;
}

}  // namespace

void register_chip_devices(DeviceRegistry& registry) {
    registry.add(terminal_chip<Pia6821>("pia6821"));
    registry.add(plain<Via6522>("via6522"));
    registry.add(terminal_chip<Acia6551>("acia6551"));
}

}  // namespace qze::emu
