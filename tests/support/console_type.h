// Machines with a console line for tests, while the built-in "console"
// keyword still refuses its line.
#pragma once

namespace qze::emu::test {

// Gives the process's "console" keyword a factory that builds a console card
// wired as a machine build wires it; leaves a working keyword alone.
void ensure_console_type();

}  // namespace qze::emu::test
