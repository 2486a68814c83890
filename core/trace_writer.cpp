/*
 * Prints a commented header once, then a line for each observed cycle while enabled. Address and
 * module come from the decoder's last-cycle record, not from the cycle passed in, so that record
 * must already describe the same cycle.
 */
#include "core/trace_writer.h"

namespace qze::emu {

BusTrace::BusTrace(std::FILE* file_, const Decoder::LastCycle* last_cycle_, std::string_view header)
    : file(file_), last_cycle(last_cycle_) {
    std::fprintf(file, "# qze-bus-trace %d\n", FORMAT_VERSION);
    while (!header.empty()) {
        std::size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        std::fprintf(file, "# %.*s\n", static_cast<int>(line.size()), line.data());
        if (end == std::string_view::npos) break;
        // A final newline leaves the header empty here, so it adds no blank comment line.
        header.remove_prefix(end + 1);
    }
}

void BusTrace::on_cycle(const BusCycle& cycle) {
    if (!enabled) return;
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    const char module[2] = {last_cycle->module == 255 ? '-' : DIGITS[last_cycle->module & 0x0F], '\0'};
    std::fprintf(file, "%llu %05X %02X %c %c%c %s\n", static_cast<unsigned long long>(cycle.cycle),
                 static_cast<unsigned>(last_cycle->display), static_cast<unsigned>(cycle.data),
                 cycle.write ? 'W' : 'R', cycle.sync ? 'S' : '-', cycle.vector_pull ? 'V' : '-',
                 module);
    ++count;
}

}  // namespace qze::emu
