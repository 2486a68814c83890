// The QZ-2 backplane module base: the 4 KB I/O block every module decodes,
// with the common registers, the command ring the host fills and the reply
// ring the module answers in; the module's own memory with the named objects
// the host keeps there, the DMA engine between the host and that memory,
// the two firmware slots with their uploads, and the reset and boot timing.
// Modules derive and fill in the virtual hooks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cards/WriteStamps.h"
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
    static constexpr u32 INSTALL_MS = 50;
    static constexpr u32 IMAGE_HEADER = 32;
    static constexpr u32 MAX_IMAGE = 4u << 20;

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

    // Common command types.
    enum CommonCommand : u8 {
        NOP = 0,
        IDENTIFY = 1,
        ABORT = 2,
        ABORT_AND_CLEAR = 3,
        SET_EVENT_MASK = 4,
        QUERY_BITS = 5,
        CRC = 6,
        BEGIN_UPLOAD = 8,
        COMMIT = 9,
        CREATE = 16,
        DELETE = 17,
        MEMORY_INFO = 18,
        WRITE_OBJECT = 19,
        READ_OBJECT = 20,
        COPY = 21,
        FILL = 22,
        MAP = 23,
        UNMAP = 24,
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

    // Control register bits.
    static constexpr u8 CONTROL_ENABLE = 0x01;
    static constexpr u8 CONTROL_ABORT = 0x02;

    // Capability byte 0 bits.
    static constexpr u8 CAN_UPDATE = 0x01;
    static constexpr u8 CAN_READ_BACK = 0x02;
    static constexpr u8 CAN_DMA16 = 0x04;

    // Create flags.
    static constexpr u8 CREATE_ZERO = 0x01;
    static constexpr u8 CREATE_IN_WINDOW = 0x02;

    enum DmaMode : u8 { DMA_IDLE = 0, HOST_TO_MODULE = 1, MODULE_TO_HOST = 2 };

    enum SlotState : u8 { SLOT_EMPTY = 0, SLOT_GOOD = 1, SLOT_FAILED = 2, SLOT_INSTALLED = 3 };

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
        void put24(u32 v) {
            put16(static_cast<u16>(v));
            put8(static_cast<u8>(v >> 16));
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

    // A named block of module memory; the geometry is a video module's
    // surface and stays zero for anything else.
    struct Object {
        u32 offset = 0;
        u32 size = 0;
        u16 width = 0;
        u16 height = 0;
        u8 depth = 0;
        u32 stride = 0;
        bool in_window = false;
        bool mapped = false;

        bool surface() const { return depth != 0; }
    };

    struct Segment {
        u32 offset = 0;
        u32 length = 0;
    };

    // Slot 0, slot 1 and the boot selection: what a rebuild carries over.
    using FirmwareState = std::array<u8, 17>;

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
    bool dma_request() override { return (control_ & CONTROL_ENABLE) && dma_.remaining != 0; }
    u8 dma_read8(bool last) override;
    void dma_write8(u8 value, bool last) override;
    u16 dma_read16(bool last) override;
    void dma_write16(u16 value, bool last) override;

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
    // Whether the module still reads or writes that memory, so freeing it must wait.
    virtual bool memory_in_use(u32 offset, u32 length) {
        (void)offset;
        (void)length;
        return false;
    }
    // A transfer that module command `type` started on object `id` has ended.
    virtual void data_done(u8 type, u16 id, u8 status) {
        (void)type;
        (void)id;
        (void)status;
    }
    // Called just before data_done; may change the status and add bytes to
    // the DMA-done record.
    virtual void data_block(u8 type, u16 id, u8& status, std::vector<u8>& extra) {
        (void)type;
        (void)id;
        (void)status;
        (void)extra;
    }
    virtual void object_removed(u16 id) { (void)id; }
    // A non-zero status refuses writes to the object.
    virtual u8 object_busy(u16 id) {
        (void)id;
        return DONE;
    }
    // The readable length of an object.
    virtual u32 object_length(u16 id, u32 stored) {
        (void)id;
        return stored;
    }
    virtual void run_module(u64 tick) { (void)tick; }
    virtual u64 module_next_event() { return NEVER; }

    // Posts a module event; below type 32 it passes any event mask.
    void post_event(u8 type, u8 tag, u8 status, std::span<const u8> payload);

    // Objects, for modules and host-side tools.
    const Object* find_object(u16 id) const;
    Object* find_object(u16 id);
    // As common command 16; returns the status and, when done, the entry.
    u8 create_object(u16 id, u64 size, u8 flags, Object** entry = nullptr);
    // As common command 17.
    u8 remove_object(u16 id);
    u32 usable_bytes() const { return memory_size_ - std::min(identity_.reserved, memory_size_); }
    u32 free_bytes() const;
    size_t object_count() const { return objects_.size(); }
    // Both refuse a range outside the object.
    bool read_object(u16 id, u64 offset, std::span<u8> out) const;
    bool write_object(u16 id, u64 offset, std::span<const u8> bytes);
    // Host-to-module transfer into a buffer the module owns (and keeps alive
    // until data_done); an empty buffer ends at once with status 0.
    void start_buffer_transfer(u8 tag, u8 type, std::span<u8> buffer);
    // A transfer over module memory; empty segments are skipped, and no bytes
    // at all end it at once with status 0.
    void start_segment_transfer(u8 mode, u8 tag, u8 type, u16 id, std::vector<Segment> segments);
    void retry_deferred_frees();

    // Module memory: bytes past the end read 0xFF. Taking it writable counts
    // as a write to all of it, for a module that tracks its writes.
    std::span<u8> memory() {
        writes_.mark_all();
        return {memory_.get(), memory_size_};
    }
    std::span<const u8> memory() const { return {memory_.get(), memory_size_}; }
    u8 memory_at(u64 offset) const { return offset < memory_size_ ? memory_[offset] : u8{0xFF}; }

    FirmwareState firmware_state() const;
    void set_firmware_state(const FirmwareState& state);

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
    // Runs the commands waiting in the ring (after something held them back).
    void process_commands();
    // When each part of module memory was written; off until the module calls track().
    WriteStamps& write_stamps() { return writes_; }
    const WriteStamps& write_stamps() const { return writes_; }
    // Writable module memory for a module that marks what it writes itself.
    std::span<u8> unmarked_memory() { return {memory_.get(), memory_size_}; }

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
        u8 state = SLOT_EMPTY;
        u16 version_a = 0;
        u16 version_b = 0;
        u8 bootable = 0;
    };
    struct Transfer {
        u8 mode = DMA_IDLE;
        u8 tag = 0;
        u8 type = 0;
        u16 object = 0;
        u32 remaining = 0;
        u32 moved = 0;
        std::vector<Segment> segments;
        size_t segment = 0;
        u32 inside = 0;
        bool upload = false;
        // Module-owned (or the upload) buffer in place of module memory.
        std::span<u8> target;
    };
    struct Free {
        void operator()(u8* p) const { std::free(p); }
    };

    // I/O block and rings (DpCard.cpp).
    u8 common_read(u32 offset, bool side_effects);
    void common_write(u32 offset, u8 value);
    void set_command_write(u8 high);
    void set_reply_read(u8 high);
    void ring_error();
    u8 execute(const Command& command, Reply& reply, bool& retry);
    void used_ids(const Command& command, Ids& ids);
    void identify(Reply& reply) const;
    u8 slot_status() const;
    bool install_pending() const { return install_tick_ != NEVER; }

    u32 reply_used() const { return (reply_write_ - reply_read_) & (REPLY_RING - 1); }
    bool reply_fits(u32 record_size) const;
    void write_record(const Record& record);
    static u32 record_size(const Record& record);
    void post(Record record);
    void post_base(Record record);
    void post_module(Record record);
    void flush_pending();
    void post_deferred();

    // Objects, memory, DMA and firmware (DpCardMemory.cpp).
    u8 object_command(const Command& command, Reply& reply);
    u8 crc_command(const Command& command, Reply& reply);
    u8 memory_info(Reply& reply) const;
    u8 transfer_command(const Command& command, bool to_module);
    u8 copy_command(const Command& command);
    u8 fill_command(const Command& command);
    u8 map_command(const Command& command, Reply& reply);
    u8 unmap_command(const Command& command);
    u8 begin_upload(const Command& command);
    u8 commit(const Command& command);
    void remove_all_objects();
    void free_region(u32 offset, u32 size);
    // First fit of n bytes in [low, high); returns NEVER when nothing fits.
    u64 find_gap(u64 low, u64 high, u64 n) const;
    u8 move_object(Object& object, u64 low, u64 high, u8 no_room);
    bool window() const { return identity_.window_length != 0; }
    u64 window_end() const { return u64{identity_.window_base} + identity_.window_length; }
    bool inside_window(const Object& object) const;
    void start_transfer(Transfer transfer);
    void advance_transfer();
    void end_transfer(u8 status);
    void boot();
    void install();

    Identity identity_;
    u32 memory_size_ = 0;
    // calloc: memory a module never touches costs no page.
    std::unique_ptr<u8[], Free> memory_;
    WriteStamps writes_;
    std::map<u16, Object> objects_;
    std::map<u32, u32> allocated_;
    std::map<u32, u32> deferred_frees_;
    Transfer dma_;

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
    std::vector<u8> upload_;
    bool upload_complete_ = false;
    Slot staged_;
    u8 staged_slot_ = 0;
    u8 commit_tag_ = 0;
    u64 install_tick_ = NEVER;
    bool ready_ = false;
    u64 boot_tick_ = NEVER;
    u64 present_ = 0;
    // Set once construction's power-on reset has run; calloc already zeroed memory.
    bool powered_ = false;
};

}  // namespace qze::emu
