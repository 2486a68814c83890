/*
 * Prints a message to stderr and aborts; the precision argument handles views without a
 * terminating null.
 */
#include "QZEKit/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace qze::kit {

void fatalError(std::string_view message) {
    std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace qze::kit
