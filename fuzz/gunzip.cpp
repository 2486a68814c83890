// Downloaded gzip files are unpacked before any check can vouch for their
// content: any bytes either unpack within the limit or fail with an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "QZEKit/CatalogDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qze::kit;
    constexpr std::uint64_t LIMIT = 4 << 20;
    std::span<const std::uint8_t> bytes(data, size);
    try {
        Bytes out = Catalog::gunzip(bytes, LIMIT);
        if (out.size() > LIMIT) std::abort();
        // Anything that is not gzip comes back as it was.
        if ((size < 2 || data[0] != 0x1F || data[1] != 0x8B) && out != Bytes(data, data + size)) std::abort();
    } catch (const CatalogError&) {
    } catch (const InflateError&) {
    }
    return 0;
}
