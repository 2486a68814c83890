// The fuzzer's bytes read one at a time, as zeros once they run out.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool more() const { return at < size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};
