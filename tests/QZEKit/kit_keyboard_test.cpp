// The kits the build stages, typed on as the main window types: key codes
// through the library's keyboard model to the USB card, a burst of them as
// fast as the card takes them while a listing runs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "QZEKit/KeyMap.h"
#include "QZEKit/Machine.h"

namespace qze::kit {
namespace {

constexpr uint64_t CPU_HZ = 8'181'818;

struct Kit {
    const char* name;
    const char* description;  // under the build's machines/
    uint32_t switches;        // the monitor, quietly
    uint32_t at;              // RAM the test deposits at
    uint32_t listing;         // a range listed, from 0, that outlasts the typing
    int gap_ms;               // from one key to the next; 0: every key at once
    // The deposit lines typed: the digits of each line's address, its bytes.
    std::vector<std::pair<int, int>> lines;
    int room;  // keys the firmware keeps while a listing runs, when every key comes at once
};
void PrintTo(const Kit& kit, std::ostream* os) { *os << kit.name; }

const Kit KITS[] = {
    {"Qz1", "1.0/backplane.machine", 0x02, 0x0500, 0x3BFF, 0, {{3, 16}, {4, 16}, {4, 16}, {4, 16}, {4, 12}}, 255},
    {"Qz2", "0.12/qz-2.machine", 0x03, 0x5000, 0x3BFF, 0, {{4, 16}, {4, 16}, {4, 16}, {4, 16}, {6, 11}}, 255},
    // As a person types, all through the longest listing: some 180 keys.
    {"Qz1TenKeysASecond", "1.0/backplane.machine", 0x02, 0x0500, 0xFFFF, 100, {{4, 16}, {4, 16}, {4, 16}, {4, 4}}, 0},
};

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The key code and Shift that type a character on the host's keyboard.
std::pair<uint16_t, bool> key_for(char c) {
    uint8_t usage = 0;
    if (c >= '1' && c <= '9')
        usage = static_cast<uint8_t>(30 + (c - '1'));
    else if (c >= 'A' && c <= 'F')
        usage = static_cast<uint8_t>(4 + (c - 'A'));
    else
        usage = c == '0' ? 39 : c == '\r' ? 40 : c == ' ' ? 44 : c == '.' ? 55 : c == ':' ? 51 : 0;
    EXPECT_NE(usage, 0) << "no key types " << int(c);
    for (const KeyMap::Entry& e : KeyMap::table)
        if (e.usage == usage) return {e.keyCode, c == ':'};
    return {0xFFFF, false};
}

class KitKeyboard : public testing::TestWithParam<Kit> {
protected:
    void SetUp() override {
        machine.open(std::string(QZE_BUILD_DIR) + "/machines/" + GetParam().description);
        machine.setSwitchRegister(GetParam().switches);
        machine.powerOn();
        ASSERT_TRUE(runUntil("\n*", 0, 2));
    }

    // The keys of the text, a key every `gap_ms`, the machine running
    // meanwhile; with no gap every key at once, as the host hands them over
    // faster than the card takes them, and the card keeps them in order.
    // Letters come in the case Caps Lock gives them.
    void type(const std::string& text, int gap_ms = 0) {
        for (char c : text) {
            auto [code, shift] = key_for(c);
            ASSERT_TRUE(keyboard.keyDown(code, shift ? KeyModifiers::shift : KeyModifiers{}));
            ASSERT_TRUE(keyboard.keyUp(code));
            run(static_cast<uint64_t>(gap_ms) * CPU_HZ / 1000);
        }
    }
    void run(uint64_t cycles) {
        for (uint64_t done = 0; done < cycles; done += 20'000) {
            machine.run(20'000);
            for (char c : machine.takeOutputText()) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    bool runUntil(const std::string& text, size_t from, int seconds) {
        for (uint64_t cycles = 0; out.find(text, from) == std::string::npos && cycles < seconds * CPU_HZ;
             cycles += 20'000)
            run(20'000);
        return out.find(text, from) != std::string::npos;
    }
    uint8_t peek(uint32_t address) {
        return machine.is65816() ? machine.peekLong(address) : machine.peek(static_cast<uint16_t>(address));
    }

    Machine machine;
    UsbKeyboard keyboard{[this](uint8_t usage, bool down) { machine.usbKey(usage, down); }};
    std::string out;  // what the terminal showed, in capitals
};

INSTANTIATE_TEST_SUITE_P(Kits, KitKeyboard, testing::ValuesIn(KITS),
                         [](const testing::TestParamInfo<Kit>& info) { return info.param.name; });

TEST_P(KitKeyboard, KeysTypedBehindAListingArriveWhole) {
    // While a listing runs the firmware keeps as many keys as it has room
    // for, holds one more, and leaves the next in the card, which keeps it
    // for as long as no key comes behind it: deposit lines of just so many
    // characters, typed as fast as the card takes them, all arrive. So do
    // those a person types all through the longest listing, each Return
    // among them, or two lines would run into one at the wrong addresses.
    const Kit& kit = GetParam();
    std::string deposits;
    std::vector<uint8_t> bytes;
    for (const auto& [digits, count] : kit.lines) {
        deposits += hex(kit.at + static_cast<uint32_t>(bytes.size()), digits) + ":";
        for (int i = 0; i < count; ++i) {
            bytes.push_back(static_cast<uint8_t>(0x61 + bytes.size()));
            deposits += ' ';
            deposits += hex(bytes.back(), 2);
        }
        deposits += "\r";
    }
    if (kit.room) {
        ASSERT_EQ(deposits.size(), static_cast<size_t>(kit.room + 2));
    }
    const std::string listing = "0." + hex(kit.listing, 4) + "\r";
    const std::string last_row = hex(kit.listing & ~0xFu, machine.is65816() ? 6 : 4) + ": ";
    size_t from = out.size();
    type(listing);
    ASSERT_TRUE(runUntil(hex(0x10, machine.is65816() ? 6 : 4) + ": ", from, 1));
    type(deposits, kit.gap_ms);
    EXPECT_EQ(out.find(last_row, from), std::string::npos) << "typed while the listing ran";
    ASSERT_TRUE(runUntil(last_row, from, 10));
    const size_t listed = out.find(last_row, from);
    EXPECT_EQ(machine.usbPendingKeys(), 0) << "all typed while the listing ran";
    const std::string last_line = deposits.substr(deposits.rfind('\r', deposits.size() - 2) + 1);
    ASSERT_TRUE(runUntil(last_line.substr(0, last_line.size() - 1) + "\r\n*", listed, 2))
        << out.substr(listed, 400);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(peek(kit.at + static_cast<uint32_t>(i)), bytes[i]) << "at " << hex(kit.at + static_cast<uint32_t>(i), 4);
    machine.run(CPU_HZ / 10);
    EXPECT_EQ(machine.takeOutputText(), "") << "the prompt waits, nothing typed on it";
}

}  // namespace
}  // namespace qze::kit
