// Keys typed while a listing runs, on both kits as the application opens
// them: none is lost or comes twice, typed key by key or pasted behind
// listings; an NMI that breaks into the keys kept, the key held past a full
// type-ahead or a card's read leaves them whole, also when the QZ-2's
// monitor holds a key of its own before G goes back; a stop key right after a
// full type-ahead acts at once, one behind more keys waits its turn; and
// Ctrl-S and Ctrl-Q pause and resume every listing.
// Driven only through the qze_ interface: the serial line, the USB
// keyboard and the front panel's breakpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "system/qze.h"
#include "tests/support/built_card.h"
#include "tests/support/disk_fixtures.h"
#include "tests/support/fat_image.h"
#include "tests/support/kit_test.h"

namespace {

constexpr uint64_t CPU_HZ = 8'181'818;
constexpr uint64_t MS = CPU_HZ / 1000;
constexpr uint32_t KEY_LEFT_CONTROL = 224, KEY_LEFT_SHIFT = 225;
constexpr char CTRL_C = 0x03, CTRL_Q = 0x11, CTRL_S = 0x13, ESC = 0x1B;
const std::string CARD = qze::emu::test::built_card();

struct Kit {
    const char* name;
    const char* description;  // under the build's machines/
    const char* labels;
    uint32_t switches;      // the monitor, quietly
    const char* ram;        // RAM a test may deposit at, as the monitor writes it
    int address_digits;     // in the monitor's answers
    uint32_t keys_read;     // where the key reader below puts the keys it reads
    int room;               // keys the firmware keeps while a listing runs
    uint32_t com1_row;      // the rows of memory holding COM1's received byte
    uint32_t usb_row;       // and the USB card's strobe
};

const Kit KITS[] = {
    {"Qz1", "1.0/backplane.machine", "1.0/bios.rom.lbl", 0x02, "300", 4, 0x0500, 255, 0xC000, 0xC080},
    {"Qz2", "0.12/qz-2.machine", "0.12/qz-2.lbl", 0x03, "5000", 6, 0x2000, 255, 0xF80000, 0xF8B000},
};

void PrintTo(const Kit& kit, std::ostream* os) { *os << kit.name; }

// The kit, opened and at its monitor's prompt, with what typing on it takes.
class KitKeys : public qze::test::KitTest {
protected:
    explicit KitKeys(const Kit& kit) : KitTest(CPU_HZ), kit_(kit) {}
    void SetUp() override {
        const std::string machines = std::string(QZE_BUILD_DIR) + "/machines/";
        open(machines + kit_.description, machines + kit_.labels);
        power_on(kit_.switches);
        run_until("\n*");
    }
    const Kit& kit() const { return kit_; }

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
    // running meanwhile through `go` (cycles). The card takes a key and its
    // release 8 ms apart, so 16 ms is the shortest gap.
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
    std::string head(uint32_t address) { return hex(address, kit_.address_digits) + ": "; }
    uint32_t ram() { return static_cast<uint32_t>(std::stoul(kit_.ram, nullptr, 16)); }
    std::string command(const std::string& line) { return KitTest::command(line, "\n*"); }
    // The monitor's row for these bytes from this address.
    std::string row(uint32_t address, const std::vector<int>& bytes) {
        std::string text = hex(address, kit_.address_digits) + ":";
        for (int b : bytes) {
            text += ' ';
            text += hex(static_cast<uint32_t>(b), 2);
        }
        return text + "\r\n";
    }
    // Deposit lines for these bytes from this address, 16 to a line, each
    // 54 characters with its Return.
    static std::string deposits(uint32_t address, const std::vector<uint8_t>& bytes) {
        std::string text;
        for (size_t i = 0; i < bytes.size(); i += 16) {
            text += hex(address + static_cast<uint32_t>(i), 4) + ":";
            for (size_t j = i; j < bytes.size() && j < i + 16; ++j) {
                text += ' ';
                text += hex(bytes[j], 2);
            }
            text += "\r";
        }
        return text;
    }
    void deposit(uint32_t address, const std::vector<uint8_t>& bytes) {
        const std::string lines = deposits(address, bytes);
        for (size_t at = 0; at < lines.size(); at = lines.find('\r', at) + 1)
            ASSERT_EQ(command(lines.substr(at, lines.find('\r', at) - at)), "");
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
    bool wide() { return kit_.address_digits == 6; }
    uint8_t peek(uint32_t address) {
        return wide() ? qze_peek_long(h, address) : qze_peek(h, static_cast<uint16_t>(address));
    }
    // Whether every byte stands in memory from this address.
    testing::AssertionResult holds(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            if (peek(address + static_cast<uint32_t>(i)) != bytes[i])
                return testing::AssertionFailure() << std::hex << "at " << address + i << ": " << int(peek(address + i))
                                                   << ", not " << int(bytes[i]);
        return testing::AssertionSuccess();
    }

private:
    const Kit& kit_;
};

class TypeAhead : public KitKeys, public testing::WithParamInterface<Kit> {
protected:
    TypeAhead() : KitKeys(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Kits, TypeAhead, testing::ValuesIn(KITS),
                         [](const testing::TestParamInfo<Kit>& info) { return info.param.name; });

// Each case stands apart, so that the entries run side by side.
template <typename Case>
class KitCase : public KitKeys, public testing::WithParamInterface<std::tuple<Kit, Case>> {
protected:
    KitCase() : KitKeys(std::get<0>(this->GetParam())) {}
    const Case& c() const { return std::get<1>(this->GetParam()); }
};

template <typename Case>
std::string kit_case_name(const testing::TestParamInfo<std::tuple<Kit, Case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::string(std::get<1>(info.param).name);
}

// Keys typed on the USB keyboard while a listing runs, as long as it runs.
struct KeyByKey {
    const char* name;
    uint64_t gap;      // cycles from one key to the next
    uint32_t listing;  // the range listed, from 0
    bool whole_line;   // a whole line and its Return, not a deposit and a range
};
const KeyByKey KEY_BY_KEY[] = {
    {"ADepositAndARangeAsAPersonTypes", 100 * MS, 0x43FF, false},
    {"AWholeLineAndItsReturnQuickly", 20 * MS, 0x2FFF, true},
};
void PrintTo(const KeyByKey& c, std::ostream* os) { *os << c.name; }

using TypedKeyByKey = KitCase<KeyByKey>;
INSTANTIATE_TEST_SUITE_P(Kits, TypedKeyByKey, testing::Combine(testing::ValuesIn(KITS), testing::ValuesIn(KEY_BY_KEY)),
                         kit_case_name<KeyByKey>);

TEST_P(TypedKeyByKey, KeysTypedKeyByKeyDuringAListingAllArriveInOrder) {
    const std::string at = kit().ram;
    std::string keys, check, answer;
    if (c().whole_line) {
        const std::string line = at + ":" + qze::test::byte_run(0, 51);
        keys = line + std::string(159 - line.size(), ' ') + "\r";
        check = hex(ram() + 0x30) + "." + hex(ram() + 0x32);
        answer = row(ram() + 0x30, {0x30, 0x31, 0x32});
    } else {
        keys = at + ": a9 42 8d 10 03 60 01 02 03 04 05 06\r" + at + "." + hex(ram() + 11) + "\r";
        check = hex(ram()) + "." + hex(ram() + 11);
        answer = row(ram(), {0xA9, 0x42, 0x8D, 0x10, 0x03, 0x60, 1, 2, 3, 4, 5, 6});
    }
    const std::string last = head(c().listing & ~0xFu);
    size_t from = out.size();
    const std::string listing = "0." + hex(c().listing) + "\r";
    qze_type_text(h, listing.data(), listing.size());
    run_until(head(0x0010), from);
    usb_type(keys, c().gap);
    EXPECT_EQ(out.find(last, from), std::string::npos) << "typed while the listing ran";
    run_until(last, from, 30);
    size_t end = out.find(last, from);
    std::string echo = "\r\n*";  // every key typed, in order, after the listing
    for (char k : keys) {
        if (k == '\r')
            echo += "\r\n";
        else {
            if (echo.back() == '\n') echo.push_back('*');
            echo.push_back(k);
        }
    }
    run(CPU_HZ / 2);
    EXPECT_TRUE(qze::test::in_order(upper(out), end, {upper(echo)})) << "every key, once, in order";
    EXPECT_EQ(command(check), answer);
}

TEST_P(TypeAhead, TextPastedBehindListingsArrivesWhole) {
    // The terminal's paste (and qze-term's input) at the UART's pace: two
    // listings, each with 18 or 19 deposit lines of 16 bytes behind it,
    // far more than the firmware keeps while a listing runs. The rest waits
    // in the UART, whose RTS holds the host back, and in the host's queue.
    const uint32_t at = kit().keys_read;  // RAM with room for them all
    std::vector<uint8_t> bytes(37 * 16);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x61 + i / 16 + i % 16);
    const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + 18 * 16), second(bytes.begin() + 18 * 16, bytes.end());
    const std::string paste = "0.7FF\r" + deposits(at, first) + "0.7FF\r" + deposits(at + 18 * 16, second);
    ASSERT_EQ(paste.size(), 6 + 6 + 37 * 54u);
    const std::string last_line = deposits(at + 36 * 16, {bytes.end() - 16, bytes.end()});
    size_t from = out.size();
    qze_type_text(h, paste.data(), paste.size());
    run_until(last_line.substr(0, 53) + "\r\n*", from, 10);
    run(CPU_HZ / 10);
    EXPECT_TRUE(holds(at, bytes)) << "every byte deposited";
    // Both listings whole, each with the lines pasted behind it after it.
    EXPECT_TRUE(qze::test::in_order(out, from,
                                    {"0.7FF\r\n", head(0x7F0), "\r\n*" + deposits(at, first).substr(0, 54), "\r\n*0.7FF\r\n",
                                     head(0x7F0), "\r\n*" + deposits(at + 18 * 16, second).substr(0, 54)}));
    EXPECT_TRUE(out.ends_with("\r\n*" + last_line.substr(0, 53) + "\r\n*"))
        << "the prompt waits, nothing typed on it: " << out.substr(out.size() - 80);
    EXPECT_EQ(command(hex(at + 36 * 16) + "." + hex(at + 36 * 16 + 3)),
              row(at + 36 * 16, {bytes[36 * 16], bytes[36 * 16 + 1], bytes[36 * 16 + 2], bytes[36 * 16 + 3]}));
}

// Deposit lines pasted on the terminal while a listing passes COM1's
// received byte, which the QZ-1's 0.FFFF does: the listing shows it as "--"
// and never reads it, so a key waiting there stays. However long the paste
// against what a listing keeps (255 keys, one held past them, the rest
// waiting in the UART), with lines of 16, 32 or 48 bytes, pasted well before
// the listing gets there or just as it starts that row, every byte lands.
struct PasteLines {
    const char* name;
    int width;  // bytes a line
};
const PasteLines PASTE_LINES[] = {{"Lines16", 16}, {"Lines32", 32}, {"Lines48", 48}};
void PrintTo(const PasteLines& c, std::ostream* os) { *os << c.name; }

using PastePastCom1 = KitCase<PasteLines>;
INSTANTIATE_TEST_SUITE_P(Kits, PastePastCom1, testing::Combine(testing::ValuesIn(KITS), testing::ValuesIn(PASTE_LINES)),
                         kit_case_name<PasteLines>);

TEST_P(PastePastCom1, DepositsPastedWhileAListingPassesTheUartAllLand) {
    const uint32_t com1 = kit().com1_row, at = 0x1000;
    const std::string listing = hex(com1 - 0x90) + "." + hex(com1 + 0x0F) + "\r";  // nine rows before it, then its own
    const uint64_t frame = CPU_HZ / 60;
    const uint32_t head_fetch =
        wide() ? label("put_line_head") : qze_physical_address(h, static_cast<uint16_t>(label("put_line_head")));
    int round = 0;
    for (size_t length : {254u, 255u, 256u, 257u, 258u, 2000u})
        for (bool as_it_starts_the_row : {false, true}) {
            SCOPED_TRACE(testing::Message() << length << " characters, "
                                            << (as_it_starts_the_row ? "as the listing starts COM1's row" : "well before"));
            ++round;
            // `length` characters of deposit lines from 1000, the last made up to it with spaces.
            std::string paste;
            std::vector<uint8_t> bytes;
            while (paste.size() < length) {
                std::string line = hex(at + static_cast<uint32_t>(bytes.size()), 4) + ":";
                for (int i = 0; i < c().width && paste.size() + line.size() + 4 <= length; ++i) {
                    bytes.push_back(static_cast<uint8_t>(round * 29 + bytes.size() * 7 + 1));
                    line += ' ';
                    line += hex(bytes.back(), 2);
                }
                if (length - paste.size() - line.size() - 1 < 9) line.resize(length - paste.size() - 1, ' ');
                paste += line + "\r";
            }
            ASSERT_EQ(paste.size(), length);
            const std::string last = paste.substr(paste.rfind('\r', paste.size() - 2) + 1);
            size_t from = out.size();
            qze_type_text(h, listing.data(), listing.size());
            if (as_it_starts_the_row) {
                // The processor is past the row before's head: the next it
                // begins is COM1's, stopped there for the paste.
                for (int i = 0; i < 1000 && out.find(head(com1 - 0x10), from) == std::string::npos; ++i) run(1'000);
                stop_before(head_fetch);
                for (int i = 0; i < 100 && !qze_is_halted(h); ++i) run(2'000);
                qze_write_console_reg(h, 11, 0);
                ASSERT_TRUE(qze_is_halted(h));
                EXPECT_EQ(peek(label("addr")) | peek(label("addr") + 1) << 8, com1 & 0xFFFF) << "at COM1's row";
                qze_type_text(h, paste.data(), paste.size());
                qze_press_panel_keys(h, 8);  // CONT
            } else {
                run_until(head(com1 - 0x90), from);
                qze_type_text(h, paste.data(), paste.size());
            }
            // In frame slices, as the application runs it.
            const std::string end = last.substr(0, last.size() - 1) + "\r\n*";
            for (int i = 0; i < 120 && out.find(end, from) == std::string::npos; ++i) run(frame);
            if (out.find(end, from) == std::string::npos) {
                ADD_FAILURE() << "the last line never came whole: " << out.substr(out.size() - std::min<size_t>(out.size(), 200));
                qze_type_text(h, "\x1b", 1);  // gives it up, for the next round
                run_until("\\\r\n*", from);
            }
            EXPECT_TRUE(holds(at, bytes)) << "every byte deposited";
            EXPECT_NE(out.find(head(com1) + "-- ", from), std::string::npos) << "COM1's received byte unread";
            EXPECT_EQ(out.find("?", from), std::string::npos) << "no line refused";
        }
}

TEST_P(TypeAhead, AKeyWaitingInTheUsbCardStaysWhileAListingPassesIt) {
    // Behind a paste that fills what a listing keeps, a key on the keyboard
    // waits in the USB card; the listing passes the card's strobe, showing
    // it as "--", and the key comes after the paste.
    const uint32_t usb = kit().usb_row;
    const std::string listing = hex(usb - 0x80) + "." + hex(usb + 0x0F) + "\r";
    std::string paste;
    for (int i = 0; i < kit().room / 5 + 1; ++i) paste += "C806\r";  // one held past those kept
    size_t from = out.size();
    qze_type_text(h, listing.data(), listing.size());
    run_until(head(usb - 0x80), from);
    qze_type_text(h, paste.data(), paste.size());
    run(CPU_HZ / 100);
    usb_type("x", 20 * MS);
    run_until(head(usb), from);
    run_until("*X", from, 2);
    const size_t row = out.find(head(usb), from);
    ASSERT_NE(row, std::string::npos);
    EXPECT_EQ(out.substr(row + head(usb).size() + 3, 3), "-- ") << "the strobe unread";
    run(CPU_HZ / 10);
    const std::vector<std::string> answers(paste.size() / 5, "*C806\r\n" + head(0xC806));
    EXPECT_TRUE(qze::test::in_order(upper(out), row, answers)) << "the paste, whole";
    EXPECT_TRUE(upper(out).ends_with("\r\n*X")) << "then the key: " << out.substr(out.size() - 40);
}

// A stop key typed right after as many keys as the firmware keeps during a
// listing acts within a few lines, not at the listing's end, and the keys
// kept come after it, in order. Behind one key more it waits its turn.
struct StopCase {
    const char* name;
    bool usb;   // typed on the keyboard, not the terminal
    char key;
    bool behind;  // one more key between the keys kept and it
};
const StopCase STOP_CASES[] = {
    {"EscapeOnTheTerminal", false, ESC, false},
    {"EscapeOnTheKeyboard", true, ESC, false},
    {"CtrlCOnTheKeyboard", true, CTRL_C, false},
    {"CtrlSOnTheTerminal", false, CTRL_S, false},
    {"CtrlSOnTheKeyboard", true, CTRL_S, false},
    {"EscapeBehindOneKeyMore", false, ESC, true},
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

using StopKeys = KitCase<StopCase>;
INSTANTIATE_TEST_SUITE_P(Kits, StopKeys, testing::Combine(testing::ValuesIn(KITS), testing::ValuesIn(STOP_CASES)),
                         kit_case_name<StopCase>);

TEST_P(StopKeys, StopKeysRightAfterAFullTypeAheadActAtOnce) {
    std::string kept;
    for (int i = 0; i < kit().room / 5; ++i) kept += "C806\r";
    ASSERT_EQ(kept.size(), static_cast<size_t>(kit().room));
    auto rows = [&](size_t from, size_t to) {
        size_t n = 0;
        for (size_t at = out.find("\r\n", from); at < to; at = out.find("\r\n", at + 2)) ++n;
        return n;
    };
    // Behind a key more the listing runs to its end: a short one.
    const std::string listing = c().behind ? "0.FFF" : "0.7FFF";
    size_t from = out.size();
    qze_type_text(h, (listing + "\r").data(), listing.size() + 1);
    run_until(head(0x0010), from);
    const size_t listed = out.size();
    const std::string more = c().behind ? "x" : "";
    if (c().usb) {
        usb_type(kept + more, 16 * MS);
    } else {
        qze_type_text(h, (kept + more).data(), kept.size() + more.size());
        run(CPU_HZ / 20);  // all of it in, or waiting at the UART
    }
    const size_t typed = out.size();
    if (c().usb)
        usb_type(std::string(1, c().key), 20 * MS);
    else
        qze_type_text(h, &c().key, 1);
    if (c().key == CTRL_S) {
        run(CPU_HZ / 20);
        const size_t paused = out.size();
        EXPECT_LE(rows(typed, paused), 4u) << "paused at once";
        run(CPU_HZ / 5);
        EXPECT_EQ(out.size(), paused) << "and stays so";
        qze_type_text(h, "\x1b", 1);
    }
    run_until("\n*", listed, c().behind ? 4 : 1);
    const size_t prompt = out.find("\n*", listed);
    ASSERT_NE(prompt, std::string::npos);
    run(CPU_HZ / 2);
    const std::vector<std::string> answers(kept.size() / 5, "*C806\r\n");
    if (c().behind) {
        EXPECT_NE(out.find(head(0x0FF0), from), std::string::npos) << "the listing went on to its end";
        EXPECT_TRUE(qze::test::in_order(upper(out), prompt, answers));
        EXPECT_TRUE(out.ends_with("*x\\\r\n*")) << "the key more, then the Escape that gave it up: "
                                                << out.substr(out.size() - 40);
        return;
    }
    EXPECT_LE(rows(typed, prompt), 4u) << "stopped at once";
    EXPECT_EQ(out.find(head(0x7FF0), from), std::string::npos);
    EXPECT_TRUE(qze::test::in_order(upper(out), prompt, answers)) << "the keys kept, in order: " << out.substr(prompt);
}

// An NMI at each instruction of the routines that read, keep and take the
// keys typed, on the terminal or the USB keyboard, with the type-ahead
// empty as they come, or full, so that one is held.
// The longer sweeps are dealt out to entries that run side by side: the
// part-th of every `parts` instructions.
struct Break {
    std::string name;
    bool usb;
    bool full;
    int part;
    int parts;
};
std::vector<Break> all_breaks() {
    const Break kinds[] = {
        {"TerminalTypeAheadEmpty", false, false, 0, 1},
        {"KeyboardTypeAheadEmpty", true, false, 0, 8},
        {"TerminalTypeAheadFull", false, true, 0, 3},
        {"KeyboardTypeAheadFull", true, true, 0, 3},
    };
    std::vector<Break> breaks;
    for (const Break& kind : kinds)
        for (int part = 0; part < kind.parts; ++part) {
            Break b = kind;
            b.part = part;
            if (kind.parts > 1) b.name += std::to_string(part + 1) + "Of" + std::to_string(kind.parts);
            breaks.push_back(b);
        }
    return breaks;
}
void PrintTo(const Break& c, std::ostream* os) { *os << c.name; }

class Breaks : public KitCase<Break> {
protected:
    // The key reader, deposited at the kit's RAM: it clears where it puts
    // the keys, fills the type-ahead with `fill` keys 'f' as a listing
    // leaves it, asks STOPKEY for a stop key `asks` times a millisecond
    // apart (a listing that shows nothing), then reads keys with GETKEY
    // into RAM at `keys_read` up to and with a Return, and returns.
    std::vector<uint8_t> reader(int asks, int fill) {
        auto lo = [](uint32_t v) { return static_cast<uint8_t>(v); };
        auto hi = [](uint32_t v) { return static_cast<uint8_t>(v >> 8); };
        const uint32_t keys = label("keys"), in = label("keys_in"), out_ = label("keys_out");
        std::vector<uint8_t> code;
        auto add = [&](std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); };
        if (!wide()) {
            // ldx #0 / stz $0500,x / stz $0600,x / inx / bne
            add({0xA2, 0x00, 0x9E, 0x00, 0x05, 0x9E, 0x00, 0x06, 0xE8, 0xD0, 0xF7});
            if (fill)  // ldx #0 / lda #'f' / sta keys,x / inx / cpx #fill / bne / stx keys_in / stz keys_out
                add({0xA2, 0x00, 0xA9, 'f', 0x9D, lo(keys), hi(keys), 0xE8, 0xE0, lo(fill), 0xD0, 0xF8, 0x8E, lo(in),
                     hi(in), 0x9C, lo(out_), hi(out_)});
            // ldy #asks / jsr STOPKEY / lda #1 / jsr DELAY / dey / bne / stz $00 / lda #$05 / sta $01 /
            // jsr GETKEY / sta ($00) / inc $00 / bne / inc $01 / cmp #$0D / bne / rts: a full type-ahead and
            // the keys behind it are more than Y counts
            add({0xA0, lo(asks), 0x20, 0x27, 0xC8, 0xA9, 0x01, 0x20, 0x24, 0xC8, 0x88, 0xD0, 0xF5, 0x64, 0x00, 0xA9,
                 0x05, 0x85, 0x01, 0x20, 0x09, 0xC8, 0x92, 0x00, 0xE6, 0x00, 0xD0, 0x02, 0xE6, 0x01, 0xC9, 0x0D, 0xD0,
                 0xF1, 0x60});
        } else {
            add({0xA2, 0x00, 0x02, 0x9E, 0xFF, 0x1F, 0xCA, 0xD0, 0xFA});  // ldx #512 / stz $1FFF,x / dex / bne
            if (fill)  // ldx #0 / lda #'f' / sta keys,x / inx / cpx #fill / bne / stx keys_in / ldx #0 / stx keys_out
                add({0xA2, 0x00, 0x00, 0xA9, 'f', 0x9D, lo(keys), hi(keys), 0xE8, 0xE0, lo(fill), hi(fill), 0xD0, 0xF7,
                     0x8E, lo(in), hi(in), 0xA2, 0x00, 0x00, 0x8E, lo(out_), hi(out_)});
            // ldy #asks / jsl FW_STOPKEY / lda #1 / jsl FW_DELAY / dey / bne / ldy #0 / jsl FW_GETKEY /
            // sta $2000,y / iny / cmp #$0D / bne / rtl
            add({0xA0, lo(asks), hi(asks), 0x22, 0x60, 0x00, 0xFF, 0xA9, 0x01, 0x22, 0x30, 0x00, 0xFF, 0x88, 0xD0, 0xF3,
                 0xA0, 0x00, 0x00, 0x22, 0x08, 0x00, 0xFF, 0x99, 0x00, 0x20, 0xC8, 0xC9, 0x0D, 0xD0, 0xF4, 0x6B});
        }
        return code;
    }
};
INSTANTIATE_TEST_SUITE_P(Kits, Breaks, testing::Combine(testing::ValuesIn(KITS), testing::ValuesIn(all_breaks())),
                         kit_case_name<Break>);

TEST_P(Breaks, KeysKeptSurviveAnNmiAtEachInstructionOfTheirRoutines) {
    // The keys typed go to the program, or to the monitor an NMI enters:
    // each to one of them, in order, whatever instruction of the routines
    // that read, keep and take them the NMI breaks into. The first key is
    // waiting in its card as the NMI is armed, so the NMI finds the read of
    // a card's key under way. The QZ-2's G takes the program on, which then
    // rests in GETKEY; the QZ-1's monitor never goes back, and the key the
    // program held when it stopped is the program's.
    //
    // With the type-ahead full, the first key typed is held and the rest
    // wait in their card; Ctrl-S and Ctrl-Q would then come to GETKEY, so
    // only letters are typed. The USB card gives a key up when another has
    // waited behind it for 250 ms, less than the monitor takes to show the
    // keys kept: the keyboard types the one key that is held.
    const std::string typed = !c().full ? std::string("ghij") + CTRL_S + "klmn" + CTRL_Q + "opqrstuvwxyz"
                              : c().usb ? "g"
                                        : "ghijklmnopqrstuvwxyz";
    const int fill = c().full ? kit().room : 0;
    std::string keys(static_cast<size_t>(fill), 'f');  // those that are kept: Ctrl-S and Ctrl-Q are not
    for (char k : typed)
        if (k >= 'a') keys.push_back(k);
    // The terminal's keys are all in at once; the keyboard's come 20 ms
    // apart, Ctrl-S and Ctrl-Q among the first ten, which STOPKEY must see.
    const int asks = c().usb && !c().full ? 256 : 16;
    deposit(ram(), reader(asks, fill));
    const std::string run_it = kit().ram + std::string("R\r");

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

    int tried = 0, breaks = 0;
    for (size_t i = static_cast<size_t>(c().part); i < addresses.size(); i += static_cast<size_t>(c().parts)) {
        const uint32_t at = addresses[i];
        ++tried;
        SCOPED_TRACE(testing::Message() << "NMI at the instruction at " << std::hex << at);
        size_t from = out.size();
        qze_type_text(h, run_it.data(), run_it.size());
        run_until("R\r\n", from);  // the program runs: the monitor's keys are taken
        if (c().usb)
            usb_key(typed[0], true);
        else
            qze_type_text(h, typed.data(), 1);
        const uint64_t start = qze_cycles(h);
        stop_before(wide() ? at : qze_physical_address(h, static_cast<uint16_t>(at)), true);
        qze_write_console_reg(h, 12, 2);  // no hit yet
        bool hit = false;
        auto watch = [&](uint64_t cycles) {  // runs until the NMI comes, and disarms it
            for (uint64_t done = 0; done < cycles; done += 500) {
                if (hit) {
                    run(cycles - done);
                    return;
                }
                run(500);
                if (qze_peek_console_reg(h, 12) & 2) {
                    hit = true;
                    qze_write_console_reg(h, 11, 0);  // once only: the monitor uses these routines too
                }
            }
        };
        if (c().usb) {
            watch(MS);
            usb_key(typed[0], false);
            watch(19 * MS);
            usb_type(typed.substr(1), 20 * MS, watch);
        } else {
            qze_type_text(h, typed.data() + 1, typed.size() - 1);
        }
        // Once STOPKEY is done and every key typed is in, a program resting
        // in GETKEY reaches nothing more before its last key.
        const uint64_t settled = start + static_cast<uint64_t>(asks + 4) * MS;
        while (!hit && qze_cycles(h) - start < CPU_HZ / 2 && !(qze_cycles(h) > settled && qze_is_waiting(h))) watch(500);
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
        for (uint32_t i = 0; i < 512 && std::isalpha(peek(kit().keys_read + i)); ++i)
            program.push_back(static_cast<char>(std::tolower(peek(kit().keys_read + i))));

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
        EXPECT_EQ(peek(label("key_held")), 0) << "none left held";
    }
    EXPECT_GT(2 * breaks, tried) << "the NMI came in most of them";
}

// The QZ-2's G goes back into the program a break stopped; an NMI in the
// middle of holding a key past a full type-ahead, and a monitor that held a
// key of its own in a listing, with G among the keys typed ahead of it.
class HeldKeyBreaks : public Breaks {};
INSTANTIATE_TEST_SUITE_P(Kits, HeldKeyBreaks,
                         testing::Combine(testing::Values(KITS[1]),
                                          testing::Values(Break{"TerminalTypeAheadFull", false, true, 0, 1})),
                         kit_case_name<Break>);

TEST_P(HeldKeyBreaks, GHoldsTheInterruptedKeyAgainAndLosesNoneTheMonitorHeld) {
    // The program's type-ahead is full as 'g' comes: 'g' is being held
    // when the NMI comes, before each instruction of the hold. The monitor
    // takes the keys kept; in a listing of its own it keeps G and more and
    // holds 'm'. G then holds 'g' again on the keys as the monitor left
    // them: into the room G's line made, before the 'm' the monitor held.
    deposit(ram(), reader(16, kit().room));
    const std::string run_it = kit().ram + std::string("R\r");
    // keep_key's instructions up to the hold's branch back: bit, bmi, sta
    // and dec after its first return. An NMI raised as an instruction is
    // fetched comes after it: armed at the branch into the hold and at the
    // hold's instructions but the last, it comes before each of them.
    std::vector<std::pair<uint32_t, std::string>> code;
    for (uint32_t at = label("keep_key"); code.empty() || code.back().second != "bra";) {
        char text[64];
        const int length = qze_disassemble_long(h, at, true, false, text, sizeof text);
        ASSERT_GT(length, 0);
        code.emplace_back(at, std::string(text).substr(0, 3));
        at += static_cast<uint32_t>(length);
    }
    const auto returns = std::find_if(code.begin(), code.end(), [](const auto& c) { return c.second == "rts"; });
    ASSERT_EQ(code.end() - returns, 6) << "rts, bit, bmi, sta, dec, bra";
    const auto into_hold = std::find_if(std::make_reverse_iterator(returns), code.rend(),
                                        [](const auto& c) { return c.second == "beq"; });
    ASSERT_NE(into_hold, code.rend());
    std::vector<uint32_t> arms = {into_hold->first};
    for (auto i = returns + 1; i < code.end() - 2; ++i) arms.push_back(i->first);
    const std::string ahead = "G\r" + std::string(static_cast<size_t>(kit().room) - 2, 'x') + "m";
    for (uint32_t at : arms) {
        SCOPED_TRACE(testing::Message() << "NMI at the instruction at " << std::hex << at);
        size_t from = out.size();
        qze_type_text(h, run_it.data(), run_it.size());
        run_until("R\r\n", from);
        qze_type_text(h, "g", 1);
        stop_before(at, true);
        qze_write_console_reg(h, 12, 2);  // no hit yet
        bool hit = false;
        for (int i = 0; i < 1000 && !hit; ++i) {
            run(500);
            hit = qze_peek_console_reg(h, 12) & 2;
        }
        qze_write_console_reg(h, 11, 0);
        ASSERT_TRUE(hit);
        run_until("NMI at", from);
        run(CPU_HZ / 10);  // the monitor takes the keys kept into its line
        qze_type_text(h, "\x1b", 1);
        run_until("\\\r\n*", from);
        from = out.size();
        qze_type_text(h, "0.FF\r", 5);
        run_until(head(0x10), from);
        qze_type_text(h, ahead.data(), ahead.size());
        run_until("\n*G\r\n", from);
        run(CPU_HZ / 10);
        from = out.size();
        qze_type_text(h, "\r", 1);  // the program's last key
        run_until("*", from);
        std::string program;
        for (uint32_t i = 0; i < 512 && std::isalpha(peek(kit().keys_read + i)); ++i)
            program.push_back(static_cast<char>(peek(kit().keys_read + i)));
        EXPECT_EQ(program, std::string(static_cast<size_t>(kit().room) - 2, 'x') + "gm");
        EXPECT_EQ(peek(label("key_held")), 0) << "none left held";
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

TEST_P(TypeAheadQzdos, CommandsPastedBehindTypeAreEachAnswered) {
    // TYPE looks for a stop key as it goes; the hundred commands pasted
    // behind it wait their turn, in the firmware, the UART and the host.
    power_on(0x02);
    const std::vector<uint8_t> card = qze::emu::test::read_bytes(CARD);
    ASSERT_TRUE(qze_insert_sd(h, card.data(), card.size(), "card.img")) << qze_error(h);
    run_until("SD> ");
    std::string paste = "TYPE README.TXT\r";
    for (int i = 0; i < 100; ++i) paste += "VER\r";
    size_t from = out.size();
    qze_type_text(h, paste.data(), paste.size());
    const std::vector<std::string> answers(100, "SD> VER\r\nQZDOS 0.1 (firmware 0.12)\r\n\r\n");
    run_until("G there goes on.", from);
    const size_t typed = out.find("G there goes on.", from);
    for (int i = 0; i < 100 && !qze::test::in_order(out, typed, answers); ++i) run(CPU_HZ / 20);
    EXPECT_TRUE(qze::test::in_order(out, from, std::vector<std::string>{"TYPE README.TXT\r\nQZDOS 0.1 for the QZ-2\r\n",
                                                                        "G there goes on.\r\n\r\n"}));
    EXPECT_TRUE(qze::test::in_order(out, typed, answers)) << "every one answered";
    run(CPU_HZ / 10);
    EXPECT_TRUE(out.ends_with("(firmware 0.12)\r\n\r\nSD> ")) << "the prompt waits, nothing typed on it: "
                                                                << out.substr(out.size() - 60);
}

}  // namespace
