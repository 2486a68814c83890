#include "core/cpu65816_impl.h"

namespace qze::emu {

template class Cpu65816Core<Bus>;
template class Cpu65816Core<Decoder>;

}  // namespace qze::emu
