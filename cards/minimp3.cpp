// The MP3 decoder's implementation, compiled once: Layer III only, as the
// streams' framer hands it nothing else.
#define MINIMP3_ONLY_MP3
#define MINIMP3_IMPLEMENTATION
#include <cstdint>

#include "minimp3.h"
