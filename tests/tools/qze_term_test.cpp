// qze-term as a user runs it: what it prints on standard output and standard
// error, how it exits, and the terminal it leaves behind.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/system/exercise_machines.h"
#include "tests/system/ring_board.h"

namespace qze::emu {
namespace {

using test::TempFolder;

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // the exit status; -1 when it did not exit by itself in time
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<char*> arguments(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(QZE_TERM_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// qze-term with the arguments, started in the folder, its input the text
// given (piped in as from a file), at its end from the start when none.
Outcome qze_term(const TempFolder& dir, const std::vector<std::string>& args, const std::string& folder = "",
                 const std::string& input = "") {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const std::string in = input.empty() ? "/dev/null" : dir.write("stdin", input);
    std::vector<char*> argv = arguments(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    char* envp[] = {nullptr};
    const int spawned = posix_spawn(&pid, QZE_TERM_PATH, &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    if (spawned != 0) return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else if (done == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

const std::string USAGE = "usage: qze-term [option...] [--] [description [rom [labels]]]\n";
const std::string RUN_FOR = "qze-term: --run-for wants a time above 0: seconds (2.5) or whole cycles (1000000c), not ";

// An ACIA named terminal at 1 MHz that ends its first line with a CR alone,
// then, some 30 ms later, sends the LF of that CR LF, more lines, and stops
// (tests/tools/asm/crlf_split.s).
std::string write_crlf_split(const TempFolder& dir, const std::string& name = "crlf.machine") {
    return dir.write(name, "cpu w65c02s\n"
                           "clock cpu hz=1000000\n"
                           "ram 0000-7FFF\n"
                           "rom F000-FFFF " QZE_ASM_DIR "/tests/tools/asm/crlf_split.bin\n"
                           "acia6551 D010-D013 name=terminal\n");
}

TEST(QzeTerm, AnswersHelpAndRefusesWhatItDoesNotKnow) {
    TempFolder dir;
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        Outcome run = qze_term(dir, {help});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(USAGE)) << run.out;
        EXPECT_EQ(run.err, "");
    }
    struct Case {
        std::vector<std::string> args;
        std::string complaint;
    };
    const std::string machine = dir.write("any.machine", "ram 0000-0FFF\n");
    const Case cases[] = {
        {{"--bogus"}, "qze-term: unknown option '--bogus'\n"},
        {{"-x", machine}, "qze-term: unknown option '-x'\n"},
        {{machine, "--help=no"}, "qze-term: unknown option '--help=no'\n"},
        {{machine, "rom", "labels", "more"}, "qze-term: unexpected 'more'\n"},
        {{"--run-for"}, "qze-term: --run-for wants a time: seconds (2.5) or cycles (1000000c)\n"},
        {{machine, "--run-for"}, "qze-term: --run-for wants a time: seconds (2.5) or cycles (1000000c)\n"},
        {{"--run-for="}, RUN_FOR + "''\n"},
        {{"--run-for", "0"}, RUN_FOR + "'0'\n"},
        {{"--run-for=0c"}, RUN_FOR + "'0c'\n"},
        {{"--run-for", "0.0"}, RUN_FOR + "'0.0'\n"},
        {{"--run-for", "1.5c"}, RUN_FOR + "'1.5c'\n"},
        {{"--run-for", "-1"}, RUN_FOR + "'-1'\n"},
        {{"--run-for", "1e3"}, RUN_FOR + "'1e3'\n"},
        {{"--run-for", "2..5"}, RUN_FOR + "'2..5'\n"},
        {{"--run-for", "."}, RUN_FOR + "'.'\n"},
        {{"--run-for", "c"}, RUN_FOR + "'c'\n"},
        {{"--run-for", "10m"}, RUN_FOR + "'10m'\n"},
        {{"--run-for", "18446744073709551616c"}, RUN_FOR + "'18446744073709551616c'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.complaint);
        Outcome run = qze_term(dir, c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(c.complaint + USAGE)) << run.err;
    }
    Outcome run = qze_term(dir, {dir.file("missing.machine")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qze-term: " + dir.file("missing.machine") + ": cannot open\n");

    // -- ends the options: what follows is a file, whatever its name.
    for (const char* name : {"--help", "-missing.machine"}) {
        SCOPED_TRACE(name);
        run = qze_term(dir, {"--", name});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("qze-term: ") + name + ": cannot open\n");
    }
    write_crlf_split(dir, "-lines.machine");
    run = qze_term(dir, {"--", "-lines.machine"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "A\nB\nC\nD\n\n");
}

// A CR LF split between two output slices ends one line, not two: CR alone
// and LF alone each end a line too.
TEST(QzeTerm, ACrLfSplitBetweenTwoSlicesEndsOneLine) {
    TempFolder dir;
    Outcome run = qze_term(dir, {write_crlf_split(dir)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "A\nB\nC\nD\n\n");
}

// A wait status as the shell tells it.
std::string ending(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig >= SIGRTMIN) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
        return std::string("SIG") + sigabbrev_np(sig);
    }
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// qze-term on a pseudo-terminal of its own, its controlling terminal, as a
// user's shell starts it.
class OnTerminal {
public:
    // Standard output to a pipe nobody reads, when asked, else the terminal;
    // started with the signal ignored, when one is given. As a job: a
    // foreground job of a shell that stays in the terminal's session (a
    // stand-in that only waits for it), so that it can be stopped and
    // continued as Ctrl-Z and fg do; else the session's only process.
    OnTerminal(const std::vector<std::string>& args, bool closedPipe, int ignored, bool job = false) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(slave_, &before);
        int pipe_ends[2] = {-1, -1};
        if ((closedPipe || job) && pipe(pipe_ends) != 0) return;
        std::vector<char*> argv = arguments(args);
        char* envp[] = {nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            if (job) {
                const pid_t term = fork();
                if (term != 0) {
                    setpgid(term, term);
                    (void)!write(pipe_ends[1], &term, sizeof term);
                    int status = 0;
                    while (waitpid(term, &status, 0) < 0 && errno == EINTR) {
                    }
                    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
                }
                setpgid(0, 0);
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(slave_, getpid());
            }
            dup2(slave_, 0);
            dup2(closedPipe && !job ? pipe_ends[1] : slave_, 1);
            dup2(slave_, 2);
            for (int fd : {master_, slave_, pipe_ends[0], pipe_ends[1]})
                if (fd > 2) close(fd);
            for (int sig = 1; sig < NSIG; ++sig) signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            execve(QZE_TERM_PATH, argv.data(), envp);
            _exit(127);
        }
        term_ = pid_;
        if (job && pid_ > 0 && read(pipe_ends[0], &term_, sizeof term_) != sizeof term_) term_ = -1;
        for (int fd : pipe_ends)
            if (fd >= 0) close(fd);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~OnTerminal() {
        if (pid_ > 0 && status_ < 0) {
            if (term_ > 0 && term_ != pid_) kill(term_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_})
            if (fd >= 0) close(fd);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    bool started() const { return pid_ > 0 && term_ > 0; }
    // qze-term's own process.
    pid_t pid() const { return term_; }
    // Until qze-term stands stopped; false when it never did.
    bool waitForStop() {
        return until([this] {
            std::ifstream stat("/proc/" + std::to_string(term_) + "/stat");
            std::string pid, name, state;
            stat >> pid >> name >> state;
            return state == "T";
        });
    }
    // From now on a key typed on the terminal has the kernel itself send
    // qze-term SIGIO (its input is the same open terminal).
    void signalInput() const {
        fcntl(slave_, F_SETOWN, term_);
        fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_ASYNC);
    }
    termios modes() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    void type(const std::string& keys) const { (void)!write(master_, keys.data(), keys.size()); }
    // Until qze-term has the terminal raw (no echo); false when it never did.
    bool waitForRaw() { return until([this] { return !(modes().c_lflag & ECHO); }); }
    // Until the terminal shows the text; false when it never did.
    bool waitFor(const std::string& text) {
        return until([&] { return shown.find(text) != std::string::npos; });
    }
    // Waits the time given, keeping what the terminal shows.
    void watch(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        until([end] { return std::chrono::steady_clock::now() >= end; });
    }
    // Until it ended; its wait status, or -1 when it did not end in time.
    int waitForEnd() {
        until([this] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            return status_ >= 0;
        });
        return status_;
    }

    termios before{};
    std::string shown;  // what the terminal showed while the test waited

private:
    // What the terminal shows is read meanwhile, so it never fills.
    template <typename Done>
    bool until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            char text[4096];
            for (ssize_t n; (n = read(master_, text, sizeof text)) > 0;) shown.append(text, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;   // the process started: qze-term, or the shell of its job
    pid_t term_ = -1;  // qze-term
    int status_ = -1;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
constexpr bool SANITIZED = __has_feature(address_sanitizer);
#else
constexpr bool SANITIZED = false;
#endif

// However qze-term ends, the terminal has its modes back: echo, line
// editing, the signal keys and the rest, as the user had them.
TEST(QzeTerm, GivesTheTerminalBackHoweverItEnds) {
    TempFolder dir;
    const std::string lines = write_crlf_split(dir);
    // A sanitizer reports a fault its own way, and ends the program so.
    auto fault = [](const char* ending) { return SANITIZED ? std::string() : std::string(ending); };
    struct Case {
        std::string way;
        std::vector<std::string> args;  // none: the Apple-1, which runs till it is ended
        int signal = 0;                 // sent to end it, or 0
        std::string keys = "";          // typed to end it
        bool closedPipe = false;
        std::string ending = "";  // as the shell sees it; "" not checked
        int ignored = 0;          // a signal it starts with ignored
        std::string shows = "";   // what the terminal shows by the end
        std::string hides = "";   // what it never shows
        bool kernel = false;      // the signal is the kernel's own, as the keys come
    };
    const std::string rtmax = "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN);
    const std::string sigio = std::string("SIG") + sigabbrev_np(SIGIO);  // also called SIGPOLL
    const Case cases[] = {
        {"SIGTERM", {}, SIGTERM, "", false, "SIGTERM"},
        {"SIGHUP", {}, SIGHUP, "", false, "SIGHUP"},
        {"SIGINT", {}, SIGINT, "", false, "SIGINT"},
        {"SIGQUIT", {}, SIGQUIT, "", false, "SIGQUIT"},
        {"SIGALRM", {}, SIGALRM, "", false, "SIGALRM"},
        {"SIGUSR1", {}, SIGUSR1, "", false, "SIGUSR1"},
        {"SIGUSR2", {}, SIGUSR2, "", false, "SIGUSR2"},
        {"an uncaught exception (SIGABRT)", {}, SIGABRT, "", false, "SIGABRT"},
        {"a fault (SIGSEGV)", {}, SIGSEGV, "", false, fault("SIGSEGV")},
        {"a bus error (SIGBUS)", {}, SIGBUS, "", false, fault("SIGBUS")},
        {"an arithmetic fault (SIGFPE)", {}, SIGFPE, "", false, fault("SIGFPE")},
        {"an illegal instruction (SIGILL)", {}, SIGILL, "", false, fault("SIGILL")},
        {"a trap (SIGTRAP)", {}, SIGTRAP, "", false, "SIGTRAP"},
        {"SIGSYS", {}, SIGSYS, "", false, "SIGSYS"},
        {"a CPU time limit (SIGXCPU)", {}, SIGXCPU, "", false, "SIGXCPU"},
        {"a file grown past its limit (SIGXFSZ)", {}, SIGXFSZ, "", false, "SIGXFSZ"},
        {"a virtual timer (SIGVTALRM)", {}, SIGVTALRM, "", false, "SIGVTALRM"},
        {"a profiling timer (SIGPROF)", {}, SIGPROF, "", false, "SIGPROF"},
        {"SIGIO", {}, SIGIO, "", false, sigio},
        {"SIGPWR", {}, SIGPWR, "", false, "SIGPWR"},
        {"SIGSTKFLT", {}, SIGSTKFLT, "", false, "SIGSTKFLT"},
        {"the first real-time signal", {}, SIGRTMIN, "", false, "SIGRTMIN+0"},
        {"a real-time signal", {}, SIGRTMIN + 1, "", false, "SIGRTMIN+1"},
        {"the last real-time signal", {}, SIGRTMAX, "", false, rtmax},
        {"SIGIO the kernel sends as a key comes", {}, 0, "k", false, sigio, 0, "", "", true},
        {"a signal it was started with ignored, then Ctrl-]", {}, SIGUSR1, "\x1d", false, "exit 0", SIGUSR1},
        {"Ctrl-]", {}, 0, "\x1d", false, "exit 0"},
        {"keys and Ctrl-] in one read", {}, 0, "abc\r\x1d", false, "exit 0", 0, "*ABC\r\n0ABC: 00\r\n*"},
        {"keys, Ctrl-] and more in one read", {}, 0, "ab\x1d" "cd\r", false, "exit 0", 0, "*AB", "CD"},
        {"a closed output pipe", {lines}, 0, "", true, "SIGPIPE"},
        {"a failed write (a closed pipe, SIGPIPE ignored)", {lines}, 0, "", true, "exit 1", SIGPIPE},
        {"the processor stopping", {lines}, 0, "", false, "exit 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        OnTerminal term(c.args, c.closedPipe, c.ignored);
        ASSERT_TRUE(term.started());
        if (c.signal || !c.keys.empty()) {
            ASSERT_TRUE(term.waitForRaw()) << "qze-term never took the terminal";
            if (c.kernel) term.signalInput();
            if (c.signal) kill(term.pid(), c.signal);
            if (c.signal && c.signal == c.ignored) {
                // Keys typed now are read after any handler of it ran: the
                // machine answers them, and the terminal is still raw.
                term.type("abc\r");
                ASSERT_TRUE(term.waitFor("0ABC: 00"));
                EXPECT_FALSE(term.modes().c_lflag & ECHO) << "the ignored signal took the terminal back";
            }
            term.type(c.keys);
        }
        const int status = term.waitForEnd();
        ASSERT_GE(status, 0) << "still running";
        if (!c.ending.empty()) {
            EXPECT_EQ(ending(status), c.ending);
        }
        EXPECT_NE(term.shown.find(c.shows), std::string::npos) << term.shown;
        if (!c.hides.empty()) {
            EXPECT_EQ(term.shown.find(c.hides), std::string::npos) << term.shown;
        }
        const termios after = term.modes();
        EXPECT_EQ(after.c_lflag, term.before.c_lflag) << "echo and line editing";
        EXPECT_EQ(after.c_iflag, term.before.c_iflag);
        EXPECT_EQ(after.c_oflag, term.before.c_oflag);
        EXPECT_EQ(after.c_cc[VMIN], term.before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], term.before.c_cc[VTIME]);
    }
}

// A board clocked at `hz` (as a clock line writes it) whose program at $F000
// first turns on its ACIA (data $D010, status $D011, command $D012): DTR,
// the transmitter, no receive interrupt.
std::string write_board(const TempFolder& dir, const std::string& name, const std::string& hz,
                        const std::vector<unsigned char>& program) {
    std::vector<unsigned char> rom(0x1000, 0xFF);
    const unsigned char start[] = {0xA9, 0x0B, 0x8D, 0x12, 0xD0};  // lda #$0B / sta ACOMMAND
    std::copy(std::begin(start), std::end(start), rom.begin());
    std::copy(program.begin(), program.end(), rom.begin() + std::size(start));
    for (size_t vector = 0xFFA; vector < 0x1000; vector += 2) rom[vector] = 0x00, rom[vector + 1] = 0xF0;
    return dir.write(name + ".machine", "cpu w65c02s\nclock cpu hz=" + hz + "\nram 0000-7FFF\nrom F000-FFFF " +
                                            dir.write(name + ".bin", rom) + "\nacia6551 D010-D013 name=terminal\n");
}

// Its ACIA gets an X every 9 cycles, the first at cycle 12: the lda of the
// kth X (from 0) starts at cycle 8 + 9k.
std::string write_x_loop(const TempFolder& dir, int hz) {
    return write_board(dir, std::to_string(hz) + "hz", std::to_string(hz),
                       {
                           0xA9, 'X', 0x8D, 0x10, 0xD0,  // loop: lda #'X' / sta ADATA
                           0x80, 0xF9,                   // bra loop
                       });
}

// At $F005: waits for a key (polling the status for a byte received),
// takes it; at $F00C the next instructions deal with it.
const std::vector<unsigned char> TAKE_KEY = {
    0xAD, 0x11, 0xD0, 0x29, 0x08, 0xF0, 0xF9,  // wait: lda ASTATUS / and #RECEIVED / beq wait
    0xAD, 0x10, 0xD0,                          // lda ADATA
};

std::vector<unsigned char> then(std::vector<unsigned char> first, const std::vector<unsigned char>& next) {
    first.insert(first.end(), next.begin(), next.end());
    return first;
}

// Sends each key back.
std::string write_echo(const TempFolder& dir, const std::string& hz) {
    return write_board(dir, "echo" + hz, hz, then(TAKE_KEY, {0x8D, 0x10, 0xD0, 0x80, 0xF1}));  // sta ADATA / bra wait
}

// A slice of 10 ms is worth one cycle at 100 Hz, and the loop's instructions
// run past it: the machine still runs 100 cycles a second, 11 X.
TEST(QzeTerm, RunsASlowBoardAtItsOwnClock) {
    TempFolder dir;
    const std::string machine = write_x_loop(dir, 100);
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    OnTerminal term({machine}, false, 0);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitForRaw());
    const auto running = clock::now();
    term.watch(std::chrono::milliseconds(1500));
    const auto watched = clock::now();
    const auto xs = std::count(term.shown.begin(), term.shown.end(), 'X');
    // The Xs by a time: a slice runs its 10 ms at its start, and its last
    // instruction may run past them.
    auto xs_by = [](clock::duration time) {
        const double cycles = (std::chrono::duration<double>(time).count() + 0.01) * 100 + 4;
        return static_cast<std::ptrdiff_t>((cycles - 12) / 9) + 1;
    };
    EXPECT_LE(xs, xs_by(watched - started)) << "at most the clock's cycles since it started";
    // It may fall behind the host for a while and catch up later.
    EXPECT_GE(xs, xs_by(watched - running - std::chrono::milliseconds(300)));
    term.type("\x1d");
    EXPECT_EQ(ending(term.waitForEnd()), "exit 0");
}

// At the end of its input qze-term runs on while the program works: one
// that thinks 1.3 s without a word before it answers has its answer shown,
// and it ends once the program has waited a second for the next key; one
// that never asks again runs on, here to the bound it was given; one its
// console card holds can do nothing more.
TEST(QzeTerm, AtTheEndOfItsInputItWaitsForTheProgramToAsk) {
    TempFolder dir;
    const std::string thinker = write_board(dir, "thinker", "10000",
                                            then(TAKE_KEY, {
                                                               0xA2, 0x0A,        // ldx #10 (1.3 s at 10 kHz)
                                                               0xA0, 0x00,        // outer: ldy #0
                                                               0x88, 0xD0, 0xFD,  // inner: dey / bne inner
                                                               0xCA, 0xD0, 0xF8,  // dex / bne outer
                                                               0x8D, 0x10, 0xD0,  // sta ADATA: the key back
                                                               0x80, 0xE7,        // bra wait
                                                           }));
    const std::string busy = write_board(dir, "busy", "10000", {0xE6, 0x10, 0x80, 0xFC});  // loop: inc $10 / bra loop
    // lda #STOP / sta CONTROL of its console card at $C200 / loop: bra loop
    std::string held = write_board(dir, "held", "10000", {0xA9, 0x01, 0x8D, 0x06, 0xC2, 0x80, 0xFE});
    std::ofstream(held, std::ios::app) << "console C200-C27F\n";
    struct Case {
        std::string way;
        std::vector<std::string> args;
        std::string out, err;  // err: how standard error ends
    };
    const Case cases[] = {
        {"a board that thinks before it answers", {thinker}, "x\n", "; Ctrl-] quits\r\n"},
        {"a board that never asks again", {"--run-for", "1.1", busy}, "\n", "\r\nqze-term: --run-for 1.1 is up\r\n"},
        {"a board its console card holds", {held}, "\n", "; Ctrl-] quits\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        Outcome run = qze_term(dir, c.args, "", "x");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
    }
}

// --run-for ends the run after its cycles, or its seconds of the machine's
// own clock: the kth X's instruction starts at cycle 8 + 9k, and runs only
// when it starts before the bound.
TEST(QzeTerm, RunsForTheTimeItIsGiven) {
    TempFolder dir;
    const std::string fast = write_x_loop(dir, 1'000'000), slow = write_x_loop(dir, 100);
    struct Case {
        std::string time;
        const std::string& machine;
        size_t xs;
    };
    const Case cases[] = {
        {"997c", fast, 110},        {"998c", fast, 110},          {"999c", fast, 111},
        {"--run-for=999c", fast, 111}, {"0.0009", fast, 100},     {"0.0009s", fast, 100},
        {"1c", fast, 0},            {"0.5", slow, 5},  // 50 cycles of 100 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const bool joined = c.time.starts_with("--");
        std::vector<std::string> args = joined ? std::vector<std::string>{c.time} : std::vector<std::string>{"--run-for", c.time};
        args.push_back(c.machine);
        Outcome run = qze_term(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, std::string(c.xs, 'X') + "\n");
        const std::string given = joined ? c.time.substr(10) : c.time;
        EXPECT_TRUE(run.err.ends_with("\r\nqze-term: --run-for " + given + " is up\r\n")) << run.err;
    }
}

// A clock written as a fraction runs at that rate, not the whole Hz below
// it: at 1/2 Hz the first cycle is due after a second, and the start says
// so.
TEST(QzeTerm, AClockWrittenAsAFractionRunsAtThatRate) {
    TempFolder dir;
    Outcome run = qze_term(dir, {"--run-for", "1c", write_board(dir, "half", "1/2", {})});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("qze-term: w65c02s at 0.50 Hz; Ctrl-] quits\r\n")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\r\nqze-term: --run-for 1c is up\r\n")) << run.err;
}

// A board clocked faster than the computer can go says so, once, with the
// speed it gets: at the fastest clock a description can name, reading a VIA
// in a loop, which no computer runs near that.
TEST(QzeTerm, AClockFasterThanTheComputerSaysSoOnce) {
    TempFolder dir;
    std::vector<unsigned char> rom(0x1000, 0xFF);
    const unsigned char program[] = {0xAD, 0x04, 0x80, 0x80, 0xFB};  // loop: lda T1CL / bra loop
    std::copy(std::begin(program), std::end(program), rom.begin());
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    const std::string machine = dir.write("fast.machine", "cpu w65c02s\nclock cpu hz=286363636\nram 0000-7FFF\n"
                                                          "via6522 8000-800F\nrom F000-FFFF " +
                                                              dir.write("fast.bin", rom) +
                                                              "\nacia6551 D010-D013 name=terminal\n");
    OnTerminal term({machine}, false, 0);
    ASSERT_TRUE(term.started());
    const std::string notice = "\r\nqze-term: 286.36 MHz is faster than this computer can go: it runs at about ";
    ASSERT_TRUE(term.waitFor(notice));
    term.watch(std::chrono::milliseconds(1200));
    EXPECT_EQ(term.shown.find(notice), term.shown.rfind(notice)) << "once: " << term.shown;
    EXPECT_NE(term.shown.find(" MHz\r", term.shown.find(notice)), std::string::npos) << term.shown;
    term.type("\x1d");
    EXPECT_EQ(ending(term.waitForEnd()), "exit 0");
}

// After Ctrl-] it runs on until the program has the keys typed with it,
// however slow the board: at 50 Hz each key takes it some 20 cycles.
TEST(QzeTerm, KeysTypedWithCtrlBracketReachASlowBoard) {
    TempFolder dir;
    OnTerminal term({write_echo(dir, "50")}, false, 0);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitForRaw());
    term.type("ab\x1d");
    EXPECT_EQ(ending(term.waitForEnd()), "exit 0");
    EXPECT_NE(term.shown.find("ab"), std::string::npos) << term.shown;
}

// Once the program has the keys typed with Ctrl-], it gets a second more,
// not more, however it talks on: this one sends the key it took, on and on.
TEST(QzeTerm, AfterCtrlBracketItQuitsWithinASecondOfTheKeysTaken) {
    TempFolder dir;
    const std::string talker = write_board(dir, "talker", "10000", then(TAKE_KEY, {0x8D, 0x10, 0xD0, 0x80, 0xFB}));
    OnTerminal term({talker}, false, 0);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitForRaw());
    term.type("k\x1d");
    EXPECT_EQ(ending(term.waitForEnd()), "exit 0");
    const auto ks = std::count(term.shown.begin(), term.shown.end(), 'k');
    EXPECT_GT(ks, 100) << "it talked";
    EXPECT_LT(ks, 10'000 / 7 * 3) << "for about a second, a k every 7 cycles at 10 kHz";
}

// Stopped (Ctrl-Z's SIGTSTP), it gives the terminal back as the user had
// it; continued (fg's SIGCONT), it has it raw again: the machine's echo alone
// shows, at once, not the terminal's own after Return.
TEST(QzeTerm, StoppedAndContinuedItHasTheTerminalRawAgain) {
    OnTerminal term({}, false, 0, true);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitForRaw());
    ASSERT_TRUE(term.waitFor("*"));
    kill(term.pid(), SIGTSTP);
    ASSERT_TRUE(term.waitForStop());
    EXPECT_EQ(term.modes().c_lflag, term.before.c_lflag) << "the user's modes while it stands";
    EXPECT_EQ(term.modes().c_iflag, term.before.c_iflag);
    kill(term.pid(), SIGCONT);
    ASSERT_TRUE(term.waitForRaw()) << "raw again";
    const size_t from = term.shown.size();
    term.type("abc\r");
    ASSERT_TRUE(term.waitFor("0ABC: 00"));
    EXPECT_EQ(term.shown.find("abc", from), std::string::npos) << "no echo of the terminal's own: " << term.shown;
    term.type("\x1d");
    EXPECT_EQ(ending(term.waitForEnd()), "exit 0");
    EXPECT_EQ(term.modes().c_lflag, term.before.c_lflag);
}

// Each count reaches the panel three times: its rows are printed once each,
// whole, and nothing the program printed before it stopped is lost.
TEST(QzeTerm, PrintsAPanelOnlyWhenItsTextChanged) {
    TempFolder dir;
    Outcome run = qze_term(dir, {test::write_panel_count(dir, false)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string wanted;
    for (char n = '1'; n <= '9'; ++n) wanted += std::string("COUNT ") + n + "         \n                \n";
    EXPECT_EQ(run.out, wanted + "\n");
    EXPECT_TRUE(run.err.ends_with("\r\nqze-term: the processor stopped\r\n")) << run.err;
}

// A panel beside the terminal port is not the terminal: the serial lines
// come out whole and in order, and the panel's rows never.
TEST(QzeTerm, ShowsTheTerminalPortAndNotThePanelBesideIt) {
    TempFolder dir;
    Outcome run = qze_term(dir, {test::write_panel_count(dir, true)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string wanted;
    for (char n = '1'; n <= '9'; ++n) wanted += std::string("LINE ") + n + "\n";
    EXPECT_EQ(run.out, wanted + "\n");
}

// A bad description is one line on standard error, the file and the line at
// fault first, whatever the image or the path holds.
TEST(QzeTerm, ABadDescriptionIsOneLine) {
    TempFolder dir;
    dir.write("short.bin", std::string(100, '\xEA'));
    std::filesystem::create_directory(dir / "folder.bin");
    struct Case {
        std::string name, text, complaint;  // the complaint after the description's path
    };
    const Case cases[] = {
        {"missing.machine", "ram 0000-0FFF\nrom F000-FFFF none.bin\n", ":2: rom: cannot load none.bin: could not open"},
        {"folder.machine", "ram 0000-0FFF\nrom F000-FFFF folder.bin\n",
         ":2: rom: cannot load ./folder.bin: a folder, not a file"},
        {"short.machine", "ram 0000-0FFF\nrom F000-FFFF short.bin\n",
         ":2: rom: cannot load ./short.bin: 100 bytes, but F000-FFFF is 4 KB (want an image as large as its range)"},
        {"new\nline.machine", "ram 0000-0FFF\njunk\n", ":2: unknown type 'junk'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.text);
        Outcome run = qze_term(dir, {c.name}, dir.path());
        EXPECT_EQ(run.status, 1);
        std::string shown = c.name;
        if (size_t nl = shown.find('\n'); nl != std::string::npos) shown.replace(nl, 1, "\\x0A");
        EXPECT_TRUE(run.err.starts_with("qze-term: " + shown + c.complaint)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// On request the panel beside the terminal port shows too, on standard
// error: each text once, whole, in order; the piped output is the port's alone.
TEST(QzeTerm, ShowsThePanelBesideTheTerminalOnStandardErrorOnRequest) {
    TempFolder dir;
    Outcome run = qze_term(dir, {"--lcd", test::write_panel_count(dir, true)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string lines, panel;
    for (char n = '1'; n <= '9'; ++n) {
        lines += std::string("LINE ") + n + "\n";
        panel += std::string("[COUNT ") + n + "         ]\r\n[                ]\r\n";
    }
    EXPECT_EQ(run.out, lines + "\n");
    EXPECT_NE(run.err.find(panel), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("\r\nqze-term: the processor stopped\r\n")) << run.err;
}

// The pacing options, and what is wrong with one.
TEST(QzeTerm, TakesThePacingOptions) {
    TempFolder dir;
    const std::string lines = write_crlf_split(dir);
    Outcome help = qze_term(dir, {"--help"});
    for (const char* option : {"--char-delay=MS", "--line-delay=MS", "--no-pacing"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    struct Case {
        std::vector<std::string> args;
        std::string complaint;  // "": it runs
    };
    const std::string chars = "qze-term: --char-delay wants milliseconds from 0 to 10000, like --char-delay=5\n";
    const std::string ends = "qze-term: --line-delay wants milliseconds from 0 to 10000, like --line-delay=5\n";
    const Case cases[] = {
        {{"--char-delay=0", "--line-delay=10000", "--no-pacing", lines}, ""},
        {{"--char-delay=10000", lines}, ""},
        {{"--char-delay=10001", lines}, chars},
        {{"--char-delay=", lines}, chars},
        {{"--char-delay", lines}, chars},
        {{"--char-delay=-1", lines}, chars},
        {{"--char-delay=5ms", lines}, chars},
        {{"--char-delay=99999999999", lines}, chars},
        {{"--line-delay=x", lines}, ends},
        {{"--no-pacing=yes", lines}, "qze-term: unknown option '--no-pacing=yes'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Outcome run = qze_term(dir, c.args);
        if (c.complaint.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "A\nB\nC\nD\n\n");
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_TRUE(run.err.starts_with(c.complaint + USAGE)) << run.err;
        }
    }
}

// Piped input waits as long as the user's delay says, and it is all typed
// before qze-term takes the end of it and a silent board for the end.
TEST(QzeTerm, PipedInputGoesInWholeHoweverLongItWaits) {
    TempFolder dir;
    Outcome run = qze_term(dir, {"--line-delay=1200", test::write_ring_board(dir, 1)}, "", "10 A\r20 B\r");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "RING BOARD\n>10 A\n20 B\n\n");
}

// A BASIC program and a hex monitor's deposits, with the first and last
// rows deposited shown, piped in at once into a board that reads its ACIA
// into a ring of 256 bytes at 1 MHz (tests/system/ring_board.h): every line
// comes back, in order, once; qze-term quits once all of it went in and the
// board waits for more. Some 15 s of the board's time, which qze-term runs at
// its own clock.
TEST(QzeTerm, APastePipedIntoABoardThatReadsIntoARingArrivesWhole) {
    TempFolder dir;
    const std::string deposits = test::deposit_lines(32);
    Outcome run = qze_term(dir, {test::write_ring_board(dir, 1)}, "",
                           test::basic_program(100) + deposits + "1000.1007\r10F8.10FF\r");
    EXPECT_EQ(run.status, 0) << run.err;
    std::string wanted = "RING BOARD\n>";
    for (int i = 1; i <= 100; ++i) wanted += test::basic_line(i) + "\n";
    for (int row = 0; row < 32; ++row) wanted += deposits.substr(30 * row, 29) + "\n>";
    wanted += "1000.1007\n" + deposits.substr(0, 29) + "\n>10F8.10FF\n" + deposits.substr(30 * 31, 29) + "\n>\n";
    EXPECT_EQ(run.out, wanted);
}

}  // namespace
}  // namespace qze::emu
