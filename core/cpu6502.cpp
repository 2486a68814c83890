#include "core/cpu6502.h"

namespace qze::emu {

// The two buses the emulator runs a 6502 on: the machine's decoder, called
// directly, and any other Bus through its virtual calls.
template class Cpu6502Core<Bus>;
template class Cpu6502Core<Decoder>;

}  // namespace qze::emu
