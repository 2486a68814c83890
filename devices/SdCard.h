// The SD card slot: a small disk-controller register file over an SdMedia,
// with raw sector transfers, identify, flush, and file commands that find
// files on the card's FAT volume. Sectors move through two 512-byte buffers.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/timebase.h"
#include "devices/FatVolume.h"
#include "devices/SdMedia.h"

namespace qze::emu {

class SdCard final : public Device {
public:
    static constexpr timebase::ClockDomain US = timebase::US;

    // Register offsets.
    static constexpr u32 CONTROL = 0, STATUS = 1, ERROR = 2, COMMAND = 3, HANDLE = 4, LBA0 = 6, COUNT_LOW = 10,
                         COUNT_HIGH = 11, DATA = 12, INDEX_LOW = 13, INDEX_HIGH = 14, IRQ_ENABLE = 16,
                         IRQ_STATUS = 17, DATA_WORD_LOW = 20, DATA_WORD_HIGH = 21, IDENT = 127;
    // Status bits.
    static constexpr u8 ST_BUSY = 0x80, ST_READY = 0x40, ST_PRESENT = 0x20, ST_PROTECTED = 0x10, ST_DRQ = 0x08,
                        ST_ERROR = 0x01;
    // Interrupt status bits.
    static constexpr u8 IRQ_DONE = 0x01, IRQ_MEDIA = 0x02;
    // Commands.
    static constexpr u8 CMD_READ = 0x20, CMD_WRITE = 0x30, CMD_IDENTIFY = 0xEC, CMD_FLUSH = 0xE7, CMD_OPEN = 0xA0,
                        CMD_CLOSE = 0xA1, CMD_LIST = 0xA2;
    // Error codes.
    static constexpr u8 ERR_NOT_READY = 1, ERR_RANGE = 2, ERR_MEDIA = 4, ERR_PROTECTED = 5, ERR_HANDLE = 6,
                        ERR_COMMAND = 7, ERR_PATH = 8, ERR_VOLUME = 9;

    static constexpr u32 HANDLES = 8;  // 1 to 7; 0 is the whole card
    static constexpr u64 READY_DELAY_US = 50'000;
    static constexpr u64 COMMAND_DELAY_US = 100;
    static constexpr u64 SECTOR_DELAY_US = 25;

    struct FileHandle {
        bool open = false;
        bool read_only = false;
        u64 sectors = 0;
        std::string name;
        std::vector<SectorRun> runs;
    };

    explicit SdCard(bool word_mode = false);

    u64 size() const override { return 128; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    void reset() override;
    bool irq() override { return irq_status_ & irq_enable_ & 3; }
    bool clocked() const override { return true; }
    void sync(u64 master_tick) override;
    bool scheduled() const override { return true; }
    u64 next_event() override;
    bool dma_request() override { return (control_ & 1) && data_request(); }
    u8 dma_read8(bool) override { return read_data(); }
    void dma_write8(u8 value, bool) override { write_data(value); }
    u16 dma_read16(bool last) override;
    void dma_write16(u16 value, bool last) override;

    void power_on();
    void insert(std::shared_ptr<SdMedia> media, bool changed);
    void eject();

    u8 read_data();
    void write_data(u8 value);
    // The card sector behind sector `sector` of a handle, false outside the file.
    bool map_sector(u32 handle, u64 sector, u64& card_sector) const;

    const std::shared_ptr<SdMedia>& media() const { return media_; }
    u64 command_count() const { return commands_; }
    // Sectors written to the media.
    u64 write_count() const { return writes_; }
    // Sectors read from or written to the media: what the host's write-back
    // waits on. Commands that move no sector (identify, flush, open, close,
    // a listing) leave it alone, however long they keep the card busy.
    u64 transfer_count() const { return transfers_; }
    u8 status() const;
    const FileHandle& handle(u32 index) const { return handles_[index % HANDLES]; }
    bool word_mode() const { return word_mode_; }

private:
    enum State : u8 { IDLE = 0, READING = 1, WRITING = 2, COMPLETING = 3 };
    static constexpr u64 SECTOR = SdMedia::SECTOR_BYTES;

    bool ready() const { return media_ && now_ >= ready_; }
    bool data_request() const;
    void command(u8 code);
    void start(State state, u32 sectors, bool internal, u64 delay_us);
    void end_command(u8 error);
    void stop_transfer();
    void arm(u64 from, u64 delay_us);
    void run_transfer();
    void finish_command();
    u8 open_file();
    u8 list_directory();
    std::vector<u8> identify_block();
    void media_changed(std::shared_ptr<SdMedia> media, bool notice);
    std::array<u8, SECTOR>& fill_buffer() { return buffers_[(current_buffer_ + full_) & 1]; }
    bool parameter_sector() const { return command_ == CMD_OPEN || command_ == CMD_LIST; }

    bool word_mode_;
    u64 now_ = 0;
    u64 ready_ = 0;
    std::shared_ptr<SdMedia> media_;
    std::array<FileHandle, HANDLES> handles_;

    u8 control_ = 0, error_ = 0, error_code_ = 0, select_ = 0, irq_enable_ = 0, irq_status_ = 0;
    u32 lba_ = 0;
    u16 count_ = 0;
    u16 index_ = 0;
    u64 commands_ = 0;
    u64 writes_ = 0;
    u64 transfers_ = 0;

    State state_ = IDLE;
    u8 command_ = 0;
    u32 handle_ = 0;
    bool internal_ = false;
    std::vector<u8> internal_data_;
    u32 total_ = 0;
    u32 ported_ = 0;
    u32 moved_ = 0;
    u64 sector_ = 0;

    bool armed_ = false;
    u64 timer_start_ = 0;
    u64 timer_delay_us_ = 0;

    std::array<std::array<u8, SECTOR>, 2> buffers_{};
    u8 current_buffer_ = 0;
    u8 full_ = 0;
};

}  // namespace qze::emu
