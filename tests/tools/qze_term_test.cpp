// qze-term as a user runs it: what it prints on standard output and standard
// error, and how it exits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/system/exercise_machines.h"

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

// qze-term with the arguments, its input at its end from the start.
Outcome qze_term(const TempFolder& dir, const std::vector<std::string>& args) {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    std::vector<char*> argv{const_cast<char*>(QZE_TERM_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    char* envp[] = {nullptr};
    const int spawned = posix_spawn(&pid, QZE_TERM_PATH, &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    if (spawned != 0) return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

const std::string USAGE = "usage: qze-term [description [rom [labels]]]\n";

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
}

// A CR LF split between two output slices ends one line, not two: CR alone
// and LF alone each end a line too.
TEST(QzeTerm, ACrLfSplitBetweenTwoSlicesEndsOneLine) {
    TempFolder dir;
    Outcome run = qze_term(dir, {write_crlf_split(dir)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "A\nB\nC\nD\n\n");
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

}  // namespace
}  // namespace qze::emu
