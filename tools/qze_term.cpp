// A terminal front end over the flat interface: runs a machine at its own
// clock and joins its terminal to this one. Ctrl-] quits.
//
//   qze-term [description [rom [labels]]]
//
// Without arguments it opens the Apple-1 with the Quezal monitor. A
// description from this source tree is opened from the copy the build staged,
// beside the images the build assembled for it.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "system/qze.h"

namespace {

termios g_saved;
bool g_raw = false;

void restore_terminal() {
    if (g_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void raw_terminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    termios raw = g_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_raw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

// The build's staged copy of a description from this source tree, or the
// description itself.
std::string staged(const std::string& description) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path source = fs::canonical(QZE_SOURCE_DIR, ec);
    const fs::path file = fs::canonical(description, ec);
    if (ec) return description;
    const fs::path rel = file.lexically_relative(source);
    if (rel.empty() || *rel.begin() == "..") return description;
    const fs::path copy = fs::path(QZE_BUILD_DIR) / rel;
    return fs::exists(copy, ec) ? copy.string() : description;
}

}  // namespace

int main(int argc, char** argv) {
    std::string description = staged(argc > 1 ? argv[1] : QZE_SOURCE_DIR "/machines/apple1/apple1.machine");
    std::string rom = argc > 2 ? argv[2] : "";
    std::string labels = argc > 3 ? argv[3] : "";

    QzeHandle* h = qze_create();
    if (!h || !qze_open(h, description.c_str(), rom.empty() ? nullptr : rom.c_str(),
                        labels.empty() ? nullptr : labels.c_str())) {
        std::fprintf(stderr, "qze-term: %s\n", h ? qze_error(h) : "out of memory");
        qze_destroy(h);
        return 1;
    }
    std::fprintf(stderr, "qze-term: %s at %llu Hz; Ctrl-] quits\r\n", qze_cpu_type(h),
                 static_cast<unsigned long long>(qze_native_hz(h)));
    raw_terminal();

    using clock = std::chrono::steady_clock;
    const auto slice = std::chrono::milliseconds(10);
    // Slice k ends at cycle hz * k / 100, so a clock under 100 Hz still runs.
    const uint64_t hz = qze_native_hz(h);
    uint64_t slices = 0;
    bool input_open = true;
    int idle_after_eof = 0;
    for (auto next = clock::now(); idle_after_eof < 100; next += slice) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (input_open && poll(&p, 1, 0) > 0) {
            char buf[256];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                input_open = false;
            } else {
                std::string typed(buf, static_cast<size_t>(n));
                if (typed.find('\x1d') != std::string::npos) break;
                for (char& c : typed)
                    if (c == '\r') c = '\n';
                qze_type_text(h, typed.data(), typed.size());
            }
        }
        const uint64_t cycles = hz * (slices + 1) / 100 - hz * slices / 100;
        ++slices;
        if (cycles && qze_run(h, cycles) == 2) {
            std::fprintf(stderr, "\r\nqze-term: the processor stopped\r\n");
            break;
        }
        size_t n = 0;
        const char* out = qze_take_output(h, &n);
        for (size_t i = 0; i < n; ++i) {
            if (out[i] != '\r') std::fputc(out[i], stdout);
            else if (i + 1 == n || out[i + 1] != '\n') std::fputc('\n', stdout);  // CR alone ends a line too
        }
        // A panel shows its rows whole, each time they change.
        const char* rows = qze_take_panel_rows(h);
        std::fputs(rows, stdout);
        std::fflush(stdout);
        if (!input_open) idle_after_eof = n || *rows ? 0 : idle_after_eof + 1;
        std::this_thread::sleep_until(next + slice);
    }
    restore_terminal();
    std::fputc('\n', stdout);
    qze_destroy(h);
    return 0;
}
