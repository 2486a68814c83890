// The machine-wide checks, run in this order once every link step is done.
#include <algorithm>
#include <string>

#include "core/machine.h"
#include "core/memory.h"
#include "core/registry.h"
#include "devices/ConsoleCard.h"
#include "devices/Qz2Bridge.h"

namespace qze::emu {

namespace {

// Refuses a processor the QZ-2 bridge or a 24-bit console card cannot work with.
std::string check_processor(BuildContext& ctx) {
    const Machine& m = ctx.machine;
    if (m.processor_type() == "w65c816s") return {};
    if (m.first_device<Qz2Bridge>()) return ctx.path + ": northbridge qz2: wants 'cpu w65c816s' (the QZ-2's CPU)";
    const ConsoleCard* card = m.first_device<ConsoleCard>();
    if (card && card->wide())
        return ctx.path + ": console rev=2: wants 'cpu w65c816s' (its grant is the QZ-2's CPU card's)";
    return {};
}

std::string check_disk2_proms(BuildContext& ctx) {
    const BuildOptions& o = ctx.options;
    if (o.disk2_boot_prom.empty() && o.disk2_seq_prom.empty()) return {};
    const auto& instances = ctx.machine.instances();
    bool card = std::any_of(instances.begin(), instances.end(),
                            [](const DeviceInstance& i) { return i.keyword == "disk2" && i.device; });
    return card ? std::string{} : ctx.path + ": Disk II PROMs, but no disk2 line for the card";
}

std::string check_kept_flash(BuildContext& ctx) {
    const std::vector<u8>& kept = ctx.options.kept_flash;
    if (kept.empty()) return {};
    AppleRomTarget target = apple_rom_target(ctx.machine);
    if (!target.device || target.device->size() < kept.size())
        return ctx.path + ": the kept flash needs " + target.name + " of at least " + std::to_string(kept.size()) +
               " bytes";
    for (size_t i = 0; i < kept.size(); ++i) target.device->poke(static_cast<u32>(i), kept[i]);
    return {};
}

// Installs the Apple IIe ROM sets; it comes with Apple IIe mode.
std::string check_apple_roms(BuildContext&) { return {}; }

}  // namespace

void register_builtin_checks(DeviceRegistry& registry) {
    registry.add_check(check_processor);
    registry.add_check(check_disk2_proms);
    registry.add_check(check_kept_flash);
    registry.add_check(check_apple_roms);
}

}  // namespace qze::emu
