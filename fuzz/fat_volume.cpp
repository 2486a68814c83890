// SD card images come from users and from downloads: mount any bytes as one,
// walk its directories, map its files and drive the card's file commands on it.
//
// Input: a plain image, or "QZSP", a u32 sector count and records of a u32
// sector number and 512 bytes, so that small inputs can stand for the large
// volumes FAT16 and FAT32 need (unlisted sectors read as zeros).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/FatVolume.h"
#include "devices/SdCard.h"

namespace {

using namespace qze::emu;

// Holds just the sectors that were listed or written, so a huge count costs no memory. The count
// bounds reads and writes alike: a record numbered at or past it stays in the map but can't be
// reached.
class SparseMedia final : public SdMedia {
public:
    u64 count = 0;
    std::map<u64, std::vector<u8>> sectors_held;

    u64 sectors() const override { return count; }
    bool read_sector(u64 sector, u8* out) override {
        if (sector >= count) return false;
        auto it = sectors_held.find(sector);
        if (it == sectors_held.end())
            std::memset(out, 0, SECTOR_BYTES);
        else
            std::memcpy(out, it->second.data(), SECTOR_BYTES);
        return true;
    }
    bool write_sector(u64 sector, const u8* in) override {
        if (sector >= count) return false;
        sectors_held[sector].assign(in, in + SECTOR_BYTES);
        return true;
    }
};

// The top byte is widened before its shift, since 0x80 or more moved up by 24 would not fit a
// signed int. Bytes 78 56 34 12 give 0x12345678.
u32 le32(const u8* p) { return static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<u32>(p[3]) << 24; }

std::shared_ptr<SdMedia> media_from(const u8* data, std::size_t size) {
    if (size >= 8 && std::memcmp(data, "QZSP", 4) == 0) {
        auto m = std::make_shared<SparseMedia>();
        m->count = le32(data + 4);
        // A record needs at least one data byte after its number. One cut short by the end of the
        // input is filled up with zeros: with 530 bytes, the second record starts at 524 and
        // brings 2 bytes.
        for (std::size_t at = 8; at + 4 < size; at += 4 + SdMedia::SECTOR_BYTES) {
            std::vector<u8> s(SdMedia::SECTOR_BYTES, 0);
            std::size_t n = std::min<std::size_t>(SdMedia::SECTOR_BYTES, size - at - 4);
            std::memcpy(s.data(), data + at + 4, n);
            // When a sector number is repeated, the later record replaces the earlier one.
            m->sectors_held[le32(data + at)] = std::move(s);
        }
        return m;
    }
    return std::make_shared<MemoryMedia>("fuzz", std::vector<u8>(data, data + size));
}

constexpr int MAX_DEPTH = 3;
constexpr std::size_t MAX_ENTRIES = 32;
constexpr u64 MAX_FILE_SECTORS = 16;

// Recurses through the directories and gathers paths for the lookups and card commands that
// follow. The depth and entry limits make it end even when a damaged volume has a directory that
// leads back to itself.
void walk(FatVolume& v, SdMedia& media, u32 cluster, const std::string& prefix, int depth,
          std::vector<std::string>& paths) {
    std::vector<FatEntry> entries;
    if (v.list(cluster, entries) != FatVolume::FOUND) return;
    u8 sector[SdMedia::SECTOR_BYTES];
    for (std::size_t i = 0; i < entries.size() && i < MAX_ENTRIES; ++i) {
        const FatEntry& e = entries[i];
        std::string path = prefix + "/" + e.name;
        // Files and directories both count towards the eight, in the order the walk meets them,
        // with a directory ahead of its contents.
        if (paths.size() < 8) paths.push_back(path);
        if (e.directory()) {
            if (depth < MAX_DEPTH) walk(v, media, e.first_cluster, path, depth + 1, paths);
            continue;
        }
        std::vector<SectorRun> runs;
        if (v.sector_runs(e, runs) != FatVolume::FOUND) continue;
        // Counts across all runs of the file, so many short runs share the one limit of 16
        // sectors.
        u64 read = 0;
        for (const SectorRun& r : runs)
            for (u64 k = 0; k < r.length && read < MAX_FILE_SECTORS; ++k, ++read)
                media.read_sector(r.first_card_sector + k, sector);
    }
}

// Sends the command first, then a whole sector of parameter bytes, and moves the clock on so the
// card can act. An open carries the handle in byte 0 and its path from byte 2; other commands have
// the text at byte 0.
void command_with_parameter(SdCard& card, u64& now, u8 command, const std::string& text, u8 handle) {
    std::vector<u8> p(SdMedia::SECTOR_BYTES, 0);
    std::size_t at = 0;
    if (command == SdCard::CMD_OPEN) {
        p[0] = handle;
        at = 2;
    }
    // The cut leaves at least one zero after the text: at most 509 characters for an open, 511
    // otherwise.
    std::memcpy(p.data() + at, text.data(), std::min(text.size(), p.size() - at - 1));
    card.write(SdCard::COMMAND, command);
    for (u8 b : p) card.write(SdCard::DATA, b);
    now += SdCard::US.to_master(200);
    card.sync(now);
}

// Takes at most four sectors while the card is busy, so a long answer can't hold up the run. The
// control write and the delay follow in either case, before the next command is sent.
void drain(SdCard& card, u64& now) {
    for (int s = 0; s < 4 && (card.peek(SdCard::STATUS) & SdCard::ST_BUSY); ++s) {
        for (u64 i = 0; i < SdMedia::SECTOR_BYTES; ++i) card.read(SdCard::DATA);
        now += SdCard::US.to_master(100);
        card.sync(now);
    }
    card.write(SdCard::CONTROL, 2);
    now += SdCard::US.to_master(SdCard::READY_DELAY_US);
    card.sync(now);
}

}  // namespace

// Uses the same media twice, first mounted directly and then through the card. The card part runs
// even if the mount fails, so its commands also meet images that hold no volume.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<SdMedia> media = media_from(data, size);
    std::string error;
    std::vector<std::string> paths;
    if (auto v = FatVolume::mount(media, error)) {
        walk(*v, *media, 0, "", 0, paths);
        FatEntry e;
        for (const std::string& p : paths) v->lookup(p, e);
    }

    SdCard card;
    u64 now = 0;
    card.insert(media, true);
    now += SdCard::US.to_master(SdCard::READY_DELAY_US);
    card.sync(now);
    command_with_parameter(card, now, SdCard::CMD_LIST, "/", 0);
    drain(card, now);
    // Added last, the root is among the four paths tried below just when the walk found fewer than
    // four.
    paths.push_back("/");
    for (std::size_t i = 0; i < paths.size() && i < 4; ++i) {
        command_with_parameter(card, now, SdCard::CMD_OPEN, paths[i], 1);
        // The read goes ahead whether or not the open succeeded, so it also meets a handle with no
        // file behind it.
        card.write(SdCard::HANDLE, 1);
        card.write(SdCard::COUNT_LOW, 2);
        card.write(SdCard::COMMAND, SdCard::CMD_READ);
        now += SdCard::US.to_master(100);
        card.sync(now);
        drain(card, now);
        command_with_parameter(card, now, SdCard::CMD_LIST, paths[i], 0);
        drain(card, now);
    }
    card.write(SdCard::COMMAND, SdCard::CMD_IDENTIFY);
    now += SdCard::US.to_master(100);
    card.sync(now);
    drain(card, now);
    return 0;
}
