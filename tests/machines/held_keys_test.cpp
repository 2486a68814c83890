// A key held on the USB keyboard while another goes down, on both kits as
// the application drives them (a frame of the machine's time, then the
// host's clock handed over): a program that drains the card's event ring
// gets every key change in order, and one that watches the key register
// sees each new key; nothing is left waiting in the card.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "system/qze.h"
#include "tests/support/kit_test.h"

namespace {

constexpr uint64_t CPU_HZ = 8'181'818;
constexpr uint64_t FRAME = CPU_HZ / 60;

// HID usages.
constexpr uint8_t KEY_A = 4, KEY_B = 5, KEY_SPACE = 44, KEY_RIGHT = 79;

struct Kit {
    const char* name;
    const char* description;  // under the build's machines/
    const char* labels;
    uint32_t switches;  // the monitor, quietly
    bool wide;          // the QZ-2's 65816, its card at $F8B000; else the QZ-1's at $C080
};
const Kit KITS[] = {
    {"Qz1", "1.0/backplane.machine", "1.0/bios.rom.lbl", 0x02, false},
    {"Qz2", "0.12/qz-2.machine", "0.12/qz-2.lbl", 0x03, true},
};
void PrintTo(const Kit& kit, std::ostream* os) { *os << kit.name; }

// What the program does with the card, and what it keeps of it: at $0500 on
// the QZ-1, $2000 on the QZ-2, cleared first.
enum class Reads { ring, key };
void PrintTo(Reads reads, std::ostream* os) { *os << (reads == Reads::ring ? "Ring" : "KeyRegister"); }

// Each program is deposited and run with one line of the monitor's.
std::string program_line(const Kit& kit, Reads reads) {
    std::vector<uint8_t> code;
    if (!kit.wide) {
        // ldx #0 / clear: stz $0500,x / inx / bne clear
        code = {0xA2, 0x00, 0x9E, 0x00, 0x05, 0xE8, 0xD0, 0xFA};
        if (reads == Reads::ring)
            // loop: lda RING_COUNT / beq loop / lda RING_DATA / sta $0500,x / inx / bra loop
            code.insert(code.end(), {0xAD, 0x83, 0xC0, 0xF0, 0xFB, 0xAD, 0x84, 0xC0, 0x9D, 0x00, 0x05, 0xE8, 0x80, 0xF2});
        else
            // stz $00 / loop: lda KEY / cmp $00 / beq loop / sta $00 / sta $0500,x / inx / bra loop
            code.insert(code.end(), {0x64, 0x00, 0xAD, 0x80, 0xC0, 0xC5, 0x00, 0xF0, 0xF9, 0x85, 0x00, 0x9D, 0x00, 0x05,
                                     0xE8, 0x80, 0xF1});
    } else {
        // 8-bit A, 16-bit X: ldx #$200 / clear: stz $1FFF,x / dex / bne clear
        code = {0xA2, 0x00, 0x02, 0x9E, 0xFF, 0x1F, 0xCA, 0xD0, 0xFA};
        if (reads == Reads::ring)
            // loop: lda RING_COUNT / beq loop / lda RING_DATA / sta $2000,x / inx / bra loop
            code.insert(code.end(), {0xAF, 0x03, 0xB0, 0xF8, 0xF0, 0xFA, 0xAF, 0x04, 0xB0, 0xF8, 0x9D, 0x00, 0x20, 0xE8,
                                     0x80, 0xF0});
        else
            // stz $00 / loop: lda KEY / cmp $00 / beq loop / sta $00 / sta $2000,x / inx / bra loop
            code.insert(code.end(), {0x64, 0x00, 0xAF, 0x00, 0xB0, 0xF8, 0xC5, 0x00, 0xF0, 0xF8, 0x85, 0x00, 0x9D, 0x00,
                                     0x20, 0xE8, 0x80, 0xF0});
    }
    const std::string at = kit.wide ? "5000" : "300";
    std::string line = at + ":";
    for (uint8_t b : code) {
        char text[4];
        std::snprintf(text, sizeof text, " %02X", b);
        line += text;
    }
    return line + " " + at + "R\r";
}

// A key held for a second, another pressed, then both let go.
struct Hold {
    const char* name;
    uint8_t held, pressed;
    int frames_pressed;    // from the second key down to the held key's release
    int frames_let_go;     // from then to the second key's release
    bool second_up_first;  // the second key comes up before the held one
    std::vector<uint8_t> ring;  // what the program drains
    std::vector<uint8_t> keys;  // what the program sees in the key register
};
const Hold HOLDS[] = {
    {"TwoLetters", KEY_A, KEY_B, 6, 6, false, {KEY_A, 0x00, KEY_B, 0x00, KEY_A, 0x80, KEY_B, 0x80}, {0xC1, 0xC2}},
    // A game holding a direction and pressing fire.
    {"ADirectionAndFire", KEY_RIGHT, KEY_SPACE, 6, 12, true,
     {KEY_RIGHT, 0x00, KEY_SPACE, 0x00, KEY_SPACE, 0x80, KEY_RIGHT, 0x80}, {0x95, 0xA0}},
};
void PrintTo(const Hold& c, std::ostream* os) { *os << c.name; }

class HeldKeys : public qze::test::KitTest,
                 public testing::WithParamInterface<std::tuple<Kit, Reads, Hold>> {
protected:
    HeldKeys() : KitTest(CPU_HZ) {}
    const Kit& kit() const { return std::get<0>(GetParam()); }
    Reads reads() const { return std::get<1>(GetParam()); }
    const Hold& hold() const { return std::get<2>(GetParam()); }

    // A frame as the application runs it: the host's clock first.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            host_seconds_ += 1.0 / 60;
            qze_set_host_time(h, host_seconds_);
            run(FRAME);
        }
    }
    uint8_t kept(uint32_t i) {
        return kit().wide ? qze_peek_long(h, 0x2000 + i) : qze_peek(h, static_cast<uint16_t>(0x0500 + i));
    }

private:
    double host_seconds_ = 100;
};

TEST_P(HeldKeys, TheProgramGetsEveryKeyChangeInOrder) {
    const std::string machines = std::string(QZE_BUILD_DIR) + "/machines/";
    open(machines + kit().description, machines + kit().labels);
    power_on(kit().switches);
    run_until("\n*");
    const std::string line = program_line(kit(), reads());
    qze_type_text(h, line.data(), line.size());
    run_until("R\r\n");  // the program runs, and never returns
    frames(2);

    const std::vector<uint8_t>& wanted = reads() == Reads::ring ? hold().ring : hold().keys;
    // What the program kept, and the zeros after it.
    auto taken = [&](size_t count) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < count + 4; ++i) bytes.push_back(kept(i));
        return bytes;
    };
    auto only = [&](size_t count) {
        std::vector<uint8_t> bytes(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(count));
        bytes.resize(count + 4, 0);
        return bytes;
    };

    qze_usb_key(h, hold().held, true);
    frames(60);
    qze_usb_key(h, hold().pressed, true);
    frames(2);
    // Both presses: two changes in the ring, both keys in the register.
    const size_t pressed = reads() == Reads::ring ? 4 : 2;
    EXPECT_EQ(taken(pressed), only(pressed)) << "the second key comes at once, as it would had the first not repeated";
    frames(hold().frames_pressed - 2);
    qze_usb_key(h, hold().second_up_first ? hold().pressed : hold().held, false);
    frames(hold().frames_let_go);
    qze_usb_key(h, hold().second_up_first ? hold().held : hold().pressed, false);
    frames(10);
    EXPECT_EQ(taken(wanted.size()), only(wanted.size())) << "every change in order, and nothing after";
    EXPECT_EQ(qze_usb_pending_keys(h), 0u) << "nothing left waiting in the card";
}

INSTANTIATE_TEST_SUITE_P(Kits, HeldKeys,
                         testing::Combine(testing::ValuesIn(KITS), testing::Values(Reads::ring, Reads::key),
                                          testing::ValuesIn(HOLDS)),
                         [](const testing::TestParamInfo<std::tuple<Kit, Reads, Hold>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    testing::PrintToString(std::get<1>(info.param)) + "_" +
                                    std::get<2>(info.param).name;
                         });

}  // namespace
