/*
 * Drives an SD card controller through its registers and checks data, timing, errors and
 * interrupts. The fixture builds a small FAT image in memory, inserts it and moves time by hand,
 * so each delay can be tested one microsecond before and at its end. A command goes in through the
 * address, count and command registers; data then passes through a port of 512-byte sectors, and
 * completion shows in the status, error and interrupt registers. Sectors are addressed on the
 * whole card or inside a file opened under a handle. Later tests use DMA and the decoder's clock
 * instead.
 */
#include "devices/SdCard.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/decoder.h"
#include "tests/support/fat_image.h"

namespace qze::emu {
namespace {

using test::FatImage;
using test::FatLayout;
using test::file_data;

// Converts microseconds to the master ticks that sync() and next_event() use.
u64 us(u64 n) { return SdCard::US.to_master(n); }

class SdCardTest : public ::testing::Test {
protected:
    // The root ends up with four entries in this order: README, DOCS, LOCKED and SPLIT. The
    // listing test relies on both number and order.
    void SetUp() override {
        image.add_file(FatImage::ROOT, "README  TXT", u"Read Me.txt", readme);
        u32 docs = image.add_dir(FatImage::ROOT, "DOCS       ");
        // Sizes run from 0 to 700 bytes, so FILE0 is an empty file. Eight entries fill a listing
        // sector exactly.
        for (int i = 0; i < 8; ++i) {
            std::string name = "FILE" + std::to_string(i) + "   TXT";
            image.add_file(docs, name, {}, file_data(100 * static_cast<std::size_t>(i), static_cast<u8>(i)));
        }
        // FAT attribute 21 (hex) is archive plus read-only.
        image.add_file(FatImage::ROOT, "LOCKED  BIN", {}, file_data(512, 7), 0x21);
        // A 1,000-byte file whose two sectors lie in two clusters apart.
        u32 a = image.add_file(FatImage::ROOT, "SPLIT   BIN", {}, split);
        // Moves the second half of the file to a newly allocated cluster b, links a to b and frees
        // a + 1. The old place is zeroed, so code that just reads on from the first cluster gets
        // zeros instead of the file.
        u32 b = image.allocate(1);
        std::memcpy(image.cluster_bytes(b), image.cluster_bytes(a + 1), 512);
        std::memset(image.cluster_bytes(a + 1), 0, 512);
        image.set_fat(a, b);
        image.set_fat(a + 1, 0);
        split_second = image.cluster_sector(b);
        media = image.media("qzdos.img");
    }

    // Inserted and past the ready delay.
    void insert_ready(std::shared_ptr<SdMedia> m) {
        card.insert(std::move(m), true);
        advance(SdCard::READY_DELAY_US);
        // Writing ones clears interrupt bits; this removes the notice of the insertion so that a
        // test sees only its own.
        card.write(SdCard::IRQ_STATUS, 0xFF);
    }
    // The card counts each delay from the tick it starts at, so time moves
    // in the same rounded steps here.
    void advance(u64 n_us) {
        // The card takes an absolute time, so the sum is kept here and never goes back.
        now += us(n_us);
        card.sync(now);
    }
    void command(u8 code, u32 lba = 0, u16 count = 1) {
        // Address and count go in low byte first. COMMAND comes last because writing it starts the
        // work with whatever the other registers hold.
        for (u32 i = 0; i < 4; ++i) card.write(SdCard::LBA0 + i, static_cast<u8>(lba >> (8 * i)));
        card.write(SdCard::COUNT_LOW, static_cast<u8>(count));
        card.write(SdCard::COUNT_HIGH, static_cast<u8>(count >> 8));
        card.write(SdCard::COMMAND, code);
    }
    // A peek leaves the card as it is; on DATA it shows the next byte without taking it.
    u8 reg(u32 offset) { return card.peek(offset); }
    // The top byte is widened before the shift, since a value of 80 or more would not fit a signed
    // int.
    u32 lba() { return reg(6) | reg(7) << 8 | reg(8) << 16 | static_cast<u32>(reg(9)) << 24; }
    u16 count() { return static_cast<u16>(reg(10) | reg(11) << 8); }
    std::vector<u8> read_sector_data() {
        std::vector<u8> s(512);
        // Each read takes one byte from the port. Without a waiting sector it gives FF and nothing
        // moves, so callers advance the time first.
        for (u8& b : s) b = card.read(SdCard::DATA);
        return s;
    }
    void write_sector_data(const std::vector<u8>& s) {
        for (u8 b : s) card.write(SdCard::DATA, b);
    }
    std::vector<u8> sector_of(const SdMedia& m, u64 n) {
        // The cast is valid for memory-backed media only; sparse or failing media must not be
        // passed here.
        const auto& bytes = static_cast<const MemoryMedia&>(m).bytes();
        return {bytes.begin() + static_cast<std::ptrdiff_t>(n * 512),
                bytes.begin() + static_cast<std::ptrdiff_t>(n * 512 + 512)};
    }
    // Runs a command that takes a parameter sector and waits for it to finish.
    void parameter_command(u8 code, std::vector<u8> parameter) {
        // Padding to 512 bytes does two jobs: the last byte completes the sector and starts the
        // command, and the zeros end the path.
        parameter.resize(512);
        card.write(SdCard::COMMAND, code);
        write_sector_data(parameter);
        advance(SdCard::COMMAND_DELAY_US);
    }
    void open(u8 handle, const std::string& path, u8 flags = 0) {
        // Byte 0 is the handle, byte 1 the flags and the path follows. Flag 1 opens the file
        // read-only.
        std::vector<u8> p = {handle, flags};
        p.insert(p.end(), path.begin(), path.end());
        parameter_command(SdCard::CMD_OPEN, p);
    }
    void expect_done(u8 error) {
        EXPECT_EQ(reg(SdCard::ERROR), error);
        // Either the error bit alone or neither bit: a finished command is never still busy.
        EXPECT_EQ(reg(SdCard::STATUS) & (SdCard::ST_ERROR | SdCard::ST_BUSY), error ? SdCard::ST_ERROR : 0);
        EXPECT_EQ(reg(SdCard::IRQ_STATUS) & SdCard::IRQ_DONE, SdCard::IRQ_DONE);
        // Clears the done bit, so the next check cannot pass on the notice of an earlier command.
        card.write(SdCard::IRQ_STATUS, SdCard::IRQ_DONE);
    }

    std::vector<u8> readme = file_data(1500, 3);
    std::vector<u8> split = file_data(1000, 4);
    // Sector number on the card of SPLIT's moved second half.
    u64 split_second = 0;
    FatImage image{FatLayout{.total_sectors = 4096}};
    std::shared_ptr<MemoryMedia> media;
    SdCard card;
    u64 now = 0;
};

TEST_F(SdCardTest, RegistersAndIdentifier) {
    EXPECT_EQ(card.size(), 128u);
    EXPECT_EQ(reg(SdCard::IDENT), 0x71);
    EXPECT_EQ(SdCard(true).peek(SdCard::IDENT), 0x72);
    EXPECT_EQ(reg(SdCard::STATUS), 0);
    // These offsets give FF on a read, the write-only command register at 3 among them.
    for (u32 off : {3u, 5u, 15u, 18u, 19u, 20u, 21u, 64u, 126u}) EXPECT_EQ(reg(off), 0xFF) << off;
    // Unused bits are dropped: FD leaves 5 in the three-bit handle, and FF leaves 1 in the high
    // part of the index. For CONTROL, FD has bit 1 clear, since a one there would abort.
    card.write(SdCard::HANDLE, 0xFD);
    card.write(SdCard::IRQ_ENABLE, 0xFF);
    card.write(SdCard::INDEX_LOW, 0x34);
    card.write(SdCard::INDEX_HIGH, 0xFF);
    card.write(SdCard::CONTROL, 0xFD);
    EXPECT_EQ(reg(SdCard::HANDLE), 5);
    EXPECT_EQ(reg(SdCard::IRQ_ENABLE), 3);
    EXPECT_EQ(reg(SdCard::INDEX_LOW), 0x34);
    EXPECT_EQ(reg(SdCard::INDEX_HIGH), 1);
    EXPECT_EQ(reg(SdCard::CONTROL), 1);
    command(0x55);
    expect_done(SdCard::ERR_COMMAND);
    command(SdCard::CMD_READ);
    expect_done(SdCard::ERR_NOT_READY);
    // Both commands failed, yet they count, as each was given to an idle card.
    EXPECT_EQ(card.command_count(), 2u);
    card.reset();
    EXPECT_EQ(reg(SdCard::HANDLE), 0);
    EXPECT_EQ(reg(SdCard::CONTROL), 0);
    EXPECT_EQ(reg(SdCard::ERROR), 0);
}

TEST_F(SdCardTest, NotReadyUntilFiftyMillisecondsAfterInsertion) {
    card.write(SdCard::IRQ_ENABLE, 3);
    card.insert(media, true);
    EXPECT_EQ(reg(SdCard::STATUS), SdCard::ST_PRESENT);
    EXPECT_EQ(reg(SdCard::IRQ_STATUS), SdCard::IRQ_MEDIA);
    EXPECT_TRUE(card.irq());
    card.write(SdCard::IRQ_STATUS, SdCard::IRQ_MEDIA);
    EXPECT_FALSE(card.irq());
    // One microsecond short of the delay: the card is present but still refuses a read.
    advance(SdCard::READY_DELAY_US - 1);
    command(SdCard::CMD_READ);
    expect_done(SdCard::ERR_NOT_READY);
    advance(1);
    // The error of the refused read stays in the status when the card becomes ready; the next
    // accepted command clears it.
    EXPECT_EQ(reg(SdCard::STATUS), SdCard::ST_PRESENT | SdCard::ST_READY | SdCard::ST_ERROR);
    command(SdCard::CMD_READ);
    EXPECT_EQ(reg(SdCard::ERROR), 0);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_BUSY, SdCard::ST_BUSY);
    // A kept card goes back in without a notice.
    SdCard other;
    other.insert(media, false);
    EXPECT_EQ(other.peek(SdCard::IRQ_STATUS), 0);
}

TEST_F(SdCardTest, ReadTwoSectorsWithTheirTiming) {
    insert_ready(media);
    card.write(SdCard::IRQ_ENABLE, 1);
    command(SdCard::CMD_READ, 5, 2);
    // The first sector takes 100 us from the command, and the card announces that moment as its
    // next event.
    EXPECT_EQ(card.next_event(), now + us(100));
    advance(99);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, 0);
    EXPECT_EQ(reg(SdCard::DATA), 0xFF);
    EXPECT_EQ(card.read(SdCard::DATA), 0xFF);  // out of turn: nothing moves
    advance(1);
    EXPECT_EQ(reg(SdCard::STATUS), SdCard::ST_BUSY | SdCard::ST_READY | SdCard::ST_PRESENT | SdCard::ST_DRQ);
    EXPECT_EQ(reg(SdCard::DATA), sector_of(*media, 5)[0]);
    EXPECT_EQ(read_sector_data(), sector_of(*media, 5));
    // After one sector the address has gone from 5 to 6 and the count from 2 to 1, so the
    // registers show what is still to come.
    EXPECT_EQ(lba(), 6u);
    EXPECT_EQ(count(), 1u);
    // The second sector comes 25 us after the first.
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, 0);
    advance(24);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, 0);
    advance(1);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, SdCard::ST_DRQ);
    // Having the last sector ready is not the end: the interrupt comes when its final byte has
    // been read.
    EXPECT_FALSE(card.irq());
    EXPECT_EQ(read_sector_data(), sector_of(*media, 6));
    EXPECT_TRUE(card.irq());
    expect_done(0);
    EXPECT_EQ(lba(), 7u);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(card.next_event(), NEVER);
}

TEST_F(SdCardTest, BothBuffersFillWhileTheProgramWaits) {
    insert_ready(media);
    command(SdCard::CMD_READ, 10, 3);
    // Long enough for far more than three sectors, yet the card stops at two because it has two
    // buffers.
    advance(1000);
    // Two sectors wait; the third comes once a buffer is free.
    EXPECT_EQ(read_sector_data(), sector_of(*media, 10));
    EXPECT_EQ(read_sector_data(), sector_of(*media, 11));
    // The third sector was not fetched in advance; its 25 us start when a buffer is emptied.
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, 0);
    advance(25);
    EXPECT_EQ(read_sector_data(), sector_of(*media, 12));
    expect_done(0);
}

TEST_F(SdCardTest, CountZeroReadsSixtyFiveThousandSectors) {
    // Exactly 65,536 sectors, so a count of zero, taken as 65,536, just fits the range check.
    auto big = std::make_shared<test::SparseMedia>(std::vector<u8>{}, 0x10000);
    insert_ready(big);
    command(SdCard::CMD_READ, 0, 0);
    advance(100);
    u32 sectors = 0;
    while (reg(SdCard::STATUS) & SdCard::ST_BUSY) {
        // Ends the test if a sector is late; otherwise a card that stayed busy would keep the loop
        // running for ever.
        ASSERT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, SdCard::ST_DRQ);
        for (int i = 0; i < 512; ++i) card.read(SdCard::DATA);
        ++sectors;
        advance(25);
    }
    EXPECT_EQ(sectors, 0x10000u);
    expect_done(0);
    EXPECT_EQ(lba(), 0x10000u);
    EXPECT_EQ(count(), 0u);
}

TEST_F(SdCardTest, RangeChecks) {
    insert_ready(media);
    const u32 n = static_cast<u32>(media->sectors());
    struct Case {
        u8 code;
        u32 lba;
        u16 count;
        u8 error;
    };
    // The end of the transfer decides: from n - 2, two sectors reach the last one and three go
    // past it. Address FFFFFFFF plus one would wrap to zero in 32 bits and must still be refused.
    // A count of zero asks for 65,536 sectors, more than this card has.
    const Case cases[] = {
        {SdCard::CMD_READ, n - 2, 3, SdCard::ERR_RANGE},   {SdCard::CMD_READ, n - 2, 2, 0},
        {SdCard::CMD_WRITE, n - 1, 2, SdCard::ERR_RANGE},  {SdCard::CMD_READ, 0xFFFFFFFF, 1, SdCard::ERR_RANGE},
        {SdCard::CMD_READ, 0, 0, SdCard::ERR_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        command(c.code, c.lba, c.count);
        if (c.error) {
            // A refusal is complete at once, with no time passing.
            expect_done(c.error);
            continue;
        }
        advance(1000);
        read_sector_data();
        read_sector_data();
        expect_done(0);
    }
}

TEST_F(SdCardTest, WriteSectors) {
    insert_ready(media);
    command(SdCard::CMD_WRITE, 100, 2);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, SdCard::ST_DRQ);
    // A write asks for data immediately and then waits for the program, so no event is scheduled.
    EXPECT_EQ(card.next_event(), NEVER);
    std::vector<u8> a = file_data(512, 20), b = file_data(512, 21);
    write_sector_data(a);
    // Address and count step when the port has taken a sector, before it has reached the card.
    EXPECT_EQ(lba(), 101u);
    EXPECT_EQ(count(), 1u);
    write_sector_data(b);
    // Both buffers full: the port takes nothing more until one is written.
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, 0);
    EXPECT_FALSE(media->changed);
    EXPECT_EQ(card.write_count(), 0u);
    // The buffers are written one after the other, 25 us each: sector 100 after the first step and
    // 101 after the second, which ends the command.
    advance(25);
    EXPECT_EQ(sector_of(*media, 100), a);
    EXPECT_EQ(card.write_count(), 1u);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_BUSY, SdCard::ST_BUSY);
    advance(25);
    EXPECT_EQ(sector_of(*media, 101), b);
    expect_done(0);
    EXPECT_TRUE(media->changed);
    EXPECT_EQ(card.write_count(), 2u);
    EXPECT_EQ(card.transfer_count(), 2u);
    // With no command running the byte is dropped, and sector 102 keeps its content.
    card.write(SdCard::DATA, 1);  // out of turn
    EXPECT_EQ(sector_of(*media, 102)[0], image.bytes[102 * 512]);
}

TEST_F(SdCardTest, WriteProtectedMediaRefusesWrites) {
    media->write_protected = 1;
    insert_ready(media);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_PROTECTED, SdCard::ST_PROTECTED);
    command(SdCard::CMD_WRITE, 100, 1);
    expect_done(SdCard::ERR_PROTECTED);
    // The card never asked for this data; it must be ignored and leave the error standing.
    write_sector_data(file_data(512, 1));
    advance(1000);
    EXPECT_FALSE(media->changed);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_ERROR, SdCard::ST_ERROR);
    // The next command clears the error.
    command(SdCard::CMD_READ, 0, 1);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_ERROR, 0);
}

TEST_F(SdCardTest, CommandDuringTransferIsIgnoredAndNotCounted) {
    insert_ready(media);
    command(SdCard::CMD_READ, 0, 1);
    EXPECT_EQ(card.command_count(), 1u);
    // On an idle card this code gives a command error, as the register test shows. During a
    // transfer it leaves error, count and data alone.
    card.write(SdCard::COMMAND, 0x55);
    EXPECT_EQ(card.command_count(), 1u);
    EXPECT_EQ(reg(SdCard::ERROR), 0);
    advance(100);
    EXPECT_EQ(read_sector_data(), sector_of(*media, 0));
    expect_done(0);
    EXPECT_EQ(card.write_count(), 0u) << "reads write nothing";
    EXPECT_EQ(card.transfer_count(), 1u) << "but they move sectors";
}

TEST_F(SdCardTest, OpenAndReadAFileThroughItsClusters) {
    insert_ready(media);
    // An empty path, a directory, a missing file and a file used as a directory give the same
    // error.
    const std::pair<std::string, u8> refusals[] = {
        {"", SdCard::ERR_PATH}, {"docs", SdCard::ERR_PATH}, {"nothing.txt", SdCard::ERR_PATH},
        {"split.bin/x", SdCard::ERR_PATH},
    };
    for (auto& [path, error] : refusals) {
        SCOPED_TRACE(path);
        card.write(SdCard::HANDLE, 1);
        open(1, path);
        expect_done(error);
    }
    // Handles 1 to 7 can be opened; 0 stands for the card itself.
    for (u8 h : {0, 8, 255}) {
        open(h, "split.bin");
        expect_done(SdCard::ERR_HANDLE);
    }
    std::vector<u8> unterminated(512, 'a');
    // A valid handle followed by 511 bytes with no zero: a path without an end is refused.
    unterminated[0] = 1;
    parameter_command(SdCard::CMD_OPEN, unterminated);
    expect_done(SdCard::ERR_PATH);
    EXPECT_FALSE(card.handle(1).open);

    // The handle comes from the parameter sector: the HANDLE register still holds 1, yet 3 is
    // opened. Upper or lower case and a leading slash make no difference.
    open(3, "/SPLIT.BIN");
    expect_done(0);
    EXPECT_TRUE(card.handle(3).open);
    EXPECT_EQ(card.handle(3).sectors, 2u);
    EXPECT_EQ(card.handle(3).name, "SPLIT.BIN");
    EXPECT_EQ(lba(), 0u);  // a parameter sector does not count as a sector of the card
    EXPECT_EQ(count(), 0u);

    // From here the address counts sectors from the start of the file, which has two for its 1,000
    // bytes.
    card.write(SdCard::HANDLE, 3);
    command(SdCard::CMD_READ, 0, 2);
    advance(200);
    std::vector<u8> got = read_sector_data();
    std::vector<u8> second = read_sector_data();
    // The second sector holds the last 488 bytes of the file; the rest of it is not compared.
    got.insert(got.end(), second.begin(), second.begin() + 1000 - 512);
    EXPECT_EQ(got, split);
    expect_done(0);
    EXPECT_EQ(lba(), 2u);
    // The range is that of the file, so sector 1 with a count of 2 fails although the card goes
    // on.
    command(SdCard::CMD_READ, 1, 2);
    expect_done(SdCard::ERR_RANGE);

    // Writes land in the file's own clusters.
    command(SdCard::CMD_WRITE, 1, 1);
    write_sector_data(file_data(512, 99));
    advance(25);
    expect_done(0);
    // Sector 1 of the file is the moved cluster, not the one after the first.
    EXPECT_EQ(sector_of(*media, split_second), file_data(512, 99));

    // A handle not open, a read-only file and a read-only open.
    card.write(SdCard::HANDLE, 4);
    command(SdCard::CMD_READ, 0, 1);
    expect_done(SdCard::ERR_HANDLE);
    // Opened without the read-only flag, but the file's attribute makes the handle read-only
    // anyway.
    open(4, "locked.bin");
    expect_done(0);
    EXPECT_TRUE(card.handle(4).read_only);
    command(SdCard::CMD_WRITE, 0, 1);
    expect_done(SdCard::ERR_PROTECTED);
    // Reusing an open handle replaces its file. The name kept is the long one as stored, not the
    // path as typed.
    open(4, "read me.txt", 1);
    expect_done(0);
    EXPECT_EQ(card.handle(4).name, "Read Me.txt");
    command(SdCard::CMD_WRITE, 0, 1);
    expect_done(SdCard::ERR_PROTECTED);

    // Close.
    card.write(SdCard::HANDLE, 4);
    card.write(SdCard::COMMAND, SdCard::CMD_CLOSE);
    // The handle stays open during the delay and is closed when the command completes.
    EXPECT_TRUE(card.handle(4).open);
    advance(100);
    expect_done(0);
    EXPECT_FALSE(card.handle(4).open);
    card.write(SdCard::COMMAND, SdCard::CMD_CLOSE);
    expect_done(SdCard::ERR_HANDLE);
    card.write(SdCard::HANDLE, 0);
    card.write(SdCard::COMMAND, SdCard::CMD_CLOSE);
    expect_done(SdCard::ERR_HANDLE);

    // A new card closes every handle.
    card.insert(media, true);
    EXPECT_FALSE(card.handle(3).open);
}

TEST_F(SdCardTest, VolumeErrors) {
    // All zeros, so there is no file system to find: the card is ready, but paths cannot be looked
    // up.
    auto blank = std::make_shared<MemoryMedia>("blank", std::vector<u8>(64 * 1024, 0));
    insert_ready(blank);
    open(1, "x");
    expect_done(SdCard::ERR_VOLUME);
    parameter_command(SdCard::CMD_LIST, {});
    expect_done(SdCard::ERR_VOLUME);

    // A file whose chain loops, and a directory whose cluster is outside the volume.
    FatImage bad{FatLayout{}};
    u32 loop = bad.add_file(FatImage::ROOT, "LOOP    BIN", {}, file_data(2000, 1));
    // The file takes four clusters, and the link of the last one leads back to the first. Opening
    // it must fail instead of following the chain for ever.
    bad.set_fat(loop + 3, loop);
    bad.add_dir(FatImage::ROOT, "FAR        ");
    // Byte 27 of a directory entry is the high byte of the start cluster's low word; 7F there
    // gives a cluster of at least 7F00 (hex).
    bad.entry(FatImage::ROOT, 1)[27] = 0x7F;
    insert_ready(bad.media());
    open(1, "loop.bin");
    expect_done(SdCard::ERR_VOLUME);
    open(1, "far/x");
    expect_done(SdCard::ERR_VOLUME);
    parameter_command(SdCard::CMD_LIST, {'f', 'a', 'r'});
    expect_done(SdCard::ERR_VOLUME);
}

TEST_F(SdCardTest, ListDirectory) {
    insert_ready(media);
    parameter_command(SdCard::CMD_LIST, {'/', 'd', 'o', 'c', 's'});
    EXPECT_EQ(reg(SdCard::ERROR), 0);
    // Records are 64 bytes, so eight fill the first sector and the empty record that ends the list
    // needs a second.
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_DRQ, SdCard::ST_DRQ);
    std::vector<u8> first = read_sector_data();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const u8* r = first.data() + 64 * i;
        // A record starts with the file size, low byte first, has the attribute at 4 and the
        // zero-ended name at 8.
        EXPECT_EQ(r[0] | r[1] << 8, 100 * i);
        EXPECT_EQ(r[4], 0x20);
        std::string name(reinterpret_cast<const char*>(r + 8));
        EXPECT_EQ(name, "FILE" + std::to_string(i) + ".TXT");
    }
    advance(25);
    EXPECT_EQ(read_sector_data(), std::vector<u8>(512, 0));
    expect_done(0);
    EXPECT_EQ(count(), 0u);
    // A listing shows its length in the count register but leaves the address alone.
    EXPECT_EQ(lba(), 0u);

    parameter_command(SdCard::CMD_LIST, {'r', 'e', 'a', 'd', ' ', 'm', 'e', '.', 't', 'x', 't'});
    expect_done(SdCard::ERR_PATH);
    parameter_command(SdCard::CMD_LIST, std::vector<u8>(512, 'd'));
    expect_done(SdCard::ERR_PATH);
    // The root: four entries in one sector.
    parameter_command(SdCard::CMD_LIST, {});
    EXPECT_EQ(count(), 1u);
    std::vector<u8> root = read_sector_data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root.data() + 8)), "Read Me.txt");
    EXPECT_EQ(root[64 + 4], 0x10);
    // Four records take 256 bytes; the fifth has an empty name and ends the list.
    EXPECT_EQ(root[4 * 64 + 8], 0);
    expect_done(0);
    EXPECT_EQ(card.transfer_count(), 0u) << "a listing moves no sector of the card";
}

TEST_F(SdCardTest, Identify) {
    // 2,097,152 sectors of 512 bytes are 1 GiB. The name is longer than its 32-byte field, so it
    // is cut there without a closing zero.
    auto gib = std::make_shared<test::SparseMedia>(std::vector<u8>{}, 2'097'152);
    gib->name = "a card with a name longer than thirty-two bytes";
    gib->write_protected = 1;
    insert_ready(gib);
    // Identify returns one sector whatever the count says, and the 7 is still there afterwards.
    card.write(SdCard::COUNT_LOW, 7);
    card.write(SdCard::COMMAND, SdCard::CMD_IDENTIFY);
    advance(100);
    std::vector<u8> id = read_sector_data();
    expect_done(0);
    EXPECT_EQ(id[0] | id[1] << 8 | id[2] << 16 | id[3] << 24, 2'097'152);
    EXPECT_EQ(id[4], 1);
    EXPECT_EQ(id[5], 1);
    EXPECT_EQ(id[6] | id[7] << 8, 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data() + 16), 32), gib->name.substr(0, 32));
    EXPECT_EQ(id[48], 0);
    EXPECT_EQ(count(), 7u);
    EXPECT_EQ(lba(), 0u);
    EXPECT_EQ(card.transfer_count(), 0u) << "nor does an identify";

    struct Case {
        u64 sectors;
        u8 size_class;
        u32 reported;
    };
    // Pairs on both sides of each class limit: 4,194,304 sectors (2 GiB) are still class 1 and
    // 67,108,864 (32 GiB) still class 2. A card with more sectors than 32 bits can hold reports
    // FFFFFFFF instead of a wrapped number.
    for (const Case& c : {Case{4'194'304, 1, 4'194'304}, Case{4'194'305, 2, 4'194'305},
                          Case{67'108'864, 2, 67'108'864}, Case{67'108'865, 3, 67'108'865},
                          Case{u64{1} << 33, 3, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.sectors);
        insert_ready(std::make_shared<test::SparseMedia>(std::vector<u8>{}, c.sectors));
        card.write(SdCard::COMMAND, SdCard::CMD_IDENTIFY);
        advance(100);
        id = read_sector_data();
        EXPECT_EQ(id[4], c.size_class);
        EXPECT_EQ(static_cast<u32>(id[0] | id[1] << 8 | id[2] << 16) | u32{id[3]} << 24, c.reported);
    }

    // A FAT card in word mode with an open file.
    SdCard word(true);
    word.insert(media, true);
    // This card has its own time, counted from zero, apart from the fixture's.
    u64 t = us(SdCard::READY_DELAY_US);
    word.sync(t);
    std::vector<u8> p = {2, 1, 'r', 'e', 'a', 'd', 'm', 'e', '.', 't', 'x', 't'};
    p.resize(512);
    word.write(SdCard::COMMAND, SdCard::CMD_OPEN);
    for (u8 b : p) word.write(SdCard::DATA_WORD_LOW, b);
    word.sync(t += us(100));
    ASSERT_TRUE(word.handle(2).open);
    word.write(SdCard::COMMAND, SdCard::CMD_IDENTIFY);
    word.sync(t += us(100));
    for (std::size_t i = 0; i < 512; i += 2) {
        // In word mode one DMA transfer takes two bytes, the first in the low half, so 256 of them
        // empty the sector.
        u16 w = word.dma_read16(false);
        id[i] = static_cast<u8>(w);
        id[i + 1] = static_cast<u8>(w >> 8);
    }
    EXPECT_EQ(id[5], 2 | 4);
    // Handle records are 32 bytes from offset 64 on, so handle 2 is at 96. It shows 3 for open and
    // read-only, and 3 sectors for the 1,500-byte file; handle 1 at 64 is closed and reads 0.
    const u8* h = id.data() + 64 + 32;
    EXPECT_EQ(h[0], 3);
    EXPECT_EQ(h[4], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 8)), "Read Me.txt");
    EXPECT_EQ(id[64], 0);
}

TEST_F(SdCardTest, EjectAndAbortEndTransfers) {
    insert_ready(media);
    card.write(SdCard::IRQ_ENABLE, 3);
    command(SdCard::CMD_READ, 0, 4);
    advance(100);
    card.eject();
    // The broken-off transfer and the card's removal are reported together, and the status keeps
    // the error bit alone.
    EXPECT_EQ(reg(SdCard::IRQ_STATUS), SdCard::IRQ_DONE | SdCard::IRQ_MEDIA);
    EXPECT_EQ(reg(SdCard::ERROR), SdCard::ERR_NOT_READY);
    EXPECT_EQ(reg(SdCard::STATUS), SdCard::ST_ERROR);
    EXPECT_EQ(card.read(SdCard::DATA), 0xFF);
    EXPECT_EQ(card.next_event(), NEVER);
    card.write(SdCard::IRQ_STATUS, 3);
    card.eject();  // nothing to eject
    EXPECT_EQ(reg(SdCard::IRQ_STATUS), 0);

    insert_ready(media);
    card.write(SdCard::CONTROL, 0);
    command(SdCard::CMD_READ, 0, 4);
    advance(100);
    // Bit 1 of CONTROL aborts quietly, with no error and no interrupt. The card stays present but
    // must go through its ready delay again.
    card.write(SdCard::CONTROL, 2);
    EXPECT_EQ(reg(SdCard::STATUS), SdCard::ST_PRESENT);
    EXPECT_EQ(reg(SdCard::ERROR), 0);
    EXPECT_EQ(reg(SdCard::IRQ_STATUS), 0);
    advance(SdCard::READY_DELAY_US - 1);
    command(SdCard::CMD_READ, 0, 1);
    expect_done(SdCard::ERR_NOT_READY);
    advance(1);
    command(SdCard::CMD_READ, 0, 1);
    advance(100);
    EXPECT_EQ(read_sector_data(), sector_of(*media, 0));
}

class FailingMedia final : public SdMedia {
public:
    u64 sectors() const override { return 64; }
    bool read_sector(u64 s, u8* out) override {
        // Fills the sector with its own number, so a test can tell which one arrived. Sector 3
        // fails in both directions.
        std::memset(out, static_cast<int>(s), 512);
        return s != 3;
    }
    bool write_sector(u64 s, const u8*) override { return s != 3; }
    bool flush() override { return false; }
};

TEST_F(SdCardTest, MediaFailures) {
    insert_ready(std::make_shared<FailingMedia>());
    card.write(SdCard::COMMAND, SdCard::CMD_FLUSH);
    EXPECT_EQ(reg(SdCard::STATUS) & SdCard::ST_BUSY, SdCard::ST_BUSY);
    advance(100);
    expect_done(SdCard::ERR_MEDIA);
    command(SdCard::CMD_READ, 2, 2);
    advance(100);
    // The good sector is delivered before the failure of sector 3 is reported.
    EXPECT_EQ(read_sector_data(), std::vector<u8>(512, 2));
    advance(25);
    expect_done(SdCard::ERR_MEDIA);
    command(SdCard::CMD_WRITE, 3, 1);
    // The port takes the whole sector without complaint; the error appears 25 us later, when it is
    // written to the card.
    write_sector_data(std::vector<u8>(512, 0));
    advance(25);
    expect_done(SdCard::ERR_MEDIA);

    insert_ready(media);
    card.write(SdCard::COMMAND, SdCard::CMD_FLUSH);
    advance(100);
    expect_done(0);
}

TEST_F(SdCardTest, DmaMovesTheDataPort) {
    insert_ready(media);
    EXPECT_FALSE(card.dma_request());
    card.write(SdCard::CONTROL, 1);
    command(SdCard::CMD_WRITE, 200, 1);
    // A request needs both the enable bit in CONTROL and a port that wants or holds data, and it
    // drops with the last byte of the sector.
    EXPECT_TRUE(card.dma_request());
    std::vector<u8> s = file_data(512, 50);
    for (std::size_t i = 0; i < 512; ++i) card.dma_write8(s[i], i == 511);
    EXPECT_FALSE(card.dma_request());
    advance(25);
    EXPECT_EQ(sector_of(*media, 200), s);
    command(SdCard::CMD_READ, 200, 1);
    advance(100);
    EXPECT_TRUE(card.dma_request());
    // Without word mode a word transfer is one byte with FF above it.
    EXPECT_EQ(card.dma_read16(false), 0xFF00 | s[0]);
    // Starts at 1 because the word read above has already taken the first byte.
    for (std::size_t i = 1; i < 512; ++i) EXPECT_EQ(card.dma_read8(i == 511), s[i]);
    EXPECT_FALSE(card.dma_request());
    expect_done(0);
}

TEST_F(SdCardTest, RunsOnTheDecodersClock) {
    Decoder bus;
    ASSERT_TRUE(bus.map(Decoder::MapLine{.first = 0xC000, .last = 0xC07F, .device = &card, .irq = true}));
    card.insert(media, true);
    // The default processor clock runs a little over 8 cycles a microsecond.
    auto run_us = [&](u64 n) {
        // Nine cycles for each microsecond, a little more than the clock needs, so the requested
        // time has surely passed.
        for (u64 i = 0; i < n * 9; ++i) {
            bus.idle();
            bus.service();
        }
    };
    run_us(SdCard::READY_DELAY_US + 10);
    EXPECT_EQ(bus.read(0xC001) & SdCard::ST_READY, SdCard::ST_READY);
    bus.write(0xC010, 1);
    bus.write(0xC011, 3);
    bus.write(0xC00A, 1);
    // Address and handle are still zero, so this reads sector 0 of the card itself.
    bus.write(0xC003, SdCard::CMD_READ);
    run_us(110);
    EXPECT_EQ(bus.read(0xC001) & SdCard::ST_DRQ, SdCard::ST_DRQ);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(bus.read(0xC00C), image.bytes[static_cast<std::size_t>(i)]);
    // The last data byte completed the command, and the mapping's irq flag lets the card's line
    // through to the decoder.
    EXPECT_TRUE(bus.service());
}

}  // namespace
}  // namespace qze::emu
