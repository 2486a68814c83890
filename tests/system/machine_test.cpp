#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "core/log.h"
#include "core/machine.h"
#include "core/memory.h"
#include "system/builtin_devices.h"
#include "tests/support/temp_folder.h"

namespace qze::emu {
namespace {

using Journal = std::vector<std::string>;

// Holds the journal by reference and writes to it on destruction, so a machine built from these
// must be gone before the fixture that owns the journal.
class Probe final : public Device {
public:
    Probe(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    // Destruction leaves a trace such as "~v1", which is how the tests see the order in which a
    // machine takes itself apart.
    ~Probe() override { journal_.push_back("~" + name_); }
    u64 size() const override { return 16; }
    u8 read(u32) override { return 0x42; }
    u8 peek(u32) override { return 0x42; }
    void write(u32, u8) override {}

private:
    Journal& journal_;
    std::string name_;
};

class Attachment final : public Peripheral {
public:
    Attachment(Journal& journal, std::string name, std::map<std::string, std::string> options)
        : options(std::move(options)), journal_(journal), name_(std::move(name)) {}
    ~Attachment() override { journal_.push_back("~" + name_); }
    // A copy of the parsed options, public so that a test can compare them after the build has
    // finished.
    std::map<std::string, std::string> options;

private:
    Journal& journal_;
    std::string name_;
};

// The built-in registry with stand-ins for a bridge, a chip and an attachment.
class Build : public ::testing::Test {
protected:
    void SetUp() override {
        log_set_stream(nullptr);
        register_builtin_devices(registry);
        const std::string why = "its timebase counts OSC; Apple II mode runs the CPU on apple";
        DeviceType bridge;
        bridge.keyword = "northbridge";
        // With WORDS the bare words after the keyword reach the factory in line.words; the KEYS
        // form used by the panel below delivers key=value pairs in line.options.
        bridge.form = DeviceType::WORDS;
        bridge.one_per_machine = true;
        // Pairs of a clock name and a reason. The reason is quoted in brackets when a description
        // has clock lines but lacks that clock.
        bridge.clocks = {{"osc", why}, {"apple", why}};
        // Supplies the domains for a description without any clock line. It also sets cpu and
        // disk2, which are not in the list of required clocks above.
        bridge.default_clocks = [](ClockMap& m) {
            m["osc"] = {0, 20, 1, 1, 20};
            m["cpu"] = {0, 35, 1, 1, 35};
            m["apple"] = {1, 280, 1, 65, 320};
            m["disk2"] = {0, 140, 1, 1, 140};
        };
        bridge.factory = [this](BuildContext&, DeviceLine& line, std::string& error) -> Built {
            // A factory refuses by setting error and returning an empty Built. The parser puts the
            // place in front, so this text comes out as "m.machine:1: northbridge: want a
            // variant".
            if (line.words.empty()) {
                error = "northbridge: want a variant";
                return {};
            }
            journal.push_back("factory northbridge " + line.words[0]);
            // The line carries no name= of its own, so the factory gives it one.
            // find_device("northbridge") depends on this, and so does the clash with a ram that
            // already took the name. The Probe's own name, "bridge", just marks the journal.
            line.name = "northbridge";
            return Built{std::make_unique<Probe>(journal, "bridge"), nullptr};
        };
        // An empty string means success. link_error is read when the hook runs, so a test can set
        // it after SetUp and before build().
        bridge.link = [this](BuildContext&, DeviceInstance& i) {
            journal.push_back("link " + i.keyword);
            return link_error;
        };
        // Records the numerator of the domain the decoder has by now, which shows that the clock
        // lines were worked out before wiring.
        bridge.wire = [this](BuildContext& ctx, DeviceInstance& i) {
            journal.push_back("wire " + i.keyword + " " + std::to_string(ctx.decoder.described_domain().num));
        };
        registry.add(bridge);

        DeviceType chip;
        chip.keyword = "via6522";
        chip.factory = [this](BuildContext&, DeviceLine& line, std::string&) {
            journal.push_back("factory via6522 " + line.name);
            return Built{std::make_unique<Probe>(journal, line.name), nullptr};
        };
        registry.add(chip);

        DeviceType panel;
        panel.keyword = "hd44780";
        panel.form = DeviceType::KEYS;
        panel.factory = [this](BuildContext& ctx, DeviceLine& line, std::string& error) -> Built {
            // The lookup runs against the machine as built so far, so via= can refer to a device
            // on an earlier line but not to a later one.
            auto via = line.options.find("via");
            if (via == line.options.end() || !ctx.machine.find_device(via->second)) {
                error = "hd44780: via=NAME must name a via6522 described above";
                return {};
            }
            journal.push_back("factory hd44780 " + line.name);
            // A null device with a peripheral: the result is found with find_peripheral and does
            // not appear in devices().
            return Built{nullptr, std::make_unique<Attachment>(journal, line.name, line.options)};
        };
        registry.add(panel);
        // Belongs to the registry and not to a type, so it runs even for a description with
        // nothing but ram. The journal entry holds the number of devices at that moment.
        registry.add_check([this](BuildContext& ctx) {
            journal.push_back("check " + std::to_string(ctx.machine.devices().size()));
            return check_error;
        });
    }
    // The level is global too, and one test raises it to LOG_INFO, so it is put back for the tests
    // that follow.
    void TearDown() override {
        log_set_stream(stderr);
        log_set_level(LOG_WARNING);
    }

    // "m.machine" is the name that messages begin with; no such file is written for these tests.
    // Clearing error first lets one test build repeatedly without seeing an earlier message.
    std::unique_ptr<Machine> build(const std::string& text) {
        error.clear();
        return Machine::parse(text, "m.machine", options, error, registry);
    }

    DeviceRegistry registry;
    BuildOptions options;
    Journal journal;
    std::string error;
    std::string link_error;
    std::string check_error;
};

// The ram line adds no clocks, so the four domains are those of the bridge. They are expected in
// alphabetical order, not in the order default_clocks sets them.
TEST_F(Build, DefaultClocksComeFromTheTypesWithoutClockLines) {
    auto m = build("northbridge backplane\nram 0000-FFFF");
    ASSERT_NE(m, nullptr) << error;
    std::vector<std::string> names;
    for (const auto& [name, domain] : m->clocks()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "cpu", "disk2", "osc"}));
    // The machine's time base follows the cpu domain, here 35 master ticks per cycle.
    EXPECT_EQ(m->time_base().domain, (timebase::ClockDomain{0, 35, 1, 1, 35}));
    EXPECT_EQ(m->find_device("northbridge"), m->devices()[0].get());
    EXPECT_EQ(m->first_device<Probe>(), m->devices()[0].get());
    EXPECT_EQ(m->first_device<Ram>(), m->devices()[1].get());
    EXPECT_EQ(m->first_device<Flash>(), nullptr);
}

// A single clock line turns the defaults off, and then each required clock must be stated. The
// first case lacks both osc and apple and the message names osc, the first in the type's list. In
// the second, the ticks= without a master is reported ahead of the bridge's missing clocks.
TEST_F(Build, ClockLinesMustCoverEveryTypesClocks) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"clock master hz=6300000000/22\nclock cpu ticks=35\nnorthbridge backplane\nram 0-FFFF",
         "m.machine:3: northbridge: needs 'clock osc' (its timebase counts OSC; Apple II mode runs the CPU on apple)"},
        {"clock cpu ticks=35\nnorthbridge backplane\nram 0-FFFF",
         "m.machine:1: clock: ticks= counts in the master tick: state it, 'clock master hz=6300000000/22'"},
        {"clock cpu hz=1000000\nclock osc hz=14318181\nnorthbridge backplane\nram 0-FFFF",
         "m.machine:3: northbridge: needs 'clock apple' (its timebase counts OSC; Apple II mode runs the CPU on "
         "apple)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(build(c.text), nullptr);
        EXPECT_EQ(error, c.message);
    }
}

// The clock lines stand last in the text, yet wiring sees their values. The master runs at
// 6300000000/22 Hz, so a cpu at 1000000 Hz takes 6300/22 = 3150/11 master ticks per cycle, and
// 3150 is the numerator in the last entry.
TEST_F(Build, FactoriesThenLinksThenChecksThenClocksThenWiring) {
    auto m = build("via6522 0-F name=v\nnorthbridge qz\nclock cpu hz=1000000\nclock osc ticks=20\n"
                   "clock apple hz=1020484\nclock master hz=6300000000/22");
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(journal, (Journal{"factory via6522 v", "factory northbridge qz", "link northbridge", "check 2",
                                "wire northbridge 3150"}));
}

// Messages from link and check hooks get no file and line in front, unlike those from factories.
TEST_F(Build, LinkAndCheckMessagesStandAsTheyAre) {
    link_error = "the bridge has no friends";
    EXPECT_EQ(build("northbridge x\nvia6522 0-F name=v"), nullptr);
    EXPECT_EQ(error, "the bridge has no friends");
    // Both devices existed when the link failed. They are destroyed newest first before build()
    // returns, and there is no check entry because the build stopped at the link.
    EXPECT_EQ(journal, (Journal{"factory northbridge x", "factory via6522 v", "link northbridge", "~v", "~bridge"}));
    link_error.clear();
    check_error = "m.machine: not today";
    EXPECT_EQ(build("ram 0-FF"), nullptr);
    EXPECT_EQ(error, "m.machine: not today");
}

// Covers the name rules: the second case clashes with the name the bridge's factory chose, the
// fourth with an earlier peripheral.
TEST_F(Build, NamesOnePerMachineAndRefusals) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"northbridge a\nnorthbridge b", "m.machine:2: northbridge: only one per machine"},
        {"ram 0-FF name=northbridge\nnorthbridge a", "m.machine:2: name 'northbridge' is already used"},
        {"northbridge", "m.machine:1: northbridge: want a variant"},
        {"via6522 0-F name=v\nhd44780 via=v name=p\nhd44780 via=v name=p", "m.machine:3: name 'p' is already used"},
        {"hd44780 via=w", "m.machine:1: hd44780: via=NAME must name a via6522 described above"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(build(c.text), nullptr);
        EXPECT_EQ(error, c.message);
    }
    // Device names and peripheral names are two sets.
    auto m = build("via6522 0-F name=p\nhd44780 data=PB0-3 name=p via=p data=PB4-7");
    ASSERT_NE(m, nullptr) << error;
    auto* panel = dynamic_cast<Attachment*>(m->find_peripheral("p"));
    ASSERT_NE(panel, nullptr);
    // data= appears twice in the line and the later value, PB4-7, replaces PB0-3. name= is taken
    // out into line.name and so is not among the options.
    EXPECT_EQ(panel->options, (std::map<std::string, std::string>{{"data", "PB4-7"}, {"via", "p"}}));
    EXPECT_EQ(m->instances()[1].peripheral, panel);
    EXPECT_EQ(m->instances()[1].device, nullptr);
    EXPECT_EQ(m->instances()[1].range.module, 255);
}

// An attachment may use the device it hangs on, so the attachments must go first. Strict reverse
// build order would give a2, v2, a1, v1; the expected order is a2, a1, v2, v1.
TEST_F(Build, AttachmentsGoFirstAndEachListLastBuiltFirst) {
    {
        auto m = build("via6522 0-F name=v1\nhd44780 via=v1 name=a1\nvia6522 10-1F name=v2\nhd44780 via=v2 name=a2");
        ASSERT_NE(m, nullptr) << error;
        // Drops the entries made while building, so that what remains after the closing brace
        // comes from the destructors alone.
        journal.clear();
    }
    EXPECT_EQ(journal, (Journal{"~a2", "~a1", "~v2", "~v1"}));
}

TEST_F(Build, LogCountsDevicesNotAttachments) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    log_set_stream(out);
    const char* text = "via6522 0-F name=v\nhd44780 via=v\nram 100-1FF";
    ASSERT_NE(build(text), nullptr);
    // The build before this line must leave nothing in the stream; the one after it adds a single
    // line. Three description lines give "2 devices" because the hd44780 is an attachment.
    log_set_level(LOG_INFO);
    ASSERT_NE(build(text), nullptr);
    // Besides going back to the start, this is the repositioning that C requires between writing
    // to a stream and reading from it.
    std::rewind(out);
    char buffer[256] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, n), "I (machine) m.machine: 2 devices\n");
}

class Load : public ::testing::Test {
protected:
    void SetUp() override {
        log_set_stream(nullptr);
        // Each image is 256 bytes of one value, enough to fill a range such as 8000-80FF, so one
        // peek tells which file was loaded.
        folder.write("a.bin", std::string(0x100, '\x11'));
        folder.write("b.bin", std::string(0x100, '\x22'));
        folder.write("r.bin", std::string(0x100, '\x33'));
    }
    void TearDown() override { log_set_stream(stderr); }

    test::TempFolder folder;
    BuildOptions options;
    std::string error;
};

TEST_F(Load, ImagesResolveInTheDescriptionsFolder) {
    std::string path = folder.write("m.machine", "rom 8000-80FF a.bin\n");
    auto m = Machine::load(path, options, error, builtin_registry());
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->peek(0x8000), 0x11);

    // A path without a folder resolves in ".".
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    m = Machine::load("m.machine", options, error, builtin_registry());
    // The working directory belongs to the whole process, so it is restored before m is examined;
    // a failed assertion there would leave the test early.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->peek(0x8000), 0x11);

    // The caller's folder wins over the description's.
    options.folder = "/nonexistent";
    // The same description loaded a moment ago, so this failure shows that there is no fallback to
    // its own folder once the caller names one.
    EXPECT_EQ(Machine::load(path, options, error, builtin_registry()), nullptr);
    EXPECT_EQ(error, path + ":1: rom: cannot load a.bin: could not open");

    EXPECT_EQ(Machine::load(folder.file("none.machine"), options, error, builtin_registry()), nullptr);
    EXPECT_EQ(error, folder.file("none.machine") + ": cannot open");
}

// The ram line takes no image and is passed over. The rom then reads 0x33 from r.bin, while the
// flash after it keeps 0x22 from b.bin.
TEST_F(Load, ReplacementRomTakesTheFirstImageLine) {
    std::string path = folder.write("m.machine", "ram 0-7FFF\nrom 8000-80FF a.bin\nflash 9000-90FF b.bin\n");
    options.replacement_rom = folder.file("r.bin");
    auto m = Machine::load(path, options, error, builtin_registry());
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->peek(0x8000), 0x33);
    EXPECT_EQ(m->peek(0x9000), 0x22);

    options.replacement_rom = "r.bin";  // taken as it is, not looked up in the folder
    EXPECT_EQ(Machine::load(path, options, error, builtin_registry()), nullptr);
    EXPECT_EQ(error, path + ":2: rom: cannot load r.bin: could not open");

    // With no line to put the image in, the request is an error and is not silently dropped.
    path = folder.write("ram.machine", "ram 0-FFFF\n");
    EXPECT_EQ(Machine::load(path, options, error, builtin_registry()), nullptr);
    EXPECT_EQ(error, path + ": has no rom line for r.bin to replace");
}

TEST_F(Load, KeptFlashSurvivesARebuild) {
    // 64 KB: the unlock addresses need the chips' low 15 address bits.
    const std::string text = "flash 0-FFFF - name=rom_a\n";
    auto first = Machine::parse(text, "m.machine", options, error, builtin_registry());
    ASSERT_NE(first, nullptr) << error;
    // Program 0x5A at chip 0 address 0x80 through the bus.
    first->write(2 * 0x5555, 0xAA);
    // Two chips share the bus, so a chip address is half the bus address: 2 * 0x2AAA = 0x5554
    // reaches 0x2AAA in chip 0, and the data write at 0x0100 reaches 0x80. AA, 55, A0 is the usual
    // flash command to program one byte.
    first->write(2 * 0x2AAA, 0x55);
    first->write(2 * 0x5555, 0xA0);
    first->write(0x0100, 0x5A);
    // While the chip is still programming, a read returns status: bit 7 is the inverse of the
    // data's bit 7, and bit 6 toggles. For 0x5A that gives 0x9A here, with the low six bits, 0x1A,
    // unchanged.
    EXPECT_EQ(first->read(0x0100), 0x80 | 0x1A);
    // Idling lets emulated time pass until the programming ends and reads return the stored byte.
    for (int i = 0; i < 200; ++i) first->idle();
    EXPECT_EQ(first->read(0x0100), 0x5A);

    AppleRomTarget target = apple_rom_target(*first);
    ASSERT_NE(target.device, nullptr);
    EXPECT_STREQ(target.name, "ROM A");
    EXPECT_EQ(target.rom_base, 0u);
    EXPECT_EQ(target.char_base, 0x10000u);
    options.kept_flash = target.device->image();
    auto second = Machine::parse(text, "m.machine", options, error, builtin_registry());
    ASSERT_NE(second, nullptr) << error;
    // The description names no image file, so 0x5A can only have come through kept_flash. The next
    // byte of the same chip is still erased and reads 0xFF.
    EXPECT_EQ(second->read(0x0100), 0x5A);
    EXPECT_EQ(second->read(0x0102), 0xFF);

    struct Case {
        const char* text;
        size_t kept;
        std::string message;
    } cases[] = {
        {"rom 0-FFFF - name=rom_a", 0x10001, "m.machine: the kept flash needs ROM A of at least 65537 bytes"},
        {"ram 0-FFFF name=rom_a", 4, "m.machine: the kept flash needs ROM A of at least 4 bytes"},
        {"flash 0-FFFF -", 4, "m.machine: the kept flash needs ROM A of at least 4 bytes"},
    };
    // The contents do not matter here, just the size and the target. 0x10001 bytes is one more
    // than the 64 KB rom holds; a ram called rom_a does not qualify, nor does a flash without that
    // name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        options.kept_flash.assign(c.kept, 0);
        EXPECT_EQ(Machine::parse(c.text, "m.machine", options, error, builtin_registry()), nullptr);
        EXPECT_EQ(error, c.message);
    }
}

// seq.rom is never created, yet the message is about the absent disk2 line: a PROM option that no
// card would use is refused.
TEST_F(Load, DiskPromsNeedACard) {
    builtin_options(options).disk2_seq_prom = "seq.rom";
    EXPECT_EQ(Machine::parse("ram 0-FF", "m.machine", options, error, builtin_registry()), nullptr);
    EXPECT_EQ(error, "m.machine: Disk II PROMs, but no disk2 line for the card");
}

}  // namespace
}  // namespace qze::emu
