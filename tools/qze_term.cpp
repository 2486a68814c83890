// A terminal front end over the flat interface: runs a machine at its own
// clock and joins its terminal to this one. Ctrl-] quits.
//
//   qze-term [--lcd] [--] [description [rom [labels]]]
//
// Without arguments it opens the Apple-1 with the Quezal monitor. A
// description from this source tree is opened from the copy the build staged,
// beside the images the build assembled for it. A machine whose only console
// is a panel named lcd shows the panel's rows, whole, each time their text
// changes; --lcd shows a panel beside a terminal port on standard error, so
// that piped output stays the terminal's alone. However it ends, the
// terminal gets its modes back.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QZEKit/ClockCarry.h"
#include "system/qze.h"

namespace {

constexpr const char* USAGE =
    "usage: qze-term [option...] [--] [description [rom [labels]]]\n"
    "\n"
    "Runs a machine at its own clock and joins its terminal to this one; Ctrl-] quits.\n"
    "Without a description it opens the Apple-1 with the Quezal monitor. Once its\n"
    "input ends it runs until the program waits a second for a key that will not\n"
    "come, or its processor stops.\n"
    "\n"
    "  --lcd           show the board's LCD panel on standard error, its rows in [ ], each time they change\n"
    "  --run-for TIME  end the run after TIME of the machine's clock: seconds (2.5)\n"
    "                  or cycles (1000000c)\n"
    "  -h, --help      print this and exit\n"
    "  --              end the options: what follows are files, even a name that starts with -\n"
    "\n"
    "What is typed, pasted or piped goes to a pia6821 or acia6551 terminal as fast\n"
    "as the program takes it: each character once the program echoed the ones\n"
    "before, or had 10 ms of its time. For programs that neither echo nor hold the\n"
    "sender back with RTS, in milliseconds of the machine's time, 0 to 10000:\n"
    "  --char-delay=MS  wait after each character\n"
    "  --line-delay=MS  wait after each line's end, besides the character's delay\n"
    "  --no-pacing      send as fast as the terminal takes bytes, not waiting for echoes\n";

// A command line it cannot follow: what is wrong, then the usage.
int refuse(const std::string& why) {
    std::fprintf(stderr, "qze-term: %s\n%s", why.c_str(), USAGE);
    return 2;
}

termios g_saved;
termios g_raw_modes;
volatile sig_atomic_t g_raw = 0;
// Set when it goes on after a stop: the time it stood is not made up.
volatile sig_atomic_t g_continued = 0;

// Also called from the signal handlers: tcsetattr is async-signal-safe.
void restore_terminal() {
    if (g_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

// At the end: the terminal back, and no later signal makes it raw again.
void give_terminal_back() {
    const bool raw = g_raw;
    g_raw = 0;
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

// Raw again, once it is the terminal's foreground: in the background,
// setting the modes would stop it.
void raw_again() {
    if (g_raw && tcgetpgrp(STDIN_FILENO) == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_modes);
}

// SIGTSTP: the shell gets the terminal with the user's modes while it
// stands; continued, it is raw again. Stopped some other way (SIGSTOP,
// SIGTTIN in the background), SIGCONT alone makes it raw again.
extern "C" void stop_by_signal(int sig) {
    const int saved_errno = errno;
    restore_terminal();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine {};
    sigaction(sig, &stop, &mine);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Returns once continued, or at once where no shell is left to continue it
    // (the kernel then drops the stop).
    raise(sig);
    sigaction(sig, &mine, nullptr);
    raw_again();
    g_continued = 1;
    errno = saved_errno;
}

extern "C" void continued(int) {
    const int saved_errno = errno;
    raw_again();
    g_continued = 1;
    errno = saved_errno;
}

void raw_again_after_stops() {
    for (int sig : {SIGTSTP, SIGCONT}) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = sig == SIGTSTP ? stop_by_signal : continued;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }
}

struct sigaction g_previous[NSIG];

// A signal that ends the program gives the terminal back first; then the
// handler it had before takes over, so the shell sees the same end.
extern "C" void end_by_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    restore_terminal();
    sigaction(sig, &g_previous[sig], nullptr);
    // A fault the processor raised comes again as its instruction runs
    // again. Anything else is raised anew: one sent (kill, abort, a closed
    // pipe, a file too large) and one the kernel sends of its own (a CPU
    // limit, a timer, a trap that went past its instruction).
    const bool refaults = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info->si_code > 0;
    if (!refaults) raise(sig);
    errno = saved_errno;
}

// Every signal that ends a program by default (SIGKILL, which none can
// catch, aside): SIGPIPE for a closed output pipe, SIGXFSZ for a file grown
// past its limit, SIGABRT for an uncaught exception, those of its own
// faults, the real-time ones. One the program was started with ignored
// stays ignored (SIGINT in the background).
void restore_terminal_on_signals() {
    std::vector<int> ending = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM,   SIGUSR1, SIGUSR2, SIGABRT,
                               SIGSEGV, SIGBUS, SIGFPE, SIGILL,  SIGTRAP, SIGSYS,    SIGXCPU, SIGXFSZ, SIGVTALRM,
                               SIGPROF, SIGIO,  SIGPWR, SIGSTKFLT};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending.push_back(sig);
    for (int sig : ending) {
        if (sigaction(sig, nullptr, &g_previous[sig]) != 0 || g_previous[sig].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_sigaction = end_by_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(sig, &action, nullptr);
    }
}

void raw_terminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    termios raw = g_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_raw_modes = raw;
    // Ended the moment it goes raw, it still gives the terminal back.
    g_raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) g_raw = 0;
}

struct Pacing {
    bool echo = true;
    uint32_t char_ms = 0;
    uint32_t line_ms = 0;
};

// Whether arg is one of the pacing options, taken into pacing; why holds
// what is wrong with its value.
bool pacing_option(const std::string& arg, Pacing& pacing, std::string& why) {
    if (arg == "--no-pacing") {
        pacing.echo = false;
        return true;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (name != "--char-delay" && name != "--line-delay") return false;
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(value) > 10'000) {
        why = name + " wants milliseconds from 0 to 10000, like " + name + "=5";
        return true;
    }
    (name == "--char-delay" ? pacing.char_ms : pacing.line_ms) = static_cast<uint32_t>(std::stoul(value));
    return true;
}

// --run-for: a bound in cycles, or in seconds of the machine's clock.
struct RunBound {
    std::string text;  // as given
    uint64_t cycles = 0;  // 0: in seconds
    double seconds = 0;

    // The cycles it allows at the rate.
    uint64_t allowed(qze::kit::ClockRate rate) const {
        if (cycles) return cycles;
        const double n = std::ceil(seconds * rate.hz());
        return n >= 18446744073709551615.0 ? ~uint64_t{0} : static_cast<uint64_t>(n);
    }
};

// Seconds (2.5, 10, 10s) or whole cycles (1000c), above 0; none for anything else.
std::optional<RunBound> run_bound(const std::string& text) {
    std::string number = text;
    const bool in_cycles = !number.empty() && number.back() == 'c';
    if (!number.empty() && (in_cycles || number.back() == 's')) number.pop_back();
    const size_t point = number.find('.');
    if (number.empty() || number.size() > 20 || number.find_first_not_of("0123456789.") != std::string::npos ||
        (point != std::string::npos && (in_cycles || number.size() == 1 || number.find('.', point + 1) != std::string::npos)))
        return std::nullopt;
    RunBound bound{text};
    if (in_cycles) {
        errno = 0;
        bound.cycles = std::strtoull(number.c_str(), nullptr, 10);
        if (errno == ERANGE || bound.cycles == 0) return std::nullopt;
    } else {
        bound.seconds = std::strtod(number.c_str(), nullptr);
        if (!(bound.seconds > 0)) return std::nullopt;
    }
    return bound;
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

// The panel's rows on standard error when their text changed.
void show_lcd(QzeHandle* h, std::string& shown) {
    const char* rows = qze_lcd_rows(h);
    if (shown == rows) return;
    shown = rows;
    std::string text;
    for (char c : shown) {
        if (text.empty() || text.back() == '\n') text.push_back('[');
        if (c == '\n')
            text.append("]\r\n");
        else
            text.push_back(c);
    }
    std::fputs(text.c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    Pacing pacing;
    std::optional<RunBound> bound;
    bool options = true;
    bool lcd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg == "--lcd") {
            lcd = true;
            continue;
        }
        if (options && (arg == "--run-for" || arg.starts_with("--run-for="))) {
            const bool joined = arg.size() > 9;
            if (!joined && i + 1 == argc) return refuse("--run-for wants a time: seconds (2.5) or cycles (1000000c)");
            const std::string time = joined ? arg.substr(10) : argv[++i];
            bound = run_bound(time);
            if (!bound)
                return refuse("--run-for wants a time above 0: seconds (2.5) or whole cycles (1000000c), not '" +
                              time + "'");
            continue;
        }
        if (options && arg.size() > 1 && arg[0] == '-') {
            if (std::string why; pacing_option(arg, pacing, why)) {
                if (!why.empty()) return refuse(why);
                continue;
            }
            if (arg != "-h" && arg != "--help") return refuse("unknown option '" + arg + "'");
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (operands.size() == 3) return refuse("unexpected '" + arg + "'");
        operands.push_back(arg);
    }
    operands.resize(3);
    std::string description =
        staged(operands[0].empty() ? QZE_SOURCE_DIR "/machines/apple1/apple1.machine" : operands[0]);
    const std::string& rom = operands[1];
    const std::string& labels = operands[2];

    QzeHandle* h = qze_create();
    if (!h || !qze_open(h, description.c_str(), rom.empty() ? nullptr : rom.c_str(),
                        labels.empty() ? nullptr : labels.c_str())) {
        std::fprintf(stderr, "qze-term: %s\n", h ? qze_error(h) : "out of memory");
        qze_destroy(h);
        return 1;
    }
    qze_set_type_pacing(h, pacing.echo, pacing.char_ms, pacing.line_ms);
    qze::kit::ClockRate rate;
    qze_native_rate(h, &rate.num, &rate.den);
    std::fprintf(stderr, "qze-term: %s at %s; Ctrl-] quits\r\n", qze_cpu_type(h), qze::kit::rateText(rate.hz()).c_str());
    restore_terminal_on_signals();
    raw_again_after_stops();
    raw_terminal();

    using clock = std::chrono::steady_clock;
    const auto slice = std::chrono::milliseconds(10);
    const double slice_seconds = std::chrono::duration<double>(slice).count();
    // A second, and a tenth, of the machine's clock, in its cycles.
    const auto cycles_in = [&](double seconds) {
        return std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(seconds * rate.hz())));
    };
    const uint64_t second = cycles_in(1), tenth = cycles_in(0.1);
    const uint64_t allowed = bound ? bound->allowed(rate) : ~uint64_t{0};
    const uint64_t start = qze_cycles(h);
    qze::kit::ClockCarry carry;
    bool input_open = true;  // reading its input, up to its end or Ctrl-]
    bool ended = false;      // the input ended
    // After Ctrl-] read with keys before it: until the program has them and
    // waits again, but within a second of the last it took (and a key's
    // worth of the machine's time, the pump's 64 cycles) even while it
    // talks on.
    bool quitting = false;
    int since_taken = 0;
    uint64_t taken_at = 0, pending = 0;
    int held = 0;  // slices in a row its console card held it, once the input ended
    // Whether the host keeps up: a second of slices none of which had time to spare.
    auto window = clock::now();
    uint64_t window_cycles = start;
    bool spare = false, told = false;
    bool after_cr = false;  // a CR LF may arrive split between two slices
    std::string shown_rows;
    std::string shown_lcd;
    for (auto next = clock::now();; next += slice) {
        if (g_continued) {
            // Stopped and continued: what the machine would have run meanwhile is not made up.
            g_continued = 0;
            next = window = clock::now();
            window_cycles = qze_cycles(h);
            spare = true;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (input_open && poll(&p, 1, 0) > 0) {
            char buf[256];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                input_open = false;
                ended = !quitting;
            } else if (quitting) {
                // Nothing more is typed after Ctrl-]; another quits at once.
                if (std::memchr(buf, '\x1d', static_cast<size_t>(n))) break;
            } else {
                std::string typed(buf, static_cast<size_t>(n));
                if (const size_t quit = typed.find('\x1d'); quit != std::string::npos) {
                    if (quit == 0) break;
                    // What came before it is typed as if it had come alone:
                    // the machine takes it and its echo shows, then it quits.
                    typed.resize(quit);
                    quitting = true;
                    taken_at = qze_cycles(h);
                }
                for (char& c : typed)
                    if (c == '\r') c = '\n';
                qze_type_text(h, typed.data(), typed.size());
            }
        }
        // At a few Hz a slice is worth a fraction of a cycle, and a run
        // overruns its budget by the rest of its last instruction.
        const uint64_t ran = qze_cycles(h) - start;
        const uint64_t cycles = std::min(carry.due(slice_seconds, rate), allowed - std::min(ran, allowed));
        const int reason = cycles ? qze_run(h, cycles) : 0;
        carry.ran(cycles ? qze_last_run_cycles(h) : 0, reason == 0);
        const bool stopped = reason == 2;
        size_t n = 0;
        const char* out = qze_take_output(h, &n);
        for (size_t i = 0; i < n; ++i) {
            // CR alone ends a line too.
            if (out[i] == '\r') std::fputc('\n', stdout);
            else if (out[i] != '\n' || !after_cr) std::fputc(out[i], stdout);
            after_cr = out[i] == '\r';
        }
        // Rows written again with the same text are no news.
        const char* rows = qze_take_panel_rows(h);
        const bool news = *rows && shown_rows != rows;
        if (news) {
            shown_rows = rows;
            std::fputs(rows, stdout);
        }
        if (lcd) show_lcd(h, shown_lcd);
        if (std::fflush(stdout) != 0) {
            // Nowhere to show the machine's output (a full disk, a pipe
            // closed while SIGPIPE is ignored): running on would be in vain.
            const int why = errno;
            give_terminal_back();
            std::fprintf(stderr, "\r\nqze-term: standard output: %s\r\n", std::strerror(why));
            qze_destroy(h);
            return 1;
        }
        if (stopped) {
            std::fprintf(stderr, "\r\nqze-term: the processor stopped\r\n");
            break;
        }
        if (qze_cycles(h) - start >= allowed) {
            std::fprintf(stderr, "\r\nqze-term: --run-for %s is up\r\n", bound->text.c_str());
            break;
        }
        const int64_t waits = qze_input_wait(h);
        // At the end of its input it quits once the program has waited a
        // second of its own time for a key, or its console card holds it;
        // a program at work, silent or not, runs on.
        if (ended) {
            held = qze_is_halted(h) ? held + 1 : 0;
            if ((waits >= 0 && static_cast<uint64_t>(waits) >= second) || held == 100) break;
        }
        if (quitting) {
            if (const uint64_t left = qze_input_pending(h); left != pending) {
                pending = left;
                since_taken = 0;
                taken_at = qze_cycles(h);
            }
            if (pending == 0 && waits >= 0 && static_cast<uint64_t>(waits) >= tenth) break;
            if (++since_taken >= 100 && qze_cycles(h) - taken_at >= 64) break;
        }
        const auto now = clock::now();
        spare = spare || now < next + slice;
        if (now - window >= std::chrono::seconds(1)) {
            const double host = static_cast<double>(qze_cycles(h) - window_cycles) /
                                std::chrono::duration<double>(now - window).count();
            if (!spare && !told && host < 0.97 * rate.hz()) {
                std::fprintf(stderr, "\r\nqze-term: %s is faster than this computer can go: it runs at about %s\r\n",
                             qze::kit::rateText(rate.hz()).c_str(), qze::kit::rateText(host).c_str());
                told = true;
            }
            window = now;
            window_cycles = qze_cycles(h);
            spare = false;
        }
        std::this_thread::sleep_until(next + slice);
    }
    give_terminal_back();
    std::fputc('\n', stdout);
    qze_destroy(h);
    return 0;
}
