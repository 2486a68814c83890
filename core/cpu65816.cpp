#include "core/cpu65816_impl.h"

namespace qze::emu {

template class Cpu65816Core<Bus>;
template class Cpu65816Core<Decoder>;

// The entries' forms, which the classes' instantiations leave out; only the
// decoder sums the lamps.
template void Cpu65816Core<Bus>::reset_as<false>();
template u32 Cpu65816Core<Bus>::step_as<false>();
template void Cpu65816Core<Bus>::irq_as<false>();
template void Cpu65816Core<Bus>::nmi_as<false>();
template void Cpu65816Core<Decoder>::reset_as<false>();
template void Cpu65816Core<Decoder>::reset_as<true>();
template u32 Cpu65816Core<Decoder>::step_as<false>();
template u32 Cpu65816Core<Decoder>::step_as<true>();
template void Cpu65816Core<Decoder>::irq_as<false>();
template void Cpu65816Core<Decoder>::irq_as<true>();
template void Cpu65816Core<Decoder>::nmi_as<false>();
template void Cpu65816Core<Decoder>::nmi_as<true>();

}  // namespace qze::emu
