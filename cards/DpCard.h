// The QZ-2 backplane module base: the 4 KB I/O block every module decodes,
// with the common registers, the command ring the host fills and the reply
// ring the module answers in. Modules derive and fill in the virtual hooks.
#pragma once

#include <array>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/timebase.h"

namespace qze::emu {

class DpCard : public Device {
public:
    static constexpr timebase::ClockDomain MS = timebase::MS;
    static constexpr u32 SIZE = 4096;
    static constexpr u32 COMMAND_RING = 1024;
    static constexpr u32 REPLY_RING = 2048;
    static constexpr u32 COMMAND_BASE = 0x400;
    static constexpr u32 REPLY_BASE = 0x800;
    static constexpr u8 WRAP = 0xFF;
    static constexpr u8 MAX_COMMAND_PAYLOAD = 252;
    static constexpr u8 MAX_REPLY_PAYLOAD = 248;
    static constexpr u8 RING_ERROR = 0x0F;
    static constexpr u32 BOOT_MS = 20;

    enum Status : u8 {
        DONE = 0,
        UNKNOWN = 1,
        BAD_ARGUMENT = 2,
        BAD_OBJECT = 3,
        NO_MEMORY = 4,
        BUSY = 5,
        NOTHING_TO_COMMIT = 8,
        NOT_READY = 9,
        REJECTED = 11,
        TOO_LONG = 12,
        OUT_OF_OBJECT = 13,
        NO_WINDOW_ROOM = 14,
        ABORTED = 16,
    };

    enum RecordType : u8 {
        COMMAND_REPLY = 1,
        DMA_DONE = 16,
        FIRMWARE = 17,
        EVENTS_LOST = 18,
    };

    enum Register : u32 {
        SIGNATURE0 = 0x80,
        SIGNATURE1 = 0x81,
        PROTOCOL = 0x82,
        CLASS = 0x83,
        BRAND0 = 0x84,
        BRAND1 = 0x85,
        PRODUCT_LOW = 0x86,
        PRODUCT_HIGH = 0x87,
        REVISION = 0x88,
        CONSTANT = 0x89,
        VERSION_A_LOW = 0x8A,
        VERSION_A_HIGH = 0x8B,
        VERSION_B_LOW = 0x8C,
        VERSION_B_HIGH = 0x8D,
        SLOT_STATUS = 0x8E,
        BANKS_LOW = 0x90,
        BANKS_HIGH = 0x91,
        CLOCK0 = 0x94,
        CLOCK3 = 0x97,
        CAPABILITY0 = 0x98,
        CAPABILITY7 = 0x9F,
        CONTROL = 0xA0,
        STATUS = 0xA1,
        ERROR_CODE = 0xA2,
        IRQ_MASK = 0xA3,
        IRQ_STATUS = 0xA4,
        DMA_MODE = 0xA5,
        DMA_TAG = 0xA6,
        DMA_LENGTH0 = 0xA8,
        DMA_LENGTH3 = 0xAB,
        DMA_DATA = 0xAC,
        DMA_DATA_ODD = 0xAD,
        COMMAND_WRITE_LOW = 0xB0,
        COMMAND_WRITE_HIGH = 0xB1,
        COMMAND_READ_LOW = 0xB2,
        COMMAND_READ_HIGH = 0xB3,
        REPLY_WRITE_LOW = 0xB4,
        REPLY_WRITE_HIGH = 0xB5,
        REPLY_READ_LOW = 0xB6,
        REPLY_READ_HIGH = 0xB7,
    };

    // Interrupt status bits.
    static constexpr u8 IRQ_REPLIES = 0x01;
    static constexpr u8 IRQ_DMA_DONE = 0x02;
    static constexpr u8 IRQ_RING_ROOM = 0x04;
    static constexpr u8 IRQ_BOOTED = 0x08;
    static constexpr u8 IRQ_RING_ERROR = 0x10;
    static constexpr u8 IRQ_MODULE = 0x80;

    struct Identity {
        u8 module_id = 0;
        u8 class_byte = 0;
        std::array<u8, 2> brand{0x51, 0x5A};
        u16 product = 0;
        u8 revision = 1;
        u16 banks = 0;
        std::array<u8, 8> capabilities{};
        std::string name;
        u16 version_a = 1;
        u16 version_b = 1;
        u32 window_base = 0;
        u32 window_length = 0;
        u32 window_address = 0;
        u32 alignment = 256;
        u32 reserved = 0;
    };

    // A command record as copied out of the ring; payload bytes past the
    // length are zero, so short payloads read as zeros.
    struct Command {
        u8 type = 0;
        u8 length = 0;
        u8 tag = 0;
        u8 flags = 0;
        std::array<u8, MAX_COMMAND_PAYLOAD> payload{};

        u8 u8_at(u32 offset) const { return offset < payload.size() ? payload[offset] : 0; }
        u16 u16_at(u32 offset) const { return static_cast<u16>(u8_at(offset) | u8_at(offset + 1) << 8); }
        u32 u24_at(u32 offset) const { return u16_at(offset) | static_cast<u32>(u8_at(offset + 2)) << 16; }
        u32 u32_at(u32 offset) const { return u16_at(offset) | static_cast<u32>(u16_at(offset + 2)) << 16; }
    };
    static constexpr u8 NO_REPLY_ON_SUCCESS = 0x01;
    static constexpr u8 WAIT_FOR_DMA = 0x02;

    // The reply a command builds; bytes past 248 are dropped.
    struct Reply {
        u8 status = DONE;
        u8 length = 0;
        std::array<u8, MAX_REPLY_PAYLOAD> data{};

        void put8(u8 v) {
            if (length < data.size()) data[length++] = v;
        }
        void put16(u16 v) {
            put8(static_cast<u8>(v));
            put8(static_cast<u8>(v >> 8));
        }
        void put32(u32 v) {
            put16(static_cast<u16>(v));
            put16(static_cast<u16>(v >> 16));
        }
    };

    // Object ids a module command uses (for the DMA barrier and mapped marks).
    struct Ids {
        std::array<u16, 8> id{};
        u8 count = 0;
        void add(u16 v) {
            if (count < id.size()) id[count++] = v;
        }
    };

    explicit DpCard(Identity identity);
    DpCard(const DpCard&) = delete;
    DpCard& operator=(const DpCard&) = delete;

    // Device.
    u64 size() const override { return SIZE; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    void reset() override { card_reset(); }
    bool irq() override { return (irq_status() & irq_mask_) != 0 || module_irq(); }
    bool clocked() const override { return true; }
    void sync(u64 master_tick) override;
    bool scheduled() const override { return true; }
    u64 next_event() override;

    // Module hooks.
    virtual u8 module_peek(u32 offset) { return offset == 127 ? identity_.module_id : 0; }
    virtual u8 module_read(u32 offset) { return module_peek(offset); }
    virtual void module_write(u32 offset, u8 value) {
        (void)offset;
        (void)value;
    }
    virtual bool module_irq() { return false; }
    // Returns true when the command must be retried later.
    virtual bool module_command(const Command& command, Reply& reply) {
        (void)command;
        reply.status = UNKNOWN;
        return false;
    }
    virtual int command_size(u8 type) {
        (void)type;
        return -1;
    }
    virtual int reply_size(u8 type) {
        (void)type;
        return 0;
    }
    virtual bool is_data_command(u8 type) {
        (void)type;
        return false;
    }
    virtual void append_reply(const Command& command, Ids& ids) {
        (void)command;
        (void)ids;
    }
    virtual void module_reset() {}
    virtual void module_abort() {}
    virtual void module_soft_reset() {}
    virtual u32 status_bits(u32 mask) {
        (void)mask;
        return 0;
    }
    virtual void run_module(u64 tick) { (void)tick; }
    virtual u64 module_next_event() { return NEVER; }

    // Posts a module event (or, below type 32, a base-class record).
    void post_event(u8 type, u8 tag, u8 status, std::span<const u8> payload);

    // The millisecond clock at the device's present.
    u32 milliseconds() const { return static_cast<u32>(MS.to_local(present_)); }
    u64 present() const { return present_; }
    bool ready() const { return ready_; }
    const Identity& identity() const { return identity_; }

    void card_reset();
    void soft_reset();

protected:
    u8 irq_status();
    u8 status_register();

private:
    struct Record {
        u8 type = 0;
        u8 tag = 0;
        u8 status = 0;
        u32 time = 0;
        std::vector<u8> payload;
        bool lost = false;
        u16 lost_count = 0;
        bool base = false;
    };
    struct Slot {
        u8 state = 0;
        u16 version_a = 0;
        u16 version_b = 0;
        u8 bootable = 0;
    };

    u8 common_read(u32 offset, bool side_effects);
    void common_write(u32 offset, u8 value);
    void set_command_write(u8 high);
    void set_reply_read(u8 high);
    void process_commands();
    void ring_error();
    u8 execute(const Command& command, Reply& reply, bool& retry);
    void identify(Reply& reply) const;
    u8 slot_status() const;
    void boot();

    u32 reply_used() const { return (reply_write_ - reply_read_) & (REPLY_RING - 1); }
    bool reply_fits(u32 record_size) const;
    void write_record(const Record& record);
    static u32 record_size(const Record& record);
    void post(Record record);
    void post_base(Record record);
    void post_module(Record record);
    void flush_pending();
    void post_deferred();

    Identity identity_;
    std::array<u8, COMMAND_RING> command_ring_{};
    std::array<u8, REPLY_RING> reply_ring_{};
    u16 command_write_ = 0;
    u16 command_read_ = 0;
    u16 reply_write_ = 0;
    u16 reply_read_ = 0;
    u8 command_write_low_ = 0;
    u8 reply_read_low_ = 0;
    u8 command_read_high_ = 0;
    u8 reply_write_high_ = 0;
    u8 control_ = 0;
    u8 irq_mask_ = 0;
    u8 irq_latched_ = 0;
    u8 error_code_ = 0;
    bool error_ = false;
    u16 event_mask_ = 0xFFFF;
    bool processing_ = false;
    bool executing_ = false;
    std::vector<Record> deferred_;
    std::deque<Record> pending_;
    u32 clock_latch_ = 0;
    u32 dma_length_latch_ = 0;
    std::array<Slot, 2> slots_{};
    u8 running_slot_ = 0;
    u8 boot_selection_ = 0;
    bool fallback_ = false;
    bool ready_ = false;
    u64 boot_tick_ = NEVER;
    u64 present_ = 0;
};

}  // namespace qze::emu
