// A library Machine opened on a small description the test writes: RAM, a
// ROM at $F000 that resets into the given program, the terminal PIA, and
// whatever extra lines the test needs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QZEKit/Machine.h"
#include "tests/support/temp_folder.h"
#include "tests/system/session_machine.h"

namespace qze::kit::test {

using emu::test::TempFolder;

struct KitMachine {
    TempFolder dir;
    Machine machine;

    // Opens it; false (with a test failure) when the core refuses.
    bool open(const std::string& cpu, const std::vector<unsigned char>& program = {0xDB},
              const std::string& extra = "", const std::string& labels = "") {
        return openDescription(emu::test::write_rom_machine(dir, cpu, program, extra), labels);
    }

    bool openDescription(const std::string& description, const std::string& labels = "") {
        try {
            if (labels.empty())
                machine.open(description);
            else
                machine.open(description, std::nullopt, dir.write("m.lbl", labels));
        } catch (const MachineError& e) {
            ADD_FAILURE() << e.what();
            return false;
        }
        return true;
    }
};

}  // namespace qze::kit::test
