// Reads arbitrary descriptions: every one must build or give exactly one
// message, with the file's name in front, and nothing may leak.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/machine.h"
#include "system/builtin_devices.h"

using namespace qze::emu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        log_set_stream(nullptr);
        return true;
    }();
    (void)quiet;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    BuildOptions options;
    options.folder = "/nonexistent-qze-fuzz";
    std::string error;
    auto machine = Machine::parse(text, "fuzz.machine", options, error, builtin_registry());
    bool one_message = !error.empty() && error.find('\n') == std::string::npos && error.rfind("fuzz.machine", 0) == 0;
    if (machine ? !error.empty() : !one_message) std::abort();
    if (machine) {
        // Touch what the build left: the whole 16-bit map through the bus.
        for (u32 a = 0; a < 0x10000; a += 0x100) (void)machine->peek(static_cast<u16>(a));
    }
    return 0;
}
