// Disk images come from the user's files: the parser must refuse what it
// cannot take and never read past the bytes it is given. What it accepts must
// survive being written out as WOZ 2 and read again, decoding back to sectors
// and a spin under the controller's head. A second pass clears the CRC field,
// so mutations get past the checksum into the chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/Disk2Controller.h"
#include "devices/DiskImage.h"

using namespace qze::emu;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void exercise(const std::shared_ptr<DiskImage>& disk) {
    for (u8 index : disk->tmap) check(index == DiskImage::NO_TRACK || index < disk->tracks.size());
    for (const DiskTrack& t : disk->tracks) check(t.bit_count > 0 && t.bits.size() >= (t.bit_count + 7) / 8);

    std::string error;
    std::vector<u8> woz;
    if (disk->to_woz2(woz, error)) {
        auto again = DiskImage::parse(woz, "again.woz", error);
        check(again && again->tmap == disk->tmap && again->tracks.size() == disk->tracks.size());
        check(again->woz_chunks == disk->woz_chunks);
        for (size_t k = 0; k < disk->tracks.size(); ++k)
            check(again->tracks[k].bit_count == disk->tracks[k].bit_count);
    } else {
        check(!error.empty() && woz.empty());
    }

    std::vector<u8> sectors;
    for (u8 order : {DiskImage::ORDER_DOS, DiskImage::ORDER_PRODOS})
        if (disk->to_sectors(order, sectors, error)) check(sectors.size() == DiskImage::SECTOR_IMAGE_BYTES);

    // The head walks out across every quarter track while the disk turns.
    Disk2Controller controller;
    controller.insert(0, disk);
    u64 tick = 0;
    controller.access(9, false, 0, true);
    for (u32 step = 0; step < 90; ++step) {
        controller.access(2 * (step % 4) + 1, false, 0, true);
        controller.access(2 * ((step + 3) % 4), false, 0, true);
        tick += 140 * (step % 3 == 0 ? 5000 : 300);
        controller.sync(tick);
    }
    check(controller.state().quarter_track1 < DiskImage::QUARTER_TRACKS);

    disk->track_for_write(disk->tmap[2] == DiskImage::NO_TRACK ? 2 : 200);
    if (disk->to_woz2(woz, error)) check(DiskImage::parse(woz, "written.woz", error) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<u8> bytes(data, data + size);
    for (int pass = 0; pass < 2; ++pass) {
        std::string error;
        auto disk = DiskImage::parse(bytes, pass ? "GAME.PO" : "disk.woz", error);
        if (disk)
            exercise(disk);
        else
            check(!error.empty());
        if (size < 12) break;
        bytes[8] = bytes[9] = bytes[10] = bytes[11] = 0;
    }
    return 0;
}
