// The memory types: ram, rom and flash share one factory.
#include <algorithm>
#include <memory>
#include <string>

#include "core/files.h"
#include "core/machine_description.h"
#include "core/memory.h"
#include "core/text_scan.h"
#include "system/builtin_devices.h"

namespace qze::emu {

namespace {

Built build_memory(BuildContext& ctx, DeviceLine& line, std::string& error) {
    const std::string& keyword = line.keyword;
    u64 count = u64{line.range.last} - line.range.first + 1;
    if (keyword == "flash" && (count & 1)) {
        error = "flash: two chips, even and odd bytes: want an even size";
        return {};
    }
    if (keyword != "ram" && line.image.empty()) {
        error = keyword + ": needs an image file, or - for erased flash";
        return {};
    }
    // Counted before the bytes are made: a refused line allocates nothing.
    error = ctx.claim_memory(keyword, count);
    if (!error.empty()) return {};
    if (keyword == "ram") return Built{std::make_unique<Ram>(count), nullptr};
    std::unique_ptr<Rom> rom;
    if (keyword == "flash") {
        auto flash = std::make_unique<Flash>(count);
        flash->set_decoder(&ctx.decoder);
        rom = std::move(flash);
    } else {
        rom = std::make_unique<Rom>(count);
    }
    if (line.image == "-") {
        std::fill(rom->image_bytes().begin(), rom->image_bytes().end(), u8{0xFF});
        return Built{std::move(rom), nullptr};
    }
    std::string why;
    u64 loaded = 0;
    // An image short of its range (an empty file, the wrong file) would leave
    // the vectors at the range's end unset, and the board dead without a word.
    if (rom->load_image(line.image, 0, &why, &loaded) && loaded < count)
        why = size_text(loaded) + ", but " + description::range_text(line.range.first, line.range.last) + " is " +
              size_text(count) + " (want an image as large as its range)";
    if (!why.empty()) {
        error = keyword + ": cannot load " + printable_path(line.image) + ": " + why;
        return {};
    }
    return Built{std::move(rom), nullptr};
}

DeviceType memory(const std::string& keyword) {
    DeviceType t;
    t.keyword = keyword;
    t.form = DeviceType::RANGE;
    t.takes_image = keyword != "ram";
    t.factory = build_memory;
    return t;
}

}  // namespace

void register_memory_devices(DeviceRegistry& registry) {
    registry.add(memory("ram"));
    registry.add(memory("rom"));
    registry.add(memory("flash"));
}

}  // namespace qze::emu
