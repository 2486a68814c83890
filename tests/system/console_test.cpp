/*
 * Drives the host side of a machine's terminal without a real terminal: typed bytes go in through
 * put_char, and output comes back through take_char or, for a panel, screen_lines. Each test
 * builds a machine from text, lets MachineConsole::create choose the device to talk through, and
 * then plays the running program by writing the chip registers itself. ConsoleTest holds the
 * options, the last error and the registry choice that its helpers share. PeripheralConsoleTest
 * swaps in device types with fixed wiring. The machine is declared before its console throughout,
 * so the console goes first when a test ends.
 */
#include "system/console.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/machine.h"
#include "devices/Acia6551.h"
#include "devices/Apple1.h"
#include "devices/Pia6821.h"
#include "devices/Ps2Keyboard.h"
#include "devices/SerialCard.h"
#include "devices/Via6522.h"
#include "devices/ViaLcd.h"
#include "system/builtin_devices.h"
#include "tests/support/temp_folder.h"

namespace qze::emu {
namespace {

const std::string NOTHING =
    "m.machine: the machine has no 'terminal' (pia6821 or acia6551), no serial card and no 'lcd' (hd44780) to talk "
    "through";

class ConsoleTest : public ::testing::Test {
protected:
    // The log stream is shared by the whole process, so TearDown has to put it back for the tests
    // that follow.
    void SetUp() override { log_set_stream(nullptr); }
    void TearDown() override { log_set_stream(stderr); }

    // A failed parse is recorded but the null machine is still returned, so a caller should assert
    // on it before use.
    std::unique_ptr<Machine> build(const std::string& text) {
        error.clear();
        auto m = registry_ ? Machine::parse(text, "m.machine", options, error, *registry_)
                           : Machine::parse(text, "m.machine", options, error, builtin_registry());
        EXPECT_TRUE(m) << error;
        return m;
    }
    std::unique_ptr<Console> console_of(Machine& m) {
        // Cleared first, so that an empty error after the call means success and no earlier
        // message is left behind.
        error.clear();
        return MachineConsole::create(m, "m.machine", error);
    }
    struct Choice {
        const char* text;
        std::string error;
    };
    // Each description opens with a console, or fails with its error.
    void expect_choices(std::initializer_list<Choice> cases) {
        for (const Choice& c : cases) {
            SCOPED_TRACE(c.text);
            auto m = build(c.text);
            ASSERT_TRUE(m);
            auto console = console_of(*m);
            // A null console and a non-empty error have to go together.
            EXPECT_EQ(console == nullptr, !c.error.empty());
            EXPECT_EQ(error, c.error);
        }
    }

    BuildOptions options;
    std::string error;
    // Machines are built against the process's registry unless a test sets its own.
    const DeviceRegistry* registry_ = nullptr;
};

TEST_F(ConsoleTest, PlainChipLinesBuildTheirChips) {
    auto m = build(
        "ram 0000-0FFF\npia6821 D010-D013 name=terminal\nvia6522 8000-80FF name=v\nacia6551 9000-9003\n");
    ASSERT_TRUE(m);
    EXPECT_TRUE(dynamic_cast<Pia6821*>(m->find_device("terminal")));
    EXPECT_TRUE(dynamic_cast<Via6522*>(m->find_device("v")));
    EXPECT_TRUE(m->first_device<Acia6551>());
    // The chip has 16 registers, so offset 0x13 lands on register 3 again.
    m->write(0x8013, 0x5A);  // the VIA mirrored over its range: DDRA at 8003 and 8013
    EXPECT_EQ(m->peek(0x8003), 0x5A);
    // Sets bit 2 of the PIA's control register A; the value is read back to show that the register
    // itself was reached.
    m->write(0xD011, 0x04);
    EXPECT_EQ(m->peek(0xD011), 0x04);
}

TEST_F(ConsoleTest, PlainChipLinesTakeNoOptionsOfTheirOwn) {
    // A key that another type owns gets that type's hint, while a key without one gets the list of
    // options this line takes.
    struct Case {
        const char* line;
        std::string message;
    };
    const Case cases[] = {
        {"via6522 8000-800F key=1", "m.machine:1: unknown option 'key' (via6522 takes irq, drq, wait=, space=, name= or module=)"},
        {"pia6821 8000-8003 memsize=4", "m.machine:1: memsize: only the sound card takes a memory size"},
        {"acia6551 8000-8003 com1=x", "m.machine:1: com1: only the serial card has COM ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Parses directly, as the build helper would count the expected refusal as a failure.
        error.clear();
        EXPECT_FALSE(Machine::parse(c.line, "m.machine", options, error, builtin_registry()));
        EXPECT_EQ(error, c.message);
    }
}

TEST_F(ConsoleTest, TerminalChoiceAndRefusals) {
    // A device called terminal that is of the wrong type is an error on its own line, with comment
    // and blank lines counted. A suitable chip under another name is passed over, and the machine
    // then counts as having no terminal.
    expect_choices({
        {"ram 0000-0FFF\npia6821 D010-D013 name=terminal\n", ""},
        {"ram 0000-0FFF\nacia6551 9000-9003 name=terminal\n", ""},
        {"ram 0000-0FFF\nvia6522 9000-900F name=terminal\n", "m.machine:2: 'terminal' must be a pia6821 or an acia6551"},
        {"# no terminal yet\n\nram 0000-0FFF name=terminal\n",
         "m.machine:3: 'terminal' must be a pia6821 or an acia6551"},
        {"ram 0000-0FFF\nacia6551 9000-9003 name=modem\n", NOTHING},
    });
}

TEST_F(ConsoleTest, Apple1TerminalTypesAndPrints) {
    auto m = build("ram 0000-0FFF\npia6821 D010-D013 name=terminal\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    // Control bit 2 chooses between a port's direction and data registers. D012 is written while
    // that bit is still clear on port B, so 0x7F sets directions; after the write to D013 the same
    // address is the display data.
    m->write(0xD011, 0x04);
    m->write(0xD012, 0x7F);
    m->write(0xD013, 0x04);
    EXPECT_TRUE(console->put_char('a'));
    EXPECT_FALSE(console->put_char('b')) << "the first key is unread";
    // The key arrives in upper case with bit 7 set: 'A' is 0x41, so 0xC1. Reading it also frees
    // the port for the next key.
    EXPECT_EQ(m->read(0xD010), 0xC1);
    EXPECT_TRUE(console->put_char('b'));
    u8 out = 0;
    EXPECT_FALSE(console->take_char(out));
    EXPECT_TRUE(console->idle());
    // 0xC8 is 'H' (0x48) with bit 7 set; the console strips that bit.
    m->write(0xD012, 0xC8);
    EXPECT_FALSE(console->idle()) << "the display byte waits for the pump";
    ASSERT_TRUE(console->take_char(out));
    EXPECT_EQ(out, 'H');
    EXPECT_TRUE(console->idle());
    std::vector<std::string> lines{"kept"};
    // A port terminal has no screen to show, so the call says no and leaves the caller's lines
    // alone.
    EXPECT_FALSE(console->screen_lines(lines));
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

TEST_F(ConsoleTest, SerialTerminalNeedsDataTerminalReady) {
    auto m = build("ram 0000-0FFF\nacia6551 9000-9003 name=terminal\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->put_char('x')) << "DTR off: accepted and dropped";
    // Only the transmitter-empty bit is set; the receiver-full bit, 0x08, shows that the dropped
    // byte never arrived.
    EXPECT_EQ(m->peek(0x9001), 0x10);

    // Bit 0 of the command register switches data terminal ready on, and from here typed bytes are
    // delivered.
    m->write(0x9002, 0x09);
    EXPECT_TRUE(console->put_char('\n'));
    EXPECT_FALSE(console->put_char('y')) << "the receive register is full";
    EXPECT_EQ(m->read(0x9000), 0x0D) << "a newline goes down the line as a carriage return";
    EXPECT_TRUE(console->put_char('y'));

    EXPECT_TRUE(console->idle());
    // Three writes in a row, with no wait between them, must all be kept and come out in order.
    // Carriage returns are not translated in this direction.
    for (u8 b : {u8{'O'}, u8{'K'}, u8{'\r'}}) m->write(0x9000, b);
    EXPECT_FALSE(console->idle()) << "what the line sent waits for the pump";
    std::string got;
    u8 out;
    while (console->take_char(out)) got.push_back(static_cast<char>(out));
    EXPECT_EQ(got, "OK\r");
    EXPECT_TRUE(console->idle());
}

TEST_F(ConsoleTest, DroppingTheConsoleUnhooksTheLine) {
    auto m = build("ram 0000-0FFF\nacia6551 9000-9003 name=terminal\n");
    // With the terminal ready the chip really sends the byte below, so a leftover hook would be
    // called.
    m->write(0x9002, 0x09);
    console_of(*m).reset();
    m->write(0x9000, 'Z');  // must not reach the freed queue
    EXPECT_EQ(m->peek(0x9001) & 0x08, 0);
}

TEST_F(ConsoleTest, BuiltinApple1DescriptionBuildsWithAReplacementRom) {
    test::TempFolder folder;
    // 0x8000 bytes fill 8000-FFFF. One repeated value makes it plain below which addresses the ROM
    // answers and which the PIA has taken.
    options.replacement_rom = folder.write("basic.rom", std::string(0x8000, '\xEA'));
    error.clear();
    auto m = Machine::parse(apple1::builtin_description(), "apple1.machine", options, error, builtin_registry());
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->processor_type(), "nmos6502");
    // This is 14.31818 MHz divided by 14, with the fraction dropped.
    EXPECT_EQ(m->cpu_hz(), 1'022'727u);
    EXPECT_EQ(m->peek(0x8000), 0xEA);
    EXPECT_EQ(m->peek(0xD011), 0x00) << "the PIA wins over the ROM";
    // The PIA covers four bytes only, so the ROM is visible again right after it.
    EXPECT_EQ(m->peek(0xD014), 0xEA);
    EXPECT_EQ(m->peek(0x7FFF), 0x00);
    auto console = console_of(*m);
    ASSERT_TRUE(console) << error;
    // Typed before the program has set up port A: the key is held, and can be read once bit 2 of
    // D011 selects the data register.
    EXPECT_TRUE(console->put_char('1'));
    m->write(0xD011, 0x04);
    EXPECT_EQ(m->read(0xD010), 0xB1);
}

// Machines with a serial card, a panel and a keyboard, built against a
// registry whose serial, hd44780 and ps2kbd lines make them with fixed wiring:
// the panel's data on port B, RS, RW and E on PA0-2; the keyboard on port A.
class PeripheralConsoleTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // Starts from the full set of built-in types; the three adds below then replace entries
        // that have the same keyword, and the rest stay as they are.
        register_builtin_devices(registry);
        DeviceType serial;
        serial.keyword = "serial";
        serial.factory = [](BuildContext&, DeviceLine&, std::string&) {
            // Built has two places: the first for a device that answers at addresses, the second
            // for a peripheral that hangs on another chip's pins.
            return Built{std::make_unique<SerialCard>(), nullptr};
        };
        registry.add(serial);
        auto via_of = [](BuildContext& ctx, DeviceLine& line) {
            // Finds the chip by the name in via=. The factories dereference the result, so a
            // description must put the named via6522 line above the line that uses it.
            return dynamic_cast<Via6522*>(ctx.machine.find_device(line.options["via"]));
        };
        DeviceType lcd;
        lcd.keyword = "hd44780";
        lcd.form = DeviceType::KEYS;
        lcd.factory = [via_of](BuildContext& ctx, DeviceLine& line, std::string&) {
            using P = Via6522::Port;
            // The last two numbers are the panel's size, 8 columns by 2 rows.
            return Built{nullptr, std::make_unique<ViaLcd>(*via_of(ctx, line), ViaPins{P::B, 0, 8}, ViaPin{P::A, 0},
                                                           ViaPin{P::A, 1}, ViaPin{P::A, 2}, 8, 2)};
        };
        registry.add(lcd);
        DeviceType keyboard;
        keyboard.keyword = "ps2kbd";
        keyboard.form = DeviceType::KEYS;
        keyboard.factory = [via_of](BuildContext& ctx, DeviceLine& line, std::string&) {
            return Built{nullptr, std::make_unique<Ps2Keyboard>(*via_of(ctx, line), ViaPins{Via6522::Port::A, 0, 8})};
        };
        registry.add(keyboard);
        // Makes the inherited build helper use this registry, which lives as long as the fixture.
        registry_ = &registry;
    }

    // A program's panel writes: 8-bit bus, display on, then the text.
    static void panel_print(Machine& m, u16 via, const std::string& text) {
        m.write(via + Via6522::DDRA, 0x07);
        m.write(via + Via6522::DDRB, 0xFF);
        auto send = [&](u8 rs, u8 byte) {
            // The byte must be on port B before E, bit 2 of port A, goes high and then low, since
            // the panel takes it on the falling edge. Bit 1 stays low throughout, which means a
            // write.
            m.write(via + Via6522::ORB, byte);
            m.write(via + Via6522::ORA, rs | 0x04);
            m.write(via + Via6522::ORA, rs);
        };
        // Neither command clears the panel or moves its cursor, so a second call carries on where
        // the first one stopped.
        send(0, 0x38);
        send(0, 0x0C);
        for (char c : text) send(1, static_cast<u8>(c));
    }
    static std::string taken(Console& console) {
        std::string got;
        u8 out;
        while (console.take_char(out)) got.push_back(static_cast<char>(out));
        return got;
    }

    DeviceRegistry registry;
};

// What a front end names the terminal by: the description's own keyword.
TEST_F(ConsoleTest, SaysWhatItTalksThrough) {
    struct Case {
        const char* text;
        const char* device;
    };
    // The last case lists the panel before the serial chip and still expects the chip: a terminal
    // port goes ahead of a panel whatever the order of lines.
    const Case cases[] = {
        {"ram 0000-0FFF\npia6821 D010-D013 name=terminal\n", "pia6821"},
        {"ram 0000-0FFF\nacia6551 D010-D013 name=terminal\n", "acia6551"},
        {"ram 0000-0FFF\nserial 9000-907F\n", "serial"},
        {"ram 0000-0FFF\nvia6522 8000-800F name=v\nhd44780 via=v name=lcd data=PB0-7 rs=PA0 rw=PA1 e=PA2\n", "hd44780"},
        {"ram 0000-0FFF\nvia6522 8000-800F name=v\nhd44780 via=v name=lcd data=PB0-7 rs=PA0 rw=PA1 e=PA2\n"
         "acia6551 D010-D013 name=terminal\n",
         "acia6551"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = build(c.text);
        ASSERT_TRUE(m);
        auto console = console_of(*m);
        ASSERT_TRUE(console) << error;
        EXPECT_STREQ(console->device(), c.device);
    }
}

TEST_F(PeripheralConsoleTest, TerminalChoiceWithCardsAndPanels) {
    // A panel counts only under the name lcd, and a keyboard alone gives no output to show. A
    // wrong device called terminal is refused even though the serial card beside it could have
    // served.
    expect_choices({
        {"ram 0000-0FFF\nserial 9000-907F\n", ""},
        {"ram 0000-0FFF\nvia6522 8000-800F name=v\nhd44780 via=v name=lcd\n", ""},
        {"ram 0000-0FFF\nvia6522 8000-800F name=v\nhd44780 via=v name=panel\n", NOTHING},
        {"ram 0000-0FFF\nvia6522 8000-800F name=v\nps2kbd via=v name=keyboard\n", NOTHING},
        {"ram 0000-0FFF\nserial 9000-907F\nvia6522 8000-800F name=terminal\n",
         "m.machine:3: 'terminal' must be a pia6821 or an acia6551"},
    });
}

TEST_F(PeripheralConsoleTest, PiaTerminalWinsOverTheSerialCard) {
    auto m = build("ram 0000-0FFF\nserial 9000-907F\npia6821 D010-D013 name=terminal\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    // COM1 is made ready to receive, so the missing byte below means that the console chose the
    // PIA and not that the line refused it.
    m->write(0x9004, 0x03);  // COM1: DTR and RTS
    m->write(0xD011, 0x04);
    EXPECT_TRUE(console->put_char('k'));
    EXPECT_EQ(m->peek(0x9005) & 0x01, 0) << "nothing reached COM1";
    EXPECT_EQ(m->read(0xD010), 0x80 | 'K');
    m->write(0x9000, 'x');
    EXPECT_EQ(taken(*console), "");
}

TEST_F(PeripheralConsoleTest, SerialCardCom1IsTheTerminal) {
    auto m = build("ram 0000-0FFF\nserial 9000-907F\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    // Here the byte is refused, so the caller can offer it again, whereas the 6551 terminal with
    // its ready line off swallows it.
    EXPECT_FALSE(console->put_char('a')) << "COM1 refuses while RTS is clear; the console keeps the byte";
    m->write(0x9004, 0x03);
    EXPECT_TRUE(console->put_char('\n'));
    EXPECT_FALSE(console->put_char('b')) << "no FIFO: one byte waits";
    EXPECT_EQ(m->read(0x9000), '\r');
    // With this register at 0 the line would carry five-bit words, and 'o' (0x6F) would shrink to
    // 0x0F.
    m->write(0x9003, 0x03);  // eight-bit words
    for (u8 b : {u8{'o'}, u8{'k'}}) m->write(0x9000, b);
    m->write(0x9008, 'x');  // COM2 is not the terminal
    EXPECT_FALSE(console->idle());
    EXPECT_EQ(taken(*console), "ok");
    EXPECT_TRUE(console->idle());

    // 0x10 is the loopback bit; the two ready bits stay set, so loopback alone makes the
    // difference.
    m->write(0x9004, 0x13);  // loopback: the line is not ready
    EXPECT_TRUE(console->put_char('c')) << "accepted and dropped";
    m->write(0x9000, 'l');
    EXPECT_EQ(taken(*console), "") << "a looped-back byte never leaves";
}

TEST_F(PeripheralConsoleTest, PanelShowsItsLinesAfterEachChange) {
    auto m = build("ram 0000-0FFF\nvia6522 8000-800F name=v\nhd44780 via=v name=lcd\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->put_char('x')) << "typed bytes are accepted and dropped";
    u8 out;
    EXPECT_FALSE(console->take_char(out));
    std::vector<std::string> lines{"kept"};
    EXPECT_FALSE(console->screen_lines(lines)) << "nothing written yet";
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});

    panel_print(*m, 0x8000, "Hello");
    // A true result replaces the old contents of the vector with one string per row, padded with
    // spaces to the panel's width.
    ASSERT_TRUE(console->screen_lines(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Hello   ", "        "}));
    EXPECT_FALSE(console->screen_lines(lines)) << "unchanged since";
    panel_print(*m, 0x8000, "!");
    // The new character follows the earlier text, because nothing has moved the cursor in between.
    ASSERT_TRUE(console->screen_lines(lines));
    EXPECT_EQ(lines[0], "Hello!  ");
}

// Beside a terminal port the panel is not the terminal: its rows would wipe
// the port's text.
TEST_F(PeripheralConsoleTest, APanelBesideATerminalPortShowsNothing) {
    const char* ports[] = {"acia6551 9000-9003 name=terminal", "pia6821 9000-9003 name=terminal",
                           "serial 9000-907F"};
    for (const char* port : ports) {
        SCOPED_TRACE(port);
        auto m = build(std::string("ram 0000-0FFF\nvia6522 8000-800F name=v\nhd44780 via=v name=lcd\n") + port);
        auto console = console_of(*m);
        ASSERT_TRUE(console);
        // The panel really has new text at this point, so a false answer below comes from the
        // choice of terminal and not from an unchanged screen.
        panel_print(*m, 0x8000, "Hello");
        std::vector<std::string> lines{"kept"};
        EXPECT_FALSE(console->screen_lines(lines));
        EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    }
}

TEST_F(PeripheralConsoleTest, KeyboardAndSerialLineBothGetTypedBytes) {
    auto m = build(
        "ram 0000-0FFF\nserial 9000-907F\nvia6522 8000-800F name=v\nps2kbd via=v name=keyboard\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    auto* keyboard = dynamic_cast<Ps2Keyboard*>(m->find_peripheral("keyboard"));
    ASSERT_TRUE(keyboard);
    m->write(0x9004, 0x03);
    // Two typed bytes have to wait on the card at once, and without the FIFO the second would be
    // refused.
    m->write(0x9002, 0x01);  // FIFO on
    EXPECT_TRUE(console->put_char('a'));
    EXPECT_FALSE(keyboard->waiting()) << "the program does not listen to CA1: the keyboard stays out";

    // Bit 7 makes this write switch the named interrupt on; without it the write would switch it
    // off.
    m->write(0x8000 + Via6522::IER, 0x80 | Via6522::IRQ_CA1);
    EXPECT_TRUE(console->put_char('\n'));
    EXPECT_EQ(m->read(0x9000), 'a');
    EXPECT_EQ(m->read(0x9000), '\r') << "the serial line gets a carriage return";
    std::vector<u8> keys;
    // Reading port A takes the byte and clears the CA1 flag, and pump then presents the next one.
    // The limit of 8 leaves room for unwanted extra bytes to show up while still ending the loop.
    for (int i = 0; i < 8 && (m->peek(0x8000 + Via6522::IFR) & Via6522::IRQ_CA1); ++i) {
        keys.push_back(m->read(0x8000 + Via6522::ORA));
        console->pump();
    }
    // Enter is 0x5A when pressed and 0xF0 0x5A when released. The earlier 'a' is absent because it
    // was typed before CA1 was enabled.
    EXPECT_EQ(keys, (std::vector<u8>{0x5A, 0xF0, 0x5A})) << "the keyboard gets the newline's key";
}

TEST_F(PeripheralConsoleTest, KeyboardAloneQueuesUntilFull) {
    // The keyboard has a VIA of its own, since it needs the whole of port A and the panel already
    // uses three of those pins.
    auto m = build(
        "ram 0000-0FFF\nvia6522 8000-800F name=v\nhd44780 via=v name=lcd\n"
        "via6522 8100-810F name=w\nps2kbd via=w name=keyboard\n");
    auto console = console_of(*m);
    ASSERT_TRUE(console);
    auto* keyboard = dynamic_cast<Ps2Keyboard*>(m->find_peripheral("keyboard"));
    m->write(0x8100 + Via6522::IER, 0x80 | Via6522::IRQ_CA1);
    // Accepting it matters: a refusal would make the caller offer the same byte for ever.
    EXPECT_TRUE(console->put_char(0xE9)) << "a byte without a key is dropped";
    EXPECT_EQ(keyboard->queued(), 0u);
    EXPECT_TRUE(console->idle());
    int typed = 0;
    while (console->put_char('q')) ++typed;
    EXPECT_EQ(typed, 340) << "refused once the queue would pass 1,024 bytes";
    EXPECT_FALSE(console->idle()) << "keys wait on the keyboard";
    // 'q' is 0x15 when pressed, then 0xF0 0x15 when released, so the next byte expected is 0xF0.
    EXPECT_EQ(m->read(0x8100 + Via6522::ORA), 0x15);
    console->pump();
    EXPECT_EQ(m->peek(0x8100 + Via6522::ORA), 0xF0) << "the pump presents the next byte once the last was taken";
}

}  // namespace
}  // namespace qze::emu
