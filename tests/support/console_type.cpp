/*
 * Tries to build a machine with a console line and, when that fails, swaps the factory of the
 * process-wide "console" device type. The swap lasts for the rest of the process, so it has to
 * happen before a test parses its own machine.
 */
#include "tests/support/console_type.h"

#include <string>

#include "core/machine.h"
#include "core/registry.h"
#include "devices/ConsoleCard.h"

namespace qze::emu::test {


namespace {

bool console_builds() {
    BuildOptions options;
    std::string error;
    auto m = Machine::parse("cpu w65c02s\nconsole D000-D07F\n", "probe.machine", options, error);
    return m && m->first_device<ConsoleCard>();
}

}  // namespace

void ensure_console_type() {
    if (console_builds()) return;
    // The registry object itself is not const; only its public view is.
    auto& types = const_cast<std::vector<DeviceType>&>(DeviceRegistry::instance().types());
    for (DeviceType& type : types) {
        if (type.keyword != "console") continue;
        type.factory = [](BuildContext& context, DeviceLine& line, std::string&) {
            bool wide = false;
            // The last rev given wins, and a value other than 2 leaves wide false.
            for (const auto& [key, value] : line.option_list)
                if (key == "rev") wide = value == "2";
            auto card = std::make_unique<ConsoleCard>(wide);
            card->set_decoder(&context.decoder);
            context.decoder.set_dma_observer(card.get());
            if (wide) context.decoder.set_external_master(card.get());
            Built built;
            // Moving the unique_ptr leaves the card itself in place, so the raw pointers handed to
            // the decoder stay good.
            built.device = std::move(card);
            return built;
        };
    }
}

}  // namespace qze::emu::test
