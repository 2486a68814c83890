// Where a board's labels come from: the file its description names on a
// labels line, else the one ld65 wrote beside its ROM; read as the front end
// asks, a bad file costing the machine nothing.
#include <gtest/gtest.h>

#include <string>

#include "system/qze.h"
#include "tests/support/temp_folder.h"
#include "tests/system/exercise_machines.h"

namespace qze::emu {
namespace {

using test::TempFolder;

const std::string LABEL = "al 008000 .reset\nal 0080A0 .irq_handler\n";

TEST(DescribedLabels, TheDescriptionsLabelsLineElseTheFileBesideTheRom) {
    struct Case {
        const char* what;
        std::string labels_line;        // in the description
        std::vector<std::string> files;  // written beside the description, each with LABEL
        std::string rom;                 // the ROM's name, beside the description
        std::string found;               // relative to the folder; "" none
    };
    const Case cases[] = {
        {"named, relative", "labels mine.lbl\n", {"mine.lbl", "rom.lbl"}, "rom.bin", "mine.lbl"},
        {"named, in a folder", "labels sub/mine.lbl\n", {"sub/mine.lbl"}, "rom.bin", "sub/mine.lbl"},
        {"named, though missing", "labels gone.lbl\n", {"rom.lbl"}, "rom.bin", "gone.lbl"},
        {"beside: eater.bin gives eater.lbl", "", {"rom.lbl", "rom.bin.lbl"}, "rom.bin", "rom.lbl"},
        {"beside: bios.rom gives bios.rom.lbl", "", {"bios.rom.lbl"}, "bios.rom", "bios.rom.lbl"},
        {"beside: none", "", {"other.lbl"}, "rom.bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        dir.write(c.rom, std::string(0x1000, '\xEA'));
        for (const std::string& file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(dir.file(file)).parent_path());
            dir.write(file, LABEL);
        }
        const std::string machine = dir.write(
            "board.machine", "cpu w65c02s\n" + c.labels_line + "ram 0000-7FFF\nacia6551 8000-8003 name=terminal\n"
                             "rom F000-FFFF " + c.rom + "\n");
        QzeHandle* h = qze_create();
        ASSERT_TRUE(qze_open(h, machine.c_str(), nullptr, nullptr)) << qze_error(h);
        EXPECT_EQ(qze_described_labels(h), c.found.empty() ? "" : dir.file(c.found));
        EXPECT_EQ(qze_label_at(h, 0x8000), nullptr) << "only named: the front end reads it";
        qze_destroy(h);
    }
}

// A bad file, or one that is not there, is one line and loses nothing: the
// labels stay as they were and the machine runs on.
TEST(DescribedLabels, ABadLabelFileChangesNothing) {
    TempFolder dir;
    const std::string good = dir.write("good.lbl", LABEL);
    const std::string bad = dir.write("bad.lbl", "al 008000 .reset\nal 0080A0 irq_handler\n");
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, test::write_breadboard(dir).c_str(), nullptr, nullptr)) << qze_error(h);
    ASSERT_TRUE(qze_load_labels(h, good.c_str())) << qze_error(h);
    EXPECT_STREQ(qze_label_at(h, 0x80A0), "irq_handler");
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {bad, bad + ":2: expected 'al <hex address> .<name>'"},
        {dir.file("none.lbl"), dir.file("none.lbl") + ": cannot open"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(qze_load_labels(h, c.file.c_str()));
        EXPECT_EQ(qze_error(h), c.error);
        EXPECT_STREQ(qze_label_at(h, 0x8000), "reset") << "the labels it had";
        EXPECT_STREQ(qze_label_at(h, 0x80A0), "irq_handler");
    }
    EXPECT_EQ(qze_run(h, 10'000), 0) << "the machine runs on";
    EXPECT_TRUE(qze_power_on(h));
    EXPECT_STREQ(qze_label_at(h, 0x80A0), "irq_handler") << "kept across a power cycle";
    qze_destroy(h);
}

// The board's own ROM: ld65 wrote its label file beside it.
TEST(DescribedLabels, TheBreadboardsRomBringsItsOwn) {
    TempFolder dir;
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, test::write_breadboard(dir).c_str(), nullptr, nullptr)) << qze_error(h);
    const std::string file = qze_described_labels(h);
    EXPECT_EQ(file, QZE_ASM_DIR "/tests/machines/breadboard/breadboard.lbl");
    ASSERT_TRUE(qze_load_labels(h, file.c_str())) << qze_error(h);
    EXPECT_STREQ(qze_label_at(h, 0x8000), "reset");
    qze_destroy(h);
}

}  // namespace
}  // namespace qze::emu
