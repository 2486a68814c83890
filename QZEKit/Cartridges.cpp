/*
 * Tells ROM parts apart by their length and a few signature bytes, merges them over the set in
 * use, and keeps the result as files in one folder. sort and install both build a new value and
 * throw before returning it, so a refused file leaves the caller's current set as it was. The
 * system ROM is the one part a set can't do without; load and the merging code treat the others as
 * optional. No state is kept between calls.
 */
#include "QZEKit/Cartridges.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "QZEKit/FileIO.h"
#include "core/file_write.h"
#include "core/files.h"

namespace qze::kit::Cartridges {

namespace fs = std::filesystem;

namespace {

// $FBB3 in the whole ROM and in its $E000 half; $FFFD in the half.
constexpr std::size_t ID_OFFSET = 0x3BB3;
constexpr std::size_t HALF_ID_OFFSET = 0x1BB3;
constexpr std::size_t HALF_RESET_HIGH_OFFSET = 0x1FFD;
constexpr std::uint8_t IIE_ID = 0x06;

// Callers count on this not returning: the code after each check uses the value as good.
[[noreturn]] void fail(const std::string& message) { throw CatalogError(message); }

// Indexes without looking at the length, so the half must hold 8,192 bytes. The second test reads
// the reset vector's high byte: above $BF, the machine starts inside $C000-$FFFF, where its ROM
// lies.
bool isUpperHalf(const Bytes& half) { return half[HALF_ID_OFFSET] == IIE_ID && half[HALF_RESET_HIGH_OFFSET] > 0xBF; }

bool isCharsSize(std::size_t size) { return size == SMALL_CHARS_BYTES || size == HALF_BYTES; }

// A kept part, or none when it cannot be read or has the wrong size.
std::optional<Bytes> readPart(const fs::path& file, std::size_t largest, bool (*fits)(std::size_t)) {
    // The bound stops an oversized file, and fits then refuses lengths below it that no part has:
    // 5,000 bytes is within a character ROM's bound of 8,192 but is neither 4,096 nor 8,192.
    Bytes bytes;
    if (emu::read_bounded(file.string(), largest, bytes) != emu::FileRead::OK || !fits(bytes.size()))
        return std::nullopt;
    return bytes;
}

}  // namespace

// The length test comes first because offset 7 is read. Four bytes are compared, so this tells the
// two PROMs apart but doesn't prove the rest of the contents.
bool isBootRom(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && bytes[1] == 0x20 && bytes[3] == 0x00 && bytes[5] == 0x03 && bytes[7] == 0x3C;
}

Cartridge sort(const std::vector<RomFile>& files, const std::optional<Cartridge>& current) {
    std::optional<Bytes> rom, chars, boot, sequencer;
    std::vector<const RomFile*> halves;
    for (const RomFile& file : files) {
        const std::size_t size = file.bytes.size();
        // 8 KB may be half of the system ROM or a character ROM, so these files wait until the
        // others are known.
        if (size == HALF_BYTES) {
            halves.push_back(&file);
        } else if (size == ROM_BYTES) {
            if (rom) fail(file.name + ": two 16 KB ROMs; pick one");
            rom = file.bytes;
        } else if (size == SMALL_CHARS_BYTES) {
            if (chars) fail(file.name + ": two character ROMs; pick one");
            chars = file.bytes;
        } else if (size == PROM_BYTES && isBootRom(file.bytes)) {
            if (boot) fail(file.name + ": two Disk II boot ROMs; pick one");
            boot = file.bytes;
        } else if (size == PROM_BYTES) {
            if (sequencer) fail(file.name + ": two 256-byte PROMs that are not boot ROMs; pick one sequencer");
            sequencer = file.bytes;
        } else {
            fail(fmt::format("{}: {} bytes is no IIe ROM (want 16 KB, two 8 KB halves, a 4 KB character ROM, and "
                             "the Disk II's two 256-byte PROMs)",
                             file.name, size));
        }
    }

    // Halves are joined only when no 16 KB ROM was chosen. With one, an 8 KB file is left over for
    // the character ROM.
    if (!rom && !halves.empty()) {
        auto upper = std::find_if(halves.begin(), halves.end(), [](const RomFile* f) { return isUpperHalf(f->bytes); });
        if (upper != halves.end()) {
            // The lower half has no signature tested here: the first other 8 KB file in the user's
            // order is taken. For CD, EF and an 8 KB character ROM, in that order, CD and EF are
            // joined and the third stays in halves.
            auto lower = std::find_if(halves.begin(), halves.end(), [&](const RomFile* f) { return f != *upper; });
            if (lower == halves.end()) fail((*upper)->name + ": the $E000-$FFFF half; pick the $C000-$DFFF half with it");
            Bytes joined = (*lower)->bytes;
            joined.insert(joined.end(), (*upper)->bytes.begin(), (*upper)->bytes.end());
            rom = std::move(joined);
            // The pointers are copied out first because erase_if shifts the elements that lower
            // and upper point at while it is still comparing.
            const RomFile* taken[] = {*lower, *upper};
            std::erase_if(halves, [&](const RomFile* f) { return f == taken[0] || f == taken[1]; });
        }
    }

    // Noted before the loop, which sets chars itself. One leftover 8 KB file is the character ROM,
    // provided no 4 KB one was chosen; a second is refused.
    const bool smallChars = chars.has_value();
    for (std::size_t i = 0; i < halves.size(); ++i) {
        if (smallChars || i > 0) fail(halves[i]->name + ": one 8 KB file too many");
        chars = halves[i]->bytes;
    }

    if (!rom) {
        // Without a system ROM only the disk PROMs can be merged, and only into an existing set. A
        // character ROM among them is refused, since a lone 8 KB file could as well be a ROM half;
        // install takes one whose kind is known.
        if (chars || !current || (!boot && !sequencer))
            fail("No IIe ROM among these: want 16 KB ($C000-$FFFF) or the CD and EF halves");
        Cartridge set = *current;
        if (boot) set.diskBoot = boot;
        if (sequencer) set.diskSequencer = sequencer;
        return set;
    }
    // Joined halves pass through this check too. Both ways give 16,384 bytes, so the offset is in
    // range.
    if ((*rom)[ID_OFFSET] != IIE_ID)
        fail(fmt::format("Not an Apple IIe ROM: $FBB3 is ${:02X}, a IIe's is $06", (*rom)[ID_OFFSET]));
    Cartridge set;
    set.rom = std::move(*rom);
    // For each optional part a new file wins, then the current set's, then none. A new ROM chosen
    // with just a boot PROM keeps the old character ROM and sequencer.
    set.chars = chars ? chars : current ? current->chars : std::nullopt;
    set.diskBoot = boot ? boot : current ? current->diskBoot : std::nullopt;
    set.diskSequencer = sequencer ? sequencer : current ? current->diskSequencer : std::nullopt;
    return set;
}

Cartridge install(Part part, const std::string& name, std::span<const std::uint8_t> bytes,
                  const std::optional<Cartridge>& current) {
    // The ROM takes sort's path, which checks its identity byte and carries over the current set's
    // other parts.
    if (part == Part::rom) return sort({RomFile{name, Bytes(bytes.begin(), bytes.end())}}, current);
    if (!current) fail("Load the Apple IIe ROM first: the other parts go in with it");
    Cartridge set = *current;
    if (part == Part::chars) {
        if (!isCharsSize(bytes.size()))
            fail(fmt::format("{}: {} bytes is no character ROM (want 4 or 8 KB)", name, bytes.size()));
        set.chars = Bytes(bytes.begin(), bytes.end());
        return set;
    }
    if (bytes.size() != PROM_BYTES) fail(fmt::format("{}: {} bytes is no Disk II PROM (want 256)", name, bytes.size()));
    if (part == Part::diskBoot) {
        if (!isBootRom(bytes))
            fail(name + ": not a Disk II boot ROM (no disk controller's signature): the sequencer?");
        set.diskBoot = Bytes(bytes.begin(), bytes.end());
    } else {
        // Both PROMs are 256 bytes long, so a sequencer is recognised only by lacking the boot
        // signature.
        if (isBootRom(bytes)) fail(name + ": that's the Disk II boot ROM (341-0027), not the sequencer");
        set.diskSequencer = Bytes(bytes.begin(), bytes.end());
    }
    return set;
}

std::optional<Cartridge> load(const fs::path& folder) {
    auto rom = readPart(folder / ROM_FILE, ROM_BYTES, [](std::size_t n) { return n == ROM_BYTES; });
    // Without the system ROM the other files aren't even read.
    if (!rom) return std::nullopt;
    const auto isProm = [](std::size_t n) { return n == PROM_BYTES; };
    Cartridge set;
    set.rom = std::move(*rom);
    set.chars = readPart(folder / CHARS_FILE, HALF_BYTES, isCharsSize);
    set.diskBoot = readPart(folder / BOOT_FILE, PROM_BYTES, isProm);
    set.diskSequencer = readPart(folder / SEQUENCER_FILE, PROM_BYTES, isProm);
    return set;
}

SavedFiles save(const Cartridge& set, const fs::path& folder) {
    makeFolder(folder);
    struct Entry {
        const char* name;
        const Bytes* bytes;
    };
    // Pointers into set, null for an absent part. The index ties each entry to its place in
    // staged, so both loops must skip the same ones.
    const std::array<Entry, 4> entries = {{
        {ROM_FILE, &set.rom},
        {CHARS_FILE, set.chars ? &*set.chars : nullptr},
        {BOOT_FILE, set.diskBoot ? &*set.diskBoot : nullptr},
        {SEQUENCER_FILE, set.diskSequencer ? &*set.diskSequencer : nullptr},
    }};
    // Declared outside the loop so that the staged files last until the second loop commits them.
    // A failure while staging throws before any kept file is replaced or removed.
    std::array<emu::StagedFile, 4> staged;
    std::string error;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].bytes) continue;
        const Bytes& bytes = *entries[i].bytes;
        if (!staged[i].stage((folder / entries[i].name).string(),
                             [&](std::FILE* f) { return emu::write_bytes_to(f, bytes); }, error,
                             emu::LinkRule::WITHIN_FOLDER))
            throw FileError(error);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::error_code ignored;
        if (!entries[i].bytes)
            fs::remove(folder / entries[i].name, ignored);
        else if (!staged[i].commit(error))
            throw FileError(error);
    }
    SavedFiles saved;
    saved.rom = folder / ROM_FILE;
    if (set.chars) saved.chars = folder / CHARS_FILE;
    if (set.diskBoot) saved.diskBoot = folder / BOOT_FILE;
    if (set.diskSequencer) saved.diskSequencer = folder / SEQUENCER_FILE;
    return saved;
}

void forget(const fs::path& folder) {
    for (const char* name : {ROM_FILE, CHARS_FILE, BOOT_FILE, SEQUENCER_FILE}) {
        // The error_code overload doesn't throw, so a file that is missing or can't be removed
        // doesn't stop the loop from trying the rest.
        std::error_code ignored;
        fs::remove(folder / name, ignored);
    }
}

}  // namespace qze::kit::Cartridges
