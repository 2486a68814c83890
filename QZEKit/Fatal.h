// Conditions a working core never produces (a handle that cannot be made,
// negative counts, more samples than asked for) stop the program: going on
// would only hide the fault.
#pragma once

#include <string_view>

namespace qze::kit {

[[noreturn]] void fatalError(std::string_view message);

}  // namespace qze::kit
