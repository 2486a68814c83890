// Keys typed while a listing runs, on both kits as the application opens
// them: none that finds room is lost or comes twice, an NMI that breaks into
// the keys kept or a card's read leaves them whole, a stop key acts at once
// however many wait before it, and Ctrl-S and Ctrl-Q pause and resume every
// listing.
// Driven only through the qze_ interface: the serial line, the USB
// keyboard and the front panel's breakpoint.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "system/qze.h"
#include "tests/support/disk_fixtures.h"
#include "tests/support/fat_image.h"
#include "tests/support/kit_test.h"

namespace {

constexpr uint64_t CPU_HZ = 8'181'818;
constexpr uint64_t MS = CPU_HZ / 1000;
constexpr uint32_t KEY_LEFT_CONTROL = 224, KEY_LEFT_SHIFT = 225;
constexpr char CTRL_C = 0x03, CTRL_Q = 0x11, CTRL_S = 0x13, ESC = 0x1B;
const std::string CARD = std::string(QZE_BUILD_DIR) + "/machines/0.12/qzdos-0.1.img";

struct Kit {
    const char* name;
    const char* description;  // under the build's machines/
    const char* labels;
    uint32_t switches;      // the monitor, quietly
    const char* ram;        // RAM a test may deposit at, as the monitor writes it
    int address_digits;     // in the monitor's answers
    const char* program;    // the key reader below, deposited
    uint32_t keys_read;     // where it puts the keys it reads
    int room;               // keys the firmware keeps while a listing runs
};

// A program that asks STOPKEY for a stop key 256 times, a millisecond apart
// (a listing that shows nothing), then reads keys with GETKEY into RAM at
// `keys_read` up to and with a Return, and returns.
const Kit KITS[] = {
    {"Qz1", "1.0/backplane.machine", "1.0/bios.rom.lbl", 0x02, "300", 4,
     // ldy #0 / jsr STOPKEY / lda #1 / jsr DELAY / dey / bne / ldy #0 /
     // jsr GETKEY / sta $0500,y / iny / cmp #$0D / bne / rts
     "300: A0 00 20 27 C8 A9 01 20 24 C8 88 D0 F5 A0 00 20 09 C8 99 00 05 C8 C9 0D D0 F5 60", 0x0500, 160},
    {"Qz2", "0.12/qz-2.machine", "0.12/qz-2.lbl", 0x03, "5000", 6,
     // ldy #256 / jsl FW_STOPKEY / lda #1 / jsl FW_DELAY / dey / bne /
     // ldy #0 / jsl FW_GETKEY / sta $2000,y / iny / cmp #$0D / bne / rtl
     "5000: A0 00 01 22 60 00 FF A9 01 22 30 00 FF 88 D0 F3 A0 00 00 22 08 00 FF 99 00 20 C8 C9 0D D0 F4 6B",
     0x2000, 255},
};

void PrintTo(const Kit& kit, std::ostream* os) { *os << kit.name; }

class TypeAhead : public qze::test::KitTest, public testing::WithParamInterface<Kit> {
protected:
    TypeAhead() : KitTest(CPU_HZ) {}
    void SetUp() override {
        const std::string kit = std::string(QZE_BUILD_DIR) + "/machines/";
        open(kit + GetParam().description, kit + GetParam().labels);
        power_on(GetParam().switches);
        run_until("\n*");
    }

    // Presses or lets go of the USB keys that type `c`; letters come in the
    // case Caps Lock gives them. The card latches a key as it goes down.
    void usb_key(char c, bool down) {
        bool shift = false, ctrl = false;
        uint32_t usage = 0;
        if (c >= 'a' && c <= 'z') {
            usage = 4 + (c - 'a');
        } else if (c >= 'A' && c <= 'Z') {
            usage = 4 + (c - 'A');
        } else if (c >= '1' && c <= '9') {
            usage = 30 + (c - '1');
        } else if (c == '\r' || c == '0' || c == ' ' || c == '.' || c == ':' || c == '\x1b') {
            usage = c == '\r' ? 40 : c == '0' ? 39 : c == ' ' ? 44 : c == '.' ? 55 : c == ':' ? 51 : 41;
            shift = c == ':';
        } else if (c >= 1 && c <= 26) {
            usage = 4 + (c - 1);
            ctrl = true;
        }
        ASSERT_NE(usage, 0u) << "no key types " << int(c);
        if (down) {
            if (shift) qze_usb_key(h, KEY_LEFT_SHIFT, true);
            if (ctrl) qze_usb_key(h, KEY_LEFT_CONTROL, true);
            qze_usb_key(h, usage, true);
        } else {
            qze_usb_key(h, usage, false);
            if (ctrl) qze_usb_key(h, KEY_LEFT_CONTROL, false);
            if (shift) qze_usb_key(h, KEY_LEFT_SHIFT, false);
        }
    }

    // Types on the USB keyboard, a key every `gap` cycles, the machine
    // running meanwhile through `go` (cycles).
    template <typename Go>
    void usb_type(const std::string& text, uint64_t gap, Go go) {
        for (char c : text) {
            usb_key(c, true);
            go(MS);  // the card reads the modifiers as the key goes down
            usb_key(c, false);
            go(gap - MS);
        }
    }
    void usb_type(const std::string& text, uint64_t gap) {
        usb_type(text, gap, [this](uint64_t cycles) { run(cycles); });
    }

    // "0300: " or "005000: ": the head of the monitor's row for this address.
    std::string head(uint32_t address) { return hex(address, GetParam().address_digits) + ": "; }
    uint32_t ram() { return static_cast<uint32_t>(std::stoul(GetParam().ram, nullptr, 16)); }
    std::string command(const std::string& line) { return KitTest::command(line, "\n*"); }
    // The monitor's row for these bytes from this address.
    std::string row(uint32_t address, const std::vector<int>& bytes) {
        std::string text = hex(address, GetParam().address_digits) + ":";
        for (int b : bytes) {
            text += ' ';
            text += hex(static_cast<uint32_t>(b), 2);
        }
        return text + "\r\n";
    }
    static std::string upper(std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
    static std::string lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    static std::string hex(uint32_t value, int digits = 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*X", digits, value);
        return text;
    }
    bool wide() { return GetParam().address_digits == 6; }
    uint8_t peek(uint32_t address) {
        return wide() ? qze_peek_long(h, address) : qze_peek(h, static_cast<uint16_t>(address));
    }
};

INSTANTIATE_TEST_SUITE_P(Kits, TypeAhead, testing::ValuesIn(KITS),
                         [](const testing::TestParamInfo<Kit>& info) { return info.param.name; });

TEST_P(TypeAhead, KeysTypedKeyByKeyDuringAListingAllArriveInOrder) {
    const std::string at = GetParam().ram;
    const std::string line = at + ":" + qze::test::byte_run(0, 51);
    struct Case {
        const char* what;
        std::string keys;  // typed on the USB keyboard while the listing runs
        uint64_t gap;      // cycles from one key to the next
        std::string check;  // a range shown afterwards
        std::string answer;
    };
    const Case cases[] = {
        {"a deposit and a range, as a person types",
         at + ": a9 42 8d 10 03 60 01 02 03 04 05 06\r" + at + "." + hex(ram() + 11) + "\r", 100 * MS,
         hex(ram()) + "." + hex(ram() + 11), row(ram(), {0xA9, 0x42, 0x8D, 0x10, 0x03, 0x60, 1, 2, 3, 4, 5, 6})},
        {"a whole line and its Return, quickly", line + std::string(159 - line.size(), ' ') + "\r", 20 * MS,
         hex(ram() + 0x30) + "." + hex(ram() + 0x32), row(ram() + 0x30, {0x30, 0x31, 0x32})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t from = out.size();
        qze_type_text(h, "0.7FFF\r", 7);
        run_until(head(0x0010), from);
        usb_type(c.keys, c.gap);
        EXPECT_EQ(out.find(head(0x7FF0), from), std::string::npos) << "typed while the listing ran";
        run_until(head(0x7FF0), from, 30);
        size_t end = out.find(head(0x7FF0), from);
        std::string echo = "\r\n*";  // every key typed, in order, after the listing
        for (char k : c.keys) {
            if (k == '\r')
                echo += "\r\n";
            else {
                if (echo.back() == '\n') echo.push_back('*');
                echo.push_back(k);
            }
        }
        run(CPU_HZ / 2);
        EXPECT_TRUE(qze::test::in_order(upper(out), end, {upper(echo)})) << "every key, once, in order";
        EXPECT_EQ(command(c.check), c.answer);
    }
}

TEST_P(TypeAhead, StopKeysActAtOnceWithTheTypeAheadFull) {
    // As many keys as the firmware keeps during a listing, more, then a key
    // that stops or pauses it: that key acts within a few lines (the USB
    // card takes Ctrl and the key 8 ms apart), not at the listing's end,
    // and the keys kept come after it, in order.
    std::string kept;
    for (int i = 0; i < GetParam().room / 5; ++i) kept += "C806\r";
    ASSERT_EQ(kept.size(), static_cast<size_t>(GetParam().room));
    const std::string more(20, ' ');
    struct Case {
        const char* what;
        bool usb;  // typed on the keyboard, not the terminal
        char key;
    };
    const Case cases[] = {
        {"Escape on the terminal", false, ESC},
        {"Escape on the keyboard", true, ESC},
        {"Ctrl-C on the keyboard", true, CTRL_C},
        {"Ctrl-S on the terminal", false, CTRL_S},
        {"Ctrl-S on the keyboard", true, CTRL_S},
    };
    auto rows = [&](size_t from, size_t to) {
        size_t n = 0;
        for (size_t at = out.find("\r\n", from); at < to; at = out.find("\r\n", at + 2)) ++n;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t from = out.size();
        qze_type_text(h, "0.7FFF\r", 7);
        run_until(head(0x0010), from);
        const size_t listing = out.size();
        if (c.usb) {
            usb_type(kept + more, 20 * MS);  // the card takes a key and its release 8 ms apart
        } else {
            qze_type_text(h, (kept + more).data(), kept.size() + more.size());
            run(CPU_HZ / 20);  // all of it in, or waiting at the UART
        }
        const size_t typed = out.size();
        if (c.usb)
            usb_type(std::string(1, c.key), 20 * MS);
        else
            qze_type_text(h, &c.key, 1);
        if (c.key == CTRL_S) {
            run(CPU_HZ / 20);
            const size_t paused = out.size();
            EXPECT_LE(rows(typed, paused), 4u) << "paused at once";
            run(CPU_HZ / 5);
            EXPECT_EQ(out.size(), paused) << "and stays so";
            qze_type_text(h, "\x1b", 1);
        }
        run_until("\n*", listing, 1);
        const size_t prompt = out.find("\n*", listing);
        ASSERT_NE(prompt, std::string::npos);
        EXPECT_LE(rows(typed, prompt), 4u) << "stopped at once";
        EXPECT_EQ(out.find(head(0x7FF0), from), std::string::npos);
        run(CPU_HZ / 2);
        EXPECT_TRUE(qze::test::in_order(upper(out), prompt, std::vector<std::string>(kept.size() / 5, "*C806\r\n")))
            << "the keys kept, in order: " << out.substr(prompt);
        qze_type_text(h, "\x1b", 1);  // gives up whatever line the rest made
        run(CPU_HZ / 10);
    }
}

TEST_P(TypeAhead, KeysKeptSurviveAnNmiAtEachInstructionOfTheirRoutines) {
    // The keys typed, on the terminal or the USB keyboard, go to the
    // program, or to the monitor an NMI enters: each to one of them, in
    // order, whatever instruction of the routines that read, keep and take
    // them the NMI breaks into. The first key is waiting in its card as the
    // NMI is armed, so the NMI finds the read of a card's key under way. The
    // QZ-2's G takes the program on, which then rests in GETKEY; the QZ-1's
    // monitor never goes back, and the key the program held when it stopped
    // is the program's.
    const std::string typed = std::string("ghij") + CTRL_S + "klmn" + CTRL_Q + "opqrstuvwxyz";
    std::string keys;  // those that are kept: Ctrl-S and Ctrl-Q are not
    for (char k : typed)
        if (k >= 'a') keys.push_back(k);
    ASSERT_EQ(command(GetParam().program), "");
    const std::string run_it = GetParam().ram + std::string("R\r");

    // Every instruction from the first routine of the keys kept up to the
    // line editor, but the one the break handlers themselves call, and the
    // terminal's read up to its first return.
    std::vector<uint32_t> addresses;
    auto add = [&](uint32_t from, uint32_t to) {  // to 0: up to the first return
        for (uint32_t at = from; !to || at < to;) {
            char text[64];
            int length = wide() ? qze_disassemble_long(h, at, true, false, text, sizeof text)
                                : qze_disassemble(h, static_cast<uint16_t>(at), text, sizeof text);
            ASSERT_GT(length, 0);
            addresses.push_back(at);
            at += static_cast<uint32_t>(length);
            if (!to && std::string(text).starts_with("rts")) return;
        }
    };
    add(label("check_key"), label("restart_key_change"));
    add(label("stop_key"), label("get_key"));
    add(label("serial_check"), 0);
    ASSERT_GT(addresses.size(), 45u);

    for (bool usb : {false, true}) {
        int breaks = 0;
        for (uint32_t at : addresses) {
            SCOPED_TRACE(testing::Message() << (usb ? "USB" : "serial") << ", NMI at the instruction at " << std::hex
                                            << at);
            std::string clear = hex(GetParam().keys_read) + ":";
            for (int i = 0; i < 40; ++i) clear += " 0";
            ASSERT_EQ(command(clear), "");
            size_t from = out.size();
            qze_type_text(h, run_it.data(), run_it.size());
            run_until("R\r\n", from);  // the program runs: the monitor's keys are taken
            if (usb)
                usb_key(typed[0], true);
            else
                qze_type_text(h, typed.data(), 1);
            stop_before(wide() ? at : qze_physical_address(h, static_cast<uint16_t>(at)), true);
            qze_write_console_reg(h, 12, 2);  // no hit yet
            bool hit = false;
            auto watch = [&](uint64_t cycles) {  // runs until the NMI comes, and disarms it
                for (uint64_t done = 0; done < cycles; done += 500) {
                    run(500);
                    if (!hit && (qze_peek_console_reg(h, 12) & 2)) {
                        hit = true;
                        qze_write_console_reg(h, 11, 0);  // once only: the monitor uses these routines too
                    }
                }
            };
            if (usb) {
                watch(MS);
                usb_key(typed[0], false);
                watch(19 * MS);
                usb_type(typed.substr(1), 20 * MS, watch);
            } else {
                qze_type_text(h, typed.data() + 1, typed.size() - 1);
            }
            for (uint64_t cycles = 0; !hit && cycles < CPU_HZ / 2; cycles += 500) watch(500);
            qze_write_console_reg(h, 11, 0);
            std::string monitor;  // the keys the monitor took
            if (hit) {
                ++breaks;
                run_until("NMI at", from);
                run_until("\n*", out.find("NMI at", from));
                size_t prompt = out.find("\n*", out.find("NMI at", from));
                run(CPU_HZ / 10);
                qze_type_text(h, "\x1b", 1);  // gives the monitor's line up, leaving what it echoed
                run_until("\\\r\n*", prompt);
                ASSERT_NE(prompt, std::string::npos);
                monitor = lower(out.substr(prompt + 2, out.find("\\\r\n*", prompt) - prompt - 2));
                if (wide()) {
                    const size_t go = out.size();
                    qze_type_text(h, "G\r", 2);
                    run(CPU_HZ / 10);
                    for (int i = 0; i < 100 && !qze_is_waiting(h); ++i) run(10 * MS);
                    EXPECT_TRUE(qze_is_waiting(h)) << "the program rests in GETKEY again";
                    EXPECT_EQ(out.substr(go), "G\r\n") << "and waits there for its last key";
                }
            } else {
                run(CPU_HZ / 10);
            }
            size_t before = out.size();
            qze_type_text(h, "\r", 1);  // the program's last key, or an empty line
            run_until("*", before);
            std::string program;  // the keys the program took, in the case typed
            for (uint32_t i = 0; i < 40 && std::isalpha(peek(GetParam().keys_read + i)); ++i)
                program.push_back(static_cast<char>(std::tolower(peek(GetParam().keys_read + i))));

            // Each key to one of them, in order; on the QZ-1 one may have gone
            // with the program.
            size_t p = 0, m = 0;
            int missing = 0;
            for (char k : keys) {
                if (p < program.size() && program[p] == k)
                    ++p;
                else if (m < monitor.size() && monitor[m] == k)
                    ++m;
                else
                    ++missing;
            }
            EXPECT_EQ(p, program.size()) << "program: " << program << ", monitor: " << monitor;
            EXPECT_EQ(m, monitor.size()) << "program: " << program << ", monitor: " << monitor;
            EXPECT_LE(missing, hit && !wide() ? 1 : 0) << "program: " << program << ", monitor: " << monitor;
            EXPECT_EQ(peek(label("keys_in")), peek(label("keys_out"))) << "none left kept";
            if (wide()) {
                EXPECT_EQ(peek(label("keys_in") + 1), peek(label("keys_out") + 1));
            }
        }
        EXPECT_GT(breaks, 30) << "the NMI came in most of them";
    }
}

TEST_P(TypeAhead, CtrlSPausesAListingAndCtrlQOrAnotherKeyGoesOn) {
    struct Case {
        const char* what;
        bool qzdos;                     // QZDOS's command, not the monitor's
        std::string command;
        std::vector<std::string> rows;  // the listing, in order, up to its prompt
        bool usb;                       // Ctrl-S and the key that goes on from the keyboard
        char resume;
    };
    std::vector<std::string> range;
    for (uint32_t at = 0; at < 0x400; at += 16) range.push_back(head(at));
    range.push_back("\n*");
    std::vector<Case> cases = {
        {"a range, keys from the terminal", false, "0.3FF", range, false, CTRL_Q},
        {"a range, keys from the keyboard, another key going on", false, "0.3FF", range, true, 'x'},
        {"a range, stopped while paused", false, "0.3FF", range, false, CTRL_C},
    };
    if (wide()) {
        const char* card_ends = "monitor at any time; G there goes on.\r\n\r\nSD> ";
        cases.push_back({"TYPE", true, "TYPE README.TXT", {"QZDOS 0.1 for the QZ-2\r\n", card_ends}, false, CTRL_Q});
        cases.push_back({"TYPE, another key going on", true, "TYPE README.TXT",
                         {"QZDOS 0.1 for the QZ-2\r\n", card_ends}, true, 'x'});
        const std::vector<std::string> dir = {"QZDOS.SYS ", "HELLO.PRG ", "README.TXT ", "3 entries\r\n\r\nSD> "};
        cases.push_back({"DIR", true, "DIR", dir, false, CTRL_Q});
        cases.push_back({"DIR, stopped while paused", true, "DIR", dir, false, ESC});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.qzdos && out.find("SD> ") == std::string::npos) {
            power_on(0x02);
            const std::vector<uint8_t> card = qze::emu::test::read_bytes(CARD);
            ASSERT_TRUE(qze_insert_sd(h, card.data(), card.size(), "card.img")) << qze_error(h);
            run_until("SD> ");
        }
        const std::string prompt = c.qzdos ? "SD> " : "\n*";
        size_t from = out.size();
        if (c.usb) {
            qze_type_text(h, (c.command + "\r").data(), c.command.size() + 1);
            run_until(c.rows.front(), from);
            usb_type(std::string(1, CTRL_S), 20 * MS);
        } else {
            qze_type_text(h, (c.command + "\r" + CTRL_S).data(), c.command.size() + 2);
        }
        run(CPU_HZ / 10);  // what was under way goes out
        const size_t paused = out.size();
        EXPECT_EQ(out.find(c.rows.back(), from), std::string::npos) << "paused before its end";
        std::vector<uint32_t> pcs;
        for (int i = 0; i < 10; ++i) {
            run(CPU_HZ / 10);
            pcs.push_back(wide() ? qze_get_regs816(h).pc : static_cast<uint32_t>(qze_get_regs(h) & 0xFFFF));
        }
        EXPECT_EQ(out.size(), paused) << "nothing more for a second: " << out.substr(paused);
        const uint32_t doze = label("doze");
        for (uint32_t pc : pcs) EXPECT_TRUE(pc > doze && pc < doze + 96) << std::hex << pc << ": resting in WAI";

        if (c.usb)
            usb_type(std::string(1, c.resume), 20 * MS);
        else
            qze_type_text(h, &c.resume, 1);
        if (c.resume == ESC || c.resume == CTRL_C) {
            run_until(c.qzdos ? "SD> " : "*", paused);
            EXPECT_EQ(out.find(c.rows[c.rows.size() - 2], from), std::string::npos) << "stopped";
            continue;
        }
        run_until(c.rows.back(), from);
        EXPECT_TRUE(qze::test::in_order(out, from, c.rows)) << "the listing ends whole";
        run(CPU_HZ / 10);
        const std::string rest = out.substr(out.rfind(prompt) + prompt.size());
        EXPECT_EQ(upper(rest), c.resume == CTRL_Q ? "" : upper(std::string(1, c.resume)))
            << "Ctrl-Q goes, another key waits";
        if (!rest.empty()) {
            qze_type_text(h, "\x1b", 1);  // gives that line up
            run_until(prompt, out.size());
        }
    }
}

class TypeAheadQzdos : public TypeAhead {};
INSTANTIATE_TEST_SUITE_P(Kits, TypeAheadQzdos, testing::Values(KITS[1]),
                         [](const testing::TestParamInfo<Kit>& info) { return info.param.name; });

TEST_P(TypeAheadQzdos, KeysTypedDuringALongLineOfTypeAllArrive) {
    // One line of 40,000 characters: TYPE looks for keys within it too, so
    // the USB card never gives a key up unread.
    qze::emu::test::FatImage image(qze::emu::test::FatLayout{});
    image.add_file(qze::emu::test::FatImage::ROOT, "QZDOS   SYS", u"",
                   qze::emu::test::read_bytes(std::string(QZE_ASM_DIR) + "/machines/0.12/card/qzdos/QZDOS.SYS"));
    std::vector<uint8_t> text(40'000, '.');
    text.push_back('\n');
    image.add_file(qze::emu::test::FatImage::ROOT, "LONG    TXT", u"", text);
    power_on(0x02);
    ASSERT_TRUE(qze_insert_sd(h, image.bytes.data(), image.bytes.size(), "card.img")) << qze_error(h);
    run_until("SD> ");
    size_t from = out.size();
    qze_type_text(h, "TYPE LONG.TXT\r", 14);
    run_until("....", from);
    usb_type("ver\rmem\r", 100 * MS);
    EXPECT_EQ(out.find("SD> ", from), std::string::npos) << "typed while the line was shown";
    run_until("\r\nRAM ", from, 10);
    EXPECT_TRUE(qze::test::in_order(upper(out), from, {".\r\n\r\nSD> VER\r\nQZDOS 0.1 (FIRMWARE 0.12)\r\n\r\nSD> MEM\r\nRAM "}))
        << out.substr(out.rfind('.'));
}

}  // namespace
