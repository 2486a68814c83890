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

// How one traced save ended: killed at a stop, or run to its end.
struct TracedSave {
    bool finished = false;
    int stops = 0;            // syscall stops passed, entries and exits alike
    std::vector<long> calls;  // the numbers of the calls entered, in order
    std::optional<std::string> refused;  // ptrace is not allowed here
};

// Forks a child that stops itself, then saves; traces it and kills it at its
// stop number killAt (counting entries and exits), or lets it finish.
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
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) run.calls.push_back(static_cast<long>(info.entry.nr));
        if (run.stops++ == killAt) {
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

    // The rename's entry and exit stops, from a run left to finish.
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

    // Entries and exits alternate, so the rename's entry is stop 2 * index.
    const int renameEntry = static_cast<int>(2 * *rename);
    int oldSeen = 0, newSeen = 0;
    rig.dir.write("card.img", std::vector<unsigned char>(old.begin(), old.end()));
    for (int stop = 0; stop < whole.stops; ++stop) {
        TracedSave run = traceSave(sd, rig.machine, stop);
        ASSERT_FALSE(run.refused) << *run.refused;
        ASSERT_FALSE(run.finished) << "killed at stop " << stop;
        const Bytes now = readWholeFile(path, CARD_BYTES, "a card");
        if (stop <= renameEntry) {
            EXPECT_TRUE(now == old) << "killed at stop " << stop << ", before the rename";
            ++oldSeen;
        } else {
            EXPECT_TRUE(now == fresh) << "killed at stop " << stop << ", after the rename";
            ++newSeen;
        }
        if (now != old) rig.dir.write("card.img", std::vector<unsigned char>(old.begin(), old.end()));
    }
    EXPECT_GT(oldSeen, 3);
    EXPECT_GT(newSeen, 0);
}

}  // namespace
}  // namespace qze::kit
