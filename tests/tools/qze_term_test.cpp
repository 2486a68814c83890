// qze-term as a user runs it: what it prints on standard output and standard
// error, how it exits, and the terminal it leaves behind.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

// qze-term with the arguments, started in the folder, its input the file
// (at its end from the start, without one).
Outcome qze_term(const TempFolder& dir, const std::vector<std::string>& args, const std::string& folder = "",
                 const std::string& input = "/dev/null") {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    std::vector<char*> argv = arguments(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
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

const std::string USAGE = "usage: qze-term [--lcd] [--] [description [rom [labels]]]\n";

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
    // started with the signal ignored, when one is given.
    OnTerminal(const std::vector<std::string>& args, bool closedPipe, int ignored) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(slave_, &before);
        int pipe_ends[2] = {-1, -1};
        if (closedPipe && pipe(pipe_ends) != 0) return;
        std::vector<char*> argv = arguments(args);
        char* envp[] = {nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(closedPipe ? pipe_ends[1] : slave_, 1);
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
        for (int fd : pipe_ends)
            if (fd >= 0) close(fd);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~OnTerminal() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_})
            if (fd >= 0) close(fd);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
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
    pid_t pid_ = -1;
    int status_ = -1;
};

// However qze-term ends, the terminal has its modes back: echo, line
// editing, the signal keys and the rest, as the user had them.
TEST(QzeTerm, GivesTheTerminalBackHoweverItEnds) {
    TempFolder dir;
    const std::string lines = write_crlf_split(dir);
    struct Case {
        std::string way;
        std::vector<std::string> args;  // none: the Apple-1, which runs till it is ended
        int signal = 0;                 // sent to end it, or 0
        std::string keys = "";          // typed to end it
        bool closedPipe = false;
        std::string ending = "";  // as the shell sees it; "" not checked
        int ignored = 0;          // a signal it starts with ignored
        std::string shows = "";   // what the terminal shows by the end
    };
    const Case cases[] = {
        {"SIGTERM", {}, SIGTERM, "", false, "SIGTERM"},
        {"SIGHUP", {}, SIGHUP, "", false, "SIGHUP"},
        {"SIGINT", {}, SIGINT, "", false, "SIGINT"},
        {"SIGQUIT", {}, SIGQUIT, "", false, "SIGQUIT"},
        {"an uncaught exception (SIGABRT)", {}, SIGABRT, "", false, "SIGABRT"},
        {"a file grown past its limit (SIGXFSZ)", {}, SIGXFSZ, "", false, "SIGXFSZ"},
        {"SIGSYS", {}, SIGSYS, "", false, "SIGSYS"},
        {"SIGPWR", {}, SIGPWR, "", false, "SIGPWR"},
        {"a real-time signal", {}, SIGRTMIN + 1, "", false, "SIGRTMIN+1"},
        {"a signal it was started with ignored, then Ctrl-]", {}, SIGUSR1, "\x1d", false, "exit 0", SIGUSR1},
        {"a fault (SIGSEGV)", {}, SIGSEGV, "", false, ""},  // a sanitizer reports it its own way
        {"Ctrl-]", {}, 0, "\x1d", false, "exit 0"},
        {"keys and Ctrl-] in one read", {}, 0, "abc\r\x1d", false, "exit 0", 0, "*ABC\r\n0ABC: 00\r\n*"},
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
        const termios after = term.modes();
        EXPECT_EQ(after.c_lflag, term.before.c_lflag) << "echo and line editing";
        EXPECT_EQ(after.c_iflag, term.before.c_iflag);
        EXPECT_EQ(after.c_oflag, term.before.c_oflag);
        EXPECT_EQ(after.c_cc[VMIN], term.before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], term.before.c_cc[VTIME]);
    }
}

// A board clocked at the given Hz whose ACIA (data $D010, command $D012)
// gets an X every 9 cycles, the first at cycle 12.
std::string write_x_loop(const TempFolder& dir, int hz) {
    std::vector<unsigned char> rom(0x1000, 0xFF);
    const unsigned char program[] = {
        0xA9, 0x0B, 0x8D, 0x12, 0xD0,  // lda #$0B / sta ACOMMAND: DTR on, transmitter on
        0xA9, 'X',  0x8D, 0x10, 0xD0,  // loop: lda #'X' / sta ADATA
        0x80, 0xF9,                    // bra loop
    };
    std::copy(std::begin(program), std::end(program), rom.begin());
    for (size_t vector = 0xFFA; vector < 0x1000; vector += 2) rom[vector] = 0x00, rom[vector + 1] = 0xF0;
    const std::string name = std::to_string(hz) + "hz";
    return dir.write(name + ".machine", "cpu w65c02s\nclock cpu hz=" + std::to_string(hz) +
                                            "\nram 0000-7FFF\nrom F000-FFFF " + dir.write(name + ".bin", rom) +
                                            "\nacia6551 D010-D013 name=terminal\n");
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
    const std::string input = dir.write("two.txt", "10 A\r20 B\r");
    Outcome run = qze_term(dir, {"--line-delay=1200", test::write_ring_board(dir, 1)}, "", input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "RING BOARD\n>10 A\n20 B\n\n");
}

// A BASIC program and a hex monitor's deposits, with the first and last
// rows deposited shown, piped in at once into a board that reads its ACIA
// into a ring of 256 bytes at 1 MHz (tests/system/ring_board.h): every line
// comes back, in order, once; qze-term quits once all of it went in and the
// board fell silent. Some 15 s of the board's time, which qze-term runs at
// its own clock.
TEST(QzeTerm, APastePipedIntoABoardThatReadsIntoARingArrivesWhole) {
    TempFolder dir;
    const std::string deposits = test::deposit_lines(32);
    const std::string input = dir.write("paste.txt", test::basic_program(100) + deposits + "1000.1007\r10F8.10FF\r");
    Outcome run = qze_term(dir, {test::write_ring_board(dir, 1)}, "", input);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string wanted = "RING BOARD\n>";
    for (int i = 1; i <= 100; ++i) wanted += test::basic_line(i) + "\n";
    for (int row = 0; row < 32; ++row) wanted += deposits.substr(30 * row, 29) + "\n>";
    wanted += "1000.1007\n" + deposits.substr(0, 29) + "\n>10F8.10FF\n" + deposits.substr(30 * 31, 29) + "\n>\n";
    EXPECT_EQ(run.out, wanted);
}

}  // namespace
}  // namespace qze::emu
