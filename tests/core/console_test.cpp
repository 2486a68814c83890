/*
 * Builds machines from description text and checks the console attached to them: which chip it
 * picks, how typed keys reach the emulated program and how output comes back. The fixture's
 * build() and console_of() share one error string and clear it first, so a test sees the message
 * of the latest call. The tests then play both sides, calling put_char() and take_char() as the
 * user and reading or writing chip registers as the program would.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/machine.h"
#include "devices/Acia6551.h"
#include "devices/Apple1.h"
#include "devices/Pia6821.h"
#include "devices/Via6522.h"
#include "tests/core/temp_folder.h"

namespace qze::emu {
namespace {

const std::string NOTHING =
    "the machine has no 'terminal' (pia6821 or acia6551), no serial card and no 'lcd' (hd44780) to talk "
    "through";

class ConsoleTest : public ::testing::Test {
protected:
    // The stream is set through a free function and would outlast the fixture, so TearDown() has
    // to put stderr back.
    void SetUp() override { log_set_stream(nullptr); }
    void TearDown() override { log_set_stream(stderr); }

    std::unique_ptr<Machine> build(const std::string& text) {
        error.clear();
        auto m = Machine::parse(text, "m.machine", options, error);
        // A non-fatal check, since gtest's ASSERT macros need a function returning void; a null
        // machine is still handed to the caller.
        EXPECT_TRUE(m) << error;
        return m;
    }
    std::unique_ptr<Console> console_of(Machine& m) {
        error.clear();
        return MachineConsole::create(m, error);
    }

    BuildOptions options;
    std::string error;
};

TEST_F(ConsoleTest, PlainChipLinesBuildTheirChips) {
    auto m = build(
        "ram 0000-0FFF\npia6821 D010-D013 name=terminal\nvia6522 8000-80FF name=v\nacia6551 9000-9003\n");
    ASSERT_TRUE(m);
    EXPECT_TRUE(dynamic_cast<Pia6821*>(m->find_device("terminal")));
    EXPECT_TRUE(dynamic_cast<Via6522*>(m->find_device("v")));
    EXPECT_TRUE(m->first_device<Acia6551>());
    m->write(0x8013, 0x5A);  // the VIA mirrored over its range: DDRA at 8003 and 8013
    EXPECT_EQ(m->peek(0x8003), 0x5A);
    m->write(0xD011, 0x04);
    EXPECT_EQ(m->peek(0xD011), 0x04);
}

TEST_F(ConsoleTest, PlainChipLinesTakeNoOptionsOfTheirOwn) {
    struct Case {
        const char* line;
        std::string message;
    };
    const Case cases[] = {
        {"via6522 8000-800F key=1", "m.machine:1: unknown option 'key'"},
        {"pia6821 8000-8003 memsize=4", "m.machine:1: memsize: only the sound card takes a memory size"},
        {"acia6551 8000-8003 com1=x", "m.machine:1: com1: only the serial card has COM ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // parse() is called directly because these rows must be refused, which build() would
        // report as a test failure.
        error.clear();
        EXPECT_FALSE(Machine::parse(c.line, "m.machine", options, error));
        EXPECT_EQ(error, c.message);
    }
}

TEST_F(ConsoleTest, TerminalChoiceAndRefusals) {
    struct Case {
        const char* text;
        std::string error;
    };
    const Case cases[] = {
        {"ram 0000-0FFF\npia6821 D010-D013 name=terminal\n", ""},
        {"ram 0000-0FFF\nacia6551 9000-9003 name=terminal\n", ""},
        {"ram 0000-0FFF\nvia6522 9000-900F name=terminal\n", "'terminal' must be a pia6821 or an acia6551"},
        {"ram 0000-0FFF name=terminal\n", "'terminal' must be a pia6821 or an acia6551"},
        {"ram 0000-0FFF\nacia6551 9000-9003 name=modem\n", NOTHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = build(c.text);
        ASSERT_TRUE(m);
        auto console = console_of(*m);
        // A machine with an unsuitable terminal still builds. The refusal comes from creating the
        // console, which returns null exactly when a message is expected.
        EXPECT_EQ(console == nullptr, !c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(ConsoleTest, Apple1TerminalTypesAndPrints) {
    auto m = build("ram 0000-0FFF\npia6821 D010-D013 name=terminal\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    m->write(0xD011, 0x04);
    // On a 6821, control bit 2 chooses between the direction and the data register. 0x7F therefore
    // reaches port B's direction register while that bit is still clear, making bits 0 to 6
    // outputs; the next write selects the data register. Swapping the two would send 0x7F out as
    // data.
    m->write(0xD012, 0x7F);
    m->write(0xD013, 0x04);
    EXPECT_TRUE(console->put_char('a'));
    EXPECT_FALSE(console->put_char('b')) << "the first key is unread";
    // The key arrives in upper case with bit 7 set: 'A' is 0x41, plus 0x80. Reading it frees the
    // slot for the next key.
    EXPECT_EQ(m->read(0xD010), 0xC1);
    EXPECT_TRUE(console->put_char('b'));
    u8 out = 0;
    EXPECT_FALSE(console->take_char(out));
    // 0xC8 is 'H', 0x48, with bit 7 set; the console hands the character on without that bit.
    m->write(0xD012, 0xC8);
    ASSERT_TRUE(console->take_char(out));
    EXPECT_EQ(out, 'H');
    std::vector<std::string> lines{"kept"};
    EXPECT_FALSE(console->screen_lines(lines));
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

TEST_F(ConsoleTest, SerialTerminalNeedsDataTerminalReady) {
    auto m = build("ram 0000-0FFF\nacia6551 9000-9003 name=terminal\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->put_char('x')) << "DTR off: accepted and dropped";
    // 0x10 is transmitter empty alone. Receive full, 0x08, is clear, so the key did not arrive.
    EXPECT_EQ(m->peek(0x9001), 0x10);

    // Bit 0 of the command register turns data terminal ready on.
    m->write(0x9002, 0x09);
    EXPECT_TRUE(console->put_char('\n'));
    EXPECT_FALSE(console->put_char('y')) << "the receive register is full";
    EXPECT_EQ(m->read(0x9000), 0x0D) << "a newline goes down the line as a carriage return";
    EXPECT_TRUE(console->put_char('y'));

    for (u8 b : {u8{'O'}, u8{'K'}, u8{'\r'}}) m->write(0x9000, b);
    std::string got;
    u8 out;
    while (console->take_char(out)) got.push_back(static_cast<char>(out));
    EXPECT_EQ(got, "OK\r");
}

TEST_F(ConsoleTest, DroppingTheConsoleUnhooksTheLine) {
    auto m = build("ram 0000-0FFF\nacia6551 9000-9003 name=terminal\n");
    m->write(0x9002, 0x09);
    console_of(*m).reset();
    m->write(0x9000, 'Z');  // must not reach the freed queue
    EXPECT_EQ(m->peek(0x9001) & 0x08, 0);
}

TEST_F(ConsoleTest, BuiltinApple1DescriptionBuildsWithAReplacementRom) {
    test::TempFolder folder;
    // 0x8000 bytes of 0xEA cover the upper half of the address space, so a peek shows which
    // addresses the ROM serves and where something else answers.
    options.replacement_rom = folder.write("basic.rom", std::string(0x8000, '\xEA'));
    error.clear();
    auto m = Machine::parse(apple1::builtin_description(), "apple1.machine", options, error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->processor_type(), "nmos6502");
    EXPECT_EQ(m->cpu_hz(), 1'022'727u);
    EXPECT_EQ(m->peek(0x8000), 0xEA);
    EXPECT_EQ(m->peek(0xD011), 0x00) << "the PIA wins over the ROM";
    EXPECT_EQ(m->peek(0xD014), 0xEA);
    EXPECT_EQ(m->peek(0x7FFF), 0x00);
    auto console = console_of(*m);
    ASSERT_TRUE(console) << error;
    // Typed before the data register is selected; the key must still be waiting afterwards. 0xB1
    // is '1', 0x31, plus bit 7.
    EXPECT_TRUE(console->put_char('1'));
    m->write(0xD011, 0x04);
    EXPECT_EQ(m->read(0xD010), 0xB1);
}

}  // namespace
}  // namespace qze::emu
