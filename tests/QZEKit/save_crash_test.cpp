// A save that dies part way loses nothing: a child process runs the SD card's
// save under ptrace and is killed at one system call after another, before it
// and after it; each time the card's file holds the old bytes or the new,
// never a mixture and never nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "QZEKit/FileIO.h"
#include "QZEKit/Machine.h"
#include "QZEKit/SdFile.h"
#include "tests/QZEKit/kit_machine.h"
#include "tests/support/sd_programs.h"

namespace qze::kit {
namespace {

namespace fs = std::filesystem;

constexpr int CARD_BYTES = 64 * 512;

bool isRename(long n) {
    return n == SYS_renameat || n == SYS_renameat2
#ifdef SYS_rename
           || n == SYS_rename
#endif
        ;
}

bool isSync(long n) { return n == SYS_fsync || n == SYS_fdatasync; }

// How one traced save ended: killed as it entered a call, or run to its end.
struct TracedSave {
    bool finished = false;
    bool renamed = false;     // the rename had returned when the child was killed
    std::vector<long> calls;  // the numbers of the calls entered, in order
    std::optional<std::string> refused;  // ptrace is not allowed here
};

// Forks a child that stops itself, then saves; traces it and kills it as it
// enters its system call number killAt, or lets it finish.
TracedSave traceSave(SdFile& sd, Machine& machine, int killAt) {
    TracedSave run;
    const pid_t child = ::fork();
    if (child < 0) {
        run.refused = std::string("fork: ") + std::strerror(errno);
        return run;
    }
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        bool saved = false;
        try {
            saved = sd.save(machine);
        } catch (...) {
        }
        ::_exit(saved ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        run.refused = "the child could not be traced (PTRACE_TRACEME refused)";
        return run;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        signal = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return run;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // the child's own signal goes through
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            run.refused = std::string("PTRACE_GET_SYSCALL_INFO: ") + std::strerror(errno);
            return run;
        }
        // Nothing but a system call changes the file, so a kill as each call
        // is entered sees every state the file passes through.
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        if (!run.calls.empty() && isRename(run.calls.back())) run.renamed = true;
        run.calls.push_back(static_cast<long>(info.entry.nr));
        if (static_cast<int>(run.calls.size()) - 1 == killAt) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return run;
        }
    }
}

Bytes writtenCard() {
    Bytes bytes(CARD_BYTES, 0xE5);
    for (int i = 0; i < 512; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(SaveCrash, TheFileIsAlwaysTheOldBytesOrTheNew) {
    test::KitMachine rig;
    ASSERT_TRUE(rig.open("w65c02s", emu::test::sd_write_then_poll, "sd C100-C17F\n"));
    const fs::path path = rig.dir.file("card.img");
    const Bytes old(CARD_BYTES, 0xE5), fresh = writtenCard();
    writeFileAtomically(path, old);
    SdFile sd(path, rig.machine, 0, 0);
    rig.machine.run(rig.machine.nativeHz() / 5);
    ASSERT_TRUE(sd.hasChanges(rig.machine)) << "the program wrote sector 0";

    // A run left to finish: the calls it made.
    TracedSave whole = traceSave(sd, rig.machine, -1);
    if (whole.refused) GTEST_SKIP() << *whole.refused;
    ASSERT_TRUE(whole.finished);
    ASSERT_TRUE(readWholeFile(path, CARD_BYTES, "a card") == fresh);
    std::optional<size_t> rename;
    for (size_t i = 0; i < whole.calls.size(); ++i)
        if (isRename(whole.calls[i])) rename = i;
    ASSERT_TRUE(rename) << "the new file takes the old one's place by a rename";
    bool syncedBefore = false, syncedAfter = false;
    for (size_t i = 0; i < whole.calls.size(); ++i) {
        if (isSync(whole.calls[i])) (i < *rename ? syncedBefore : syncedAfter) = true;
    }
    EXPECT_TRUE(syncedBefore) << "the new file is on disk before it takes the old one's place";
    EXPECT_TRUE(syncedAfter) << "the folder is synced after the rename";

    // Killed at each call in turn until a run gets to its end.
    int oldSeen = 0, newSeen = 0;
    rig.dir.write("card.img", std::vector<unsigned char>(old.begin(), old.end()));
    for (int call = 0; call < 1000; ++call) {
        TracedSave run = traceSave(sd, rig.machine, call);
        ASSERT_FALSE(run.refused) << *run.refused;
        const Bytes now = readWholeFile(path, CARD_BYTES, "a card");
        if (run.finished) {
            EXPECT_TRUE(now == fresh);
            break;
        }
        if (run.renamed) {
            EXPECT_TRUE(now == fresh) << "killed at call " << call << ", after the rename";
            ++newSeen;
        } else {
            EXPECT_TRUE(now == old) << "killed at call " << call << ", before the rename";
            ++oldSeen;
        }
        if (now != old) rig.dir.write("card.img", std::vector<unsigned char>(old.begin(), old.end()));
    }
    EXPECT_GT(oldSeen, 3);
    EXPECT_GT(newSeen, 0);
}

}  // namespace
}  // namespace qze::kit
