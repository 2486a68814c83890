// Whole machines for the tests that compare runs cycle by cycle. Two keep
// every kind of memory mapping busy: a QZ-1 (W65C02S, backplane bridge,
// front panel rev 1) and a QZ-2 (W65C816S, its bridge, a DMA controller,
// front panel rev 2). Their programs are tests/system/asm/qz1_exercise.s and
// qz2_exercise.s; setting physical $0F makes either stop itself once. A
// third mostly waits for interrupts; two more talk through a panel.
#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace qze::emu::test {

inline std::string write_qz1_exercise(const TempFolder& dir) {
    return dir.write("qz1.machine", "cpu w65c02s\n"
                                    "northbridge backplane rng_chip=none\n"
                                    "ram 000000-0FFFFF\n"
                                    "ram E00000-E0FFFF\n"
                                    "rom F7C000-F7FFFF " QZE_ASM_DIR "/tests/system/asm/qz1_exercise.bin\n"
                                    "pia6821 010-013 space=io name=terminal\n"
                                    "via6522 600-60F space=io irq\n"
                                    "console 700-77F space=io\n");
}

inline std::string write_qz2_exercise(const TempFolder& dir) {
    return dir.write("qz2.machine", "cpu w65c816s\n"
                                    "northbridge qz2 rng_chip=none\n"
                                    "ram 000000-0FFFFF\n"
                                    "ram F00000-F0FFFF\n"
                                    "rom 000000-00FFFF space=rom " QZE_ASM_DIR "/tests/system/asm/qz2_exercise.bin\n"
                                    "pia6821 0010-0013 space=io name=terminal\n"
                                    "via6522 3000-300F space=io irq\n"
                                    "console 7000-707F space=io rev=2\n"
                                    "dma 8000-807F space=io rev=4\n");
}

// A W65C02S that spends most of its time in WAI, woken by a VIA timer:
// tests/system/asm/doze.s.
inline std::string write_doze(const TempFolder& dir) {
    return dir.write("doze.machine", "cpu w65c02s\n"
                                     "ram 0000-7FFF\n"
                                     "via6522 8000-800F irq\n"
                                     "pia6821 9000-9003 name=terminal\n"
                                     "rom F000-FFFF " QZE_ASM_DIR "/tests/system/asm/doze.bin\n");
}

// A W65C02S whose only console is a 16x2 panel named lcd: it greets on the
// first row at once and on the second about 0.3 s later
// (tests/system/asm/panel_hello.s).
inline std::string write_panel_hello(const TempFolder& dir) {
    return dir.write("panel.machine", "cpu w65c02s\n"
                                      "ram 0000-7FFF\n"
                                      "via6522 8000-800F name=v\n"
                                      "hd44780 via=v name=lcd data=PB0-7 rs=PA0 rw=PA1 e=PA2 size=16x2\n"
                                      "rom F000-FFFF " QZE_ASM_DIR "/tests/system/asm/panel_hello.bin\n");
}

// A W65C02S at 1 MHz with a 16x2 panel named lcd that counts 1 to 9, each
// count written three times, while lines "LINE 1" to "LINE 9" go out on an
// ACIA named terminal (only with serial); then it stops
// (tests/system/asm/panel_count.s).
inline std::string write_panel_count(const TempFolder& dir, bool serial) {
    return dir.write(serial ? "panel_serial.machine" : "panel_count.machine",
                     std::string("cpu w65c02s\n"
                                 "clock cpu hz=1000000\n"
                                 "ram 0000-7FFF\n"
                                 "via6522 8000-800F name=v\n"
                                 "hd44780 via=v name=lcd data=PB0-7 rs=PA0 rw=PA1 e=PA2 size=16x2\n"
                                 "rom F000-FFFF " QZE_ASM_DIR "/tests/system/asm/panel_count.bin\n") +
                         (serial ? "acia6551 D010-D013 name=terminal\n" : ""));
}

// A breadboard computer: a W65C02S at 1 MHz, RAM 0000-3FFF, an ACIA named
// terminal at 5000 on the IRQ line, a VIA at 6000 whose port B drives a 16x2
// panel in 4-bit mode, and 32 KB of ROM at 8000 with its label file beside
// it (tests/machines/breadboard/breadboard.s). The panel shows HELLO, a yen
// sign, an arrow and the board's own glyph 0; the terminal says HELLO FROM
// THE BOARD and echoes each key, which also lands on the panel's second row.
// extra comes after the lines, name replaces the panel's name.
inline std::string breadboard_description(const std::string& extra = "", const std::string& lcd = "name=lcd") {
    return "cpu w65c02s\n"
           "clock cpu hz=1000000\n"
           "ram 0000-3FFF\n"
           "acia6551 5000-5003 irq name=terminal\n"
           "via6522 6000-600F name=via\n"
           "hd44780 via=via " +
           lcd +
           " data=PB0-3 rs=PB4 rw=PB5 e=PB6\n"
           "rom 8000-FFFF " QZE_ASM_DIR "/tests/machines/breadboard/breadboard.bin\n" +
           extra;
}

inline std::string write_breadboard(const TempFolder& dir, const std::string& extra = "",
                                    const std::string& lcd = "name=lcd") {
    return dir.write("breadboard.machine", breadboard_description(extra, lcd));
}

// A breadboard computer without a console card: a W65C02S, RAM, a 32 KB ROM
// at 8000 and an ACIA named terminal at 5000 on the IRQ line, whose handler
// keeps every byte received, 02FE on, and echoes it
// (tests/system/asm/irq_board.s, labels in irq_board.lbl).
inline const std::string IRQ_BOARD_LABELS = QZE_ASM_DIR "/tests/system/asm/irq_board.lbl";
inline std::string write_irq_board(const TempFolder& dir, const std::string& name = "board.machine") {
    return dir.write(name, "cpu w65c02s\n"
                           "ram 0000-3FFF\n"
                           "acia6551 5000-5003 irq name=terminal\n"
                           "rom 8000-FFFF " QZE_ASM_DIR "/tests/system/asm/irq_board.bin\n");
}

}  // namespace qze::emu::test
