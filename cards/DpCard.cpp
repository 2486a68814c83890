/*
 * Carries commands from the host to a card and replies back through two rings in the card's
 * register window. A write to the high byte of the command index makes process_commands run what
 * the ring holds, and replies and events go to the reply ring, or wait in pending_ until the host
 * moves its read index. Commands below 32 are handled here and the rest go to the module's hooks.
 * Resets lead to a timed boot, which chooses the firmware slot, and sync runs boots, installs and
 * module work in time order.
 */
#include "cards/DpCard.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qze::emu {

namespace {

// Accepted payload length of each common command; negative is unknown.
constexpr std::array<int, 32> COMMON_SIZE = {
    0, 0, 0, 0, 2, 4, 10, -1, 4, 0, -1, -1, -1, -1, -1, -1,
    8, 2, 0, 10, 10, 16, 13, 2, 2, -1, -1, -1, -1, -1, -1, -1,
};

// Rounds up to a multiple of four, as records in the rings are aligned: 5 becomes 8, and 8 stays
// 8.
u32 round4(u32 n) { return (n + 3) & ~3u; }

}  // namespace

DpCard::DpCard(Identity identity)
    : identity_(std::move(identity)),
      memory_size_(u32{identity_.banks} << 16),
      memory_(static_cast<u8*>(std::calloc(std::max<u32>(memory_size_, 1), 1))) {
    // At least one byte is asked for above, so a null pointer means failure even for a card with
    // no banks.
    if (!memory_) throw std::bad_alloc();
    slots_[0] = Slot{SLOT_GOOD, identity_.version_a, identity_.version_b, 1};
    soft_reset();
    // Set after soft_reset, which then skips clearing memory that calloc has already zeroed.
    powered_ = true;
}

u8 DpCard::read(u32 offset) {
    offset &= SIZE - 1;
    if (offset < 0x80) return module_read(offset);
    if (offset < 0xC0) return common_read(offset, true);
    return peek(offset);
}

// Gives the value a read would see without moving any latch; read() also comes here for the rings,
// where reading changes nothing.
u8 DpCard::peek(u32 offset) {
    offset &= SIZE - 1;
    if (offset < 0x80) return module_peek(offset);
    if (offset < 0xC0) return common_read(offset, false);
    if (offset < COMMAND_BASE) return 0;
    if (offset < REPLY_BASE) return command_ring_[offset - COMMAND_BASE];
    return reply_ring_[offset - REPLY_BASE];
}

void DpCard::write(u32 offset, u8 value) {
    offset &= SIZE - 1;
    if (offset < 0x80)
        module_write(offset, value);
    else if (offset < 0xC0)
        common_write(offset, value);
    else if (offset >= COMMAND_BASE && offset < REPLY_BASE)
        command_ring_[offset - COMMAND_BASE] = value;
}

// The reply and module bits are worked out afresh each time, so writing to IRQ_STATUS cannot clear
// them: the host has to take the replies or settle the module's cause.
u8 DpCard::irq_status() {
    u8 s = irq_latched_;
    if (reply_write_ != reply_read_) s |= IRQ_REPLIES;
    if (module_irq()) s |= IRQ_MODULE;
    return s;
}

u8 DpCard::status_register() {
    u8 s = ready_ ? 0x01 : 0;
    if (reply_write_ != reply_read_) s |= 0x02;
    if (dma_.mode != DMA_IDLE) s |= 0x04;
    if (dma_.mode != DMA_IDLE && dma_.remaining) s |= 0x08;
    if (std::any_of(pending_.begin(), pending_.end(), [](const Record& r) { return r.lost; })) s |= 0x10;
    if (error_) s |= 0x20;
    if (install_pending()) s |= 0x40;
    if (irq()) s |= 0x80;
    return s;
}

// Registers wider than a byte that change by themselves are latched when their low byte is read,
// so the host must read the low byte first to get a matching set. With side_effects false the
// latches stay as they were.
u8 DpCard::common_read(u32 offset, bool side_effects) {
    const Identity& id = identity_;
    const Slot& running = slots_[running_slot_];
    switch (offset) {
    case SIGNATURE0: return 'D';
    case SIGNATURE1: return 'P';
    case PROTOCOL: return 1;
    case CLASS: return id.class_byte;
    case BRAND0: return id.brand[0];
    case BRAND1: return id.brand[1];
    case PRODUCT_LOW: return static_cast<u8>(id.product);
    case PRODUCT_HIGH: return static_cast<u8>(id.product >> 8);
    case REVISION: return id.revision;
    case CONSTANT: return 1;
    case VERSION_A_LOW: return static_cast<u8>(running.version_a);
    case VERSION_A_HIGH: return static_cast<u8>(running.version_a >> 8);
    case VERSION_B_LOW: return static_cast<u8>(running.version_b);
    case VERSION_B_HIGH: return static_cast<u8>(running.version_b >> 8);
    case SLOT_STATUS: return slot_status();
    case BANKS_LOW: return static_cast<u8>(id.banks);
    case BANKS_HIGH: return static_cast<u8>(id.banks >> 8);
    case CLOCK0: {
        u32 now = milliseconds();
        if (side_effects) clock_latch_ = now;
        return static_cast<u8>(now);
    }
    case CLOCK0 + 1:
    case CLOCK0 + 2:
    case CLOCK3: return static_cast<u8>(clock_latch_ >> (8 * (offset - CLOCK0)));
    case CONTROL: return control_ & 1;
    case STATUS: return status_register();
    case ERROR_CODE: return error_code_;
    case IRQ_MASK: return irq_mask_;
    case IRQ_STATUS: return irq_status();
    case DMA_MODE: return dma_.mode;
    case DMA_TAG: return dma_.mode != DMA_IDLE ? dma_.tag : u8{0};
    case DMA_LENGTH0:
        if (side_effects) dma_length_latch_ = dma_.remaining;
        return static_cast<u8>(dma_.remaining);
    case DMA_LENGTH0 + 1:
    case DMA_LENGTH0 + 2:
    case DMA_LENGTH3: return static_cast<u8>(dma_length_latch_ >> (8 * (offset - DMA_LENGTH0)));
    case DMA_DATA:
    // A peek must not take a byte from the transfer, so it answers 0xFF.
    case DMA_DATA_ODD: return side_effects ? dma_read8(false) : u8{0xFF};
    case COMMAND_WRITE_LOW: return static_cast<u8>(command_write_);
    case COMMAND_WRITE_HIGH: return static_cast<u8>(command_write_ >> 8);
    case COMMAND_READ_LOW:
        if (side_effects) command_read_high_ = static_cast<u8>(command_read_ >> 8);
        return static_cast<u8>(command_read_);
    case COMMAND_READ_HIGH: return command_read_high_;
    case REPLY_WRITE_LOW:
        if (side_effects) reply_write_high_ = static_cast<u8>(reply_write_ >> 8);
        return static_cast<u8>(reply_write_);
    case REPLY_WRITE_HIGH: return reply_write_high_;
    case REPLY_READ_LOW: return static_cast<u8>(reply_read_);
    case REPLY_READ_HIGH: return static_cast<u8>(reply_read_ >> 8);
    default:
        if (offset >= CAPABILITY0 && offset <= CAPABILITY7) return id.capabilities[offset - CAPABILITY0];
        return 0;
    }
}

void DpCard::common_write(u32 offset, u8 value) {
    switch (offset) {
    case CONTROL:
        // Only the enable bit is kept. Bit 7 wins over bit 6, and both win over an abort; either
        // reset then clears control_ again, so an enable bit in the same write is lost.
        control_ = value & CONTROL_ENABLE;
        if (value & 0x80)
            card_reset();
        else if (value >= 0x40)
            soft_reset();
        else if ((value & CONTROL_ABORT) && dma_.mode != DMA_IDLE)
            end_transfer(ABORTED);
        break;
    case DMA_DATA:
    case DMA_DATA_ODD: dma_write8(value, false); break;
    case IRQ_MASK: irq_mask_ = value & 0x9F; break;
    // Writing a 1 clears that latched bit; the mask keeps the write to bits 1 to 4.
    case IRQ_STATUS: irq_latched_ &= static_cast<u8>(~(value & 0x1E)); break;
    case COMMAND_WRITE_LOW: command_write_low_ = value; break;
    case COMMAND_WRITE_HIGH: set_command_write(value); break;
    case REPLY_READ_LOW: reply_read_low_ = value; break;
    case REPLY_READ_HIGH: set_reply_read(value); break;
    default: break;
    }
}

// The low byte is only held until the high byte arrives, and this write puts both in force. An
// index must be a multiple of four below 1024; anything else is a ring error, after which writes
// are ignored until a reset clears error_.
void DpCard::set_command_write(u8 high) {
    if (error_) return;
    if (high >= 4 || (command_write_low_ & 3)) {
        ring_error();
        return;
    }
    command_write_ = static_cast<u16>(high << 8 | command_write_low_);
    process_commands();
}

void DpCard::set_reply_read(u8 high) {
    // A bad index is forced into the ring and onto a multiple of four instead of raising an error.
    reply_read_ = static_cast<u16>(((high << 8) & (REPLY_RING - 1)) | (reply_read_low_ & 0xFC));
    // Waiting records go out first: process_commands stops at once while pending_ holds any.
    flush_pending();
    process_commands();
}

void DpCard::ring_error() {
    error_code_ = RING_ERROR;
    error_ = true;
    irq_latched_ |= IRQ_RING_ERROR;
}

// Four bytes always stay free, since a full ring would otherwise have equal indexes and look
// empty. A record is never split, so the tail it skips counts too: 12 bytes with 8 left before the
// end need 20.
bool DpCard::reply_fits(u32 size) const {
    u32 need = size;
    if (reply_write_ + size > REPLY_RING) need += REPLY_RING - reply_write_;
    return REPLY_RING - 4 - reply_used() >= need;
}

// An eight-byte header and the padded payload: 5 bytes of payload make a record of 16. A
// lost-events record is always 12.
u32 DpCard::record_size(const Record& record) {
    return record.lost ? 12 : 8 + round4(static_cast<u32>(std::min<size_t>(record.payload.size(), MAX_REPLY_PAYLOAD)));
}

// The caller must have checked reply_fits, as nothing here guards unread records.
void DpCard::write_record(const Record& record) {
    u32 size = record_size(record);
    if (reply_write_ + size > REPLY_RING) {
        reply_ring_[reply_write_] = WRAP;
        reply_write_ = 0;
    }
    u8* at = &reply_ring_[reply_write_];
    // Clears the padding too, so no bytes of older records show through.
    std::fill(at, at + size, u8{0});
    at[0] = record.type;
    at[2] = record.tag;
    at[3] = record.status;
    for (u32 i = 0; i < 4; ++i) at[4 + i] = static_cast<u8>(record.time >> (8 * i));
    if (record.lost) {
        at[1] = 2;
        at[8] = static_cast<u8>(record.lost_count);
        at[9] = static_cast<u8>(record.lost_count >> 8);
    } else {
        u32 n = static_cast<u32>(std::min<size_t>(record.payload.size(), MAX_REPLY_PAYLOAD));
        at[1] = static_cast<u8>(n);
        std::copy_n(record.payload.begin(), n, at + 8);
    }
    reply_write_ = static_cast<u16>((reply_write_ + size) & (REPLY_RING - 1));
}

void DpCard::post_event(u8 type, u8 tag, u8 status, std::span<const u8> payload) {
    // A module's event is dropped and counted when it finds no room, whatever its type.
    Record r{type, tag, status, milliseconds(), {payload.begin(), payload.end()}, false, 0, false};
    post(std::move(r));
}

void DpCard::post(Record record) {
    // Each mask bit covers sixteen types, so type 40 is governed by bit 2. Base records and types
    // below 32 are not masked.
    if (!record.base && record.type >= 32 && !(event_mask_ >> (record.type / 16) & 1)) return;
    // Held until the command is finished, so that its reply comes before the events it caused.
    if (executing_) {
        deferred_.push_back(std::move(record));
        return;
    }
    if (record.base)
        post_base(std::move(record));
    else
        post_module(std::move(record));
}

// Base records are never dropped: going through the queue keeps them behind whatever already waits
// there.
void DpCard::post_base(Record record) {
    pending_.push_back(std::move(record));
    flush_pending();
}

void DpCard::post_module(Record record) {
    // Even an event that would fit may not overtake records already waiting.
    if (pending_.empty() && reply_fits(record_size(record))) {
        write_record(record);
        return;
    }
    // Further losses are added to the record at the tail, so a stalled host costs one record and
    // not one for each event. The count stops at 0xFFFF.
    if (!pending_.empty() && pending_.back().lost) {
        Record& lost = pending_.back();
        if (lost.lost_count < 0xFFFF) ++lost.lost_count;
        lost.time = milliseconds();
        return;
    }
    pending_.push_back(Record{EVENTS_LOST, 0, 0, milliseconds(), {}, true, 1, true});
}

void DpCard::flush_pending() {
    // Stops at the first record that does not fit, even if a later one would, to keep the order.
    while (!pending_.empty() && reply_fits(record_size(pending_.front()))) {
        write_record(pending_.front());
        pending_.pop_front();
    }
}

void DpCard::post_deferred() {
    std::vector<Record> records;
    // Swapped out first, so that a record deferred again goes into a fresh list and not the one
    // being walked.
    records.swap(deferred_);
    for (Record& r : records) post(std::move(r));
}

// Runs commands in ring order until the ring is empty, an error stops it or the next command has
// to wait. A waiting command stays in the ring, since command_read_ moves only after execution,
// and is looked at again on the next call.
void DpCard::process_commands() {
    // Executing a command can lead back here; the outer loop will pick up whatever was added.
    if (processing_) return;
    processing_ = true;
    while (!error_ && command_read_ != command_write_) {
        u32 pos = command_read_;
        if (command_ring_[pos] == WRAP) {
            // The host has wrapped but written nothing after the marker, so the ring is now empty.
            if (command_write_ == 0) {
                command_read_ = 0;
                break;
            }
            // A marker at the start of the ring would send the reader round forever.
            if (pos == 0) {
                ring_error();
                break;
            }
            pos = 0;
        }
        // Counts only up to the ring's end, because a command may not run across it.
        u32 available = (command_write_ > pos ? command_write_ : COMMAND_RING) - pos;
        const u8* at = &command_ring_[pos];
        // Four header bytes and the payload, rounded up: a length of 5 gives 12.
        u32 size = (at[1] + 7u) & ~3u;
        if (available < 4 || at[1] > MAX_COMMAND_PAYLOAD || size > available) {
            ring_error();
            break;
        }
        Command command;
        command.type = at[0];
        command.length = at[1];
        command.tag = at[2];
        command.flags = at[3];
        std::copy_n(at + 4, command.length, command.payload.begin());

        if (!pending_.empty()) break;
        // The largest reply expected is worked out before anything runs, so a command starts only
        // when its answer has room. The sizes must match what the handlers put in their replies.
        int reply_payload = 0;
        switch (command.type) {
        case IDENTIFY: reply_payload = 64; break;
        case QUERY_BITS:
        case CRC: reply_payload = 8; break;
        case CREATE: reply_payload = 4; break;
        case MEMORY_INFO: reply_payload = 16; break;
        case MAP: reply_payload = 7; break;
        default:
            if (command.type >= 32) reply_payload = std::clamp(reply_size(command.type), 0, int{MAX_REPLY_PAYLOAD});
        }
        if (!reply_fits(8 + round4(static_cast<u32>(reply_payload)))) break;

        // Other commands may run beside a transfer. One waits if it is flagged to, would use the
        // data path itself, or names the object being transferred.
        if (dma_.mode != DMA_IDLE) {
            u8 t = command.type;
            bool wait = (command.flags & WAIT_FOR_DMA) || t == BEGIN_UPLOAD || t == WRITE_OBJECT ||
                        t == READ_OBJECT || (t >= 32 && t < 240 && is_data_command(t));
            if (!wait && dma_.object != 0) {
                Ids ids;
                used_ids(command, ids);
                for (u8 i = 0; i < ids.count; ++i) wait = wait || ids.id[i] == dma_.object;
            }
            if (wait) break;
        }

        executing_ = true;
        Reply reply;
        bool retry = false;
        reply.status = ready_ ? execute(command, reply, retry) : u8{NOT_READY};
        executing_ = false;
        // The module wants the command again later: it stays in the ring without a reply, but
        // events it posted still go out.
        if (retry) {
            post_deferred();
            break;
        }
        // Measured before the read index moves, so it includes this command and any tail skipped
        // by a marker.
        u32 used = (command_write_ - command_read_) & (COMMAND_RING - 1);
        command_read_ = static_cast<u16>((pos + size) & (COMMAND_RING - 1));
        if (used >= 765 && used <= 1020) irq_latched_ |= IRQ_RING_ROOM;
        // The flag silences success only; a failure is always reported, and without payload.
        if (reply.status != DONE || !(command.flags & NO_REPLY_ON_SUCCESS)) {
            Record r{COMMAND_REPLY, command.tag, reply.status, milliseconds(), {}, false, 0, true};
            if (reply.status == DONE) r.payload.assign(reply.data.begin(), reply.data.begin() + reply.length);
            // A module that replies with more than it declared finds the
            // ring too full: the reply waits in the queue, never overwrites.
            post_base(std::move(r));
        }
        post_deferred();
    }
    processing_ = false;
}

// Lists the objects a command touches. process_commands uses it to hold back commands on an object
// in transfer, and execute to unmap those objects, so a new command that takes an object id must
// be added here.
void DpCard::used_ids(const Command& command, Ids& ids) {
    switch (command.type) {
    case CRC:
    case DELETE:
    case WRITE_OBJECT:
    case READ_OBJECT:
    case FILL:
    case MAP:
    case UNMAP: ids.add(command.u16_at(0)); break;
    case COPY:
        ids.add(command.u16_at(0));
        ids.add(command.u16_at(6));
        break;
    default:
        if (command.type >= 32 && command.type < 240) append_reply(command, ids);
        break;
    }
}

u8 DpCard::execute(const Command& command, Reply& reply, bool& retry) {
    u8 type = command.type;
    if (type >= 240) return UNKNOWN;
    int accepted = type < 32 ? COMMON_SIZE[type] : command_size(type);
    if (accepted < 0) return UNKNOWN;
    // The table gives a maximum: a shorter payload is accepted.
    if (command.length > accepted) return TOO_LONG;
    Ids ids;
    used_ids(command, ids);
    // Every object the command names loses its mapping before the command runs, even if the
    // command then fails.
    for (u8 i = 0; i < ids.count; ++i)
        if (Object* o = find_object(ids.id[i])) o->mapped = false;
    if (type >= 32) {
        retry = module_command(command, reply);
        return reply.status;
    }
    switch (type) {
    case NOP: return DONE;
    case IDENTIFY: identify(reply); return DONE;
    case ABORT:
    case ABORT_AND_CLEAR:
        if (dma_.mode != DMA_IDLE) end_transfer(ABORTED);
        module_abort();
        if (type == ABORT_AND_CLEAR) remove_all_objects();
        return DONE;
    case SET_EVENT_MASK: event_mask_ = command.u16_at(0); return DONE;
    case QUERY_BITS:
        reply.put32(status_bits(command.u32_at(0)) & command.u32_at(0));
        reply.put32(0);
        return DONE;
    case CRC: return crc_command(command, reply);
    case BEGIN_UPLOAD: return begin_upload(command);
    case COMMIT: return commit(command);
    default: return object_command(command, reply);
    }
}

u8 DpCard::slot_status() const {
    // Bit 6 shows that the next boot would choose another slot than the running one.
    return static_cast<u8>((fallback_ ? 0x80 : 0) | (boot_selection_ != running_slot_ ? 0x40 : 0) | running_slot_);
}

// The fields must add up to the 64 bytes process_commands reserves. The name is cut or zero-padded
// to 24.
void DpCard::identify(Reply& reply) const {
    const Identity& id = identity_;
    const Slot& running = slots_[running_slot_];
    const Slot& other = slots_[running_slot_ ^ 1];
    reply.put8(id.brand[0]);
    reply.put8(id.brand[1]);
    reply.put16(id.product);
    reply.put8(id.class_byte);
    reply.put8(id.revision);
    reply.put8(1);
    reply.put8(1);
    reply.put16(running.version_a);
    reply.put16(running.version_b);
    reply.put8(slot_status());
    reply.put8(other.state);
    reply.put16(other.version_a);
    reply.put16(id.banks);
    reply.put16(0);
    for (u8 c : id.capabilities) reply.put8(c);
    reply.put32(free_bytes());
    for (u32 i = 0; i < 24; ++i) reply.put8(i < id.name.size() ? static_cast<u8>(id.name[i]) : 0);
    for (u32 i = 0; i < 8; ++i) reply.put8(0);
}

// Empties the rings, queues, latches and any transfer, but leaves objects, card memory, firmware
// slots and ready_ alone; soft_reset builds on it.
void DpCard::card_reset() {
    // The transfer goes without a record; an upload loses what it had.
    if (dma_.upload) upload_.clear();
    dma_ = Transfer{};
    command_ring_.fill(0);
    reply_ring_.fill(0);
    command_write_ = command_read_ = reply_write_ = reply_read_ = 0;
    command_write_low_ = reply_read_low_ = command_read_high_ = reply_write_high_ = 0;
    pending_.clear();
    deferred_.clear();
    control_ = irq_mask_ = irq_latched_ = error_code_ = 0;
    error_ = false;
    event_mask_ = 0xFFFF;
    module_abort();
    module_reset();
}

// Adds to card_reset the loss of all objects, memory contents and uploads, and cancels an install
// not yet done. The card is then not ready until boot() runs BOOT_MS later, and commands in
// between are answered NOT_READY.
void DpCard::soft_reset() {
    card_reset();
    remove_all_objects();
    allocated_.clear();
    deferred_frees_.clear();
    if (powered_) {
        std::fill_n(memory_.get(), memory_size_, u8{0});
        writes_.mark_all();
    }
    module_soft_reset();
    upload_.clear();
    upload_complete_ = false;
    install_tick_ = NEVER;
    ready_ = false;
    boot_tick_ = MS.to_master(u64{milliseconds()} + BOOT_MS);
    // The boot time has changed what next_event returns, so the scheduler has to ask again.
    if (scheduler_) scheduler_->reschedule(*this);
}

// Starts the selected slot if it is good, or if it is newly installed and bootable, which makes it
// good. Otherwise the other slot runs and becomes the selection: with slot 1 installed but not
// bootable, slot 1 is marked failed and slot 0 runs with fallback_ set.
void DpCard::boot() {
    boot_tick_ = NEVER;
    const u8 s = boot_selection_;
    Slot& slot = slots_[s];
    fallback_ = false;
    if (slot.state == SLOT_GOOD) {
        running_slot_ = s;
    } else if (slot.state == SLOT_INSTALLED && slot.bootable == 1) {
        slot.state = SLOT_GOOD;
        running_slot_ = s;
    } else {
        if (slot.state == SLOT_INSTALLED) slot.state = SLOT_FAILED;
        boot_selection_ = running_slot_ = static_cast<u8>(s ^ 1);
        fallback_ = true;
    }
    ready_ = true;
    irq_latched_ |= IRQ_BOOTED;
    process_commands();
}

// Fills the slot and selects it, but leaves running_slot_ alone: the change of slot is made by
// boot(). The record carries the tag kept from the commit.
void DpCard::install() {
    install_tick_ = NEVER;
    slots_[staged_slot_] = staged_;
    boot_selection_ = staged_slot_;
    const u8 versions[4] = {static_cast<u8>(staged_.version_a), static_cast<u8>(staged_.version_a >> 8),
                            static_cast<u8>(staged_.version_b), static_cast<u8>(staged_.version_b >> 8)};
    post_base(Record{FIRMWARE, commit_tag_, DONE, milliseconds(), {versions, versions + 4}, false, 0, true});
}

// Eight bytes for each slot, low byte first in the versions, then the selection at 16. Bytes 3 and
// 7 of a slot stay zero, and set_firmware_state reads the same layout.
DpCard::FirmwareState DpCard::firmware_state() const {
    FirmwareState out{};
    for (u32 i = 0; i < 2; ++i) {
        const Slot& slot = slots_[i];
        u8* at = &out[8 * i];
        at[0] = slot.state;
        at[1] = static_cast<u8>(slot.version_a);
        at[2] = static_cast<u8>(slot.version_a >> 8);
        at[4] = static_cast<u8>(slot.version_b);
        at[5] = static_cast<u8>(slot.version_b >> 8);
        at[6] = slot.bootable;
    }
    out[16] = boot_selection_;
    return out;
}

void DpCard::set_firmware_state(const FirmwareState& state) {
    for (u32 i = 0; i < 2; ++i) {
        const u8* at = &state[8 * i];
        slots_[i] = Slot{at[0], static_cast<u16>(at[1] | at[2] << 8), static_cast<u16>(at[4] | at[5] << 8), at[6]};
    }
    // Masked because it indexes two slots. running_slot_ is untouched, so the selection counts
    // from the next boot.
    boot_selection_ = state[16] & 1;
}

// Handles everything due up to master_tick in time order, with present_ set to each event's own
// time. With module work due at 60 and a boot at 100, sync(150) runs the module to 60, boots at
// 100, then runs the module to 150.
void DpCard::sync(u64 master_tick) {
    for (;;) {
        u64 base = std::min(ready_ ? NEVER : boot_tick_, install_tick_);
        u64 own = module_next_event();
        u64 next = std::min(base, own);
        if (next == NEVER || master_tick < next) break;
        present_ = std::max(present_, next);
        // On a tie the boot or install goes first. run_module must move the module's next event
        // on, or this loop would not end.
        if (own < base) {
            run_module(own);
            continue;
        }
        if (!ready_ && boot_tick_ <= next) boot();
        if (install_tick_ <= next) install();
    }
    present_ = std::max(present_, master_tick);
    run_module(present_);
}

// Has to name the same three times as sync, or the scheduler would wake the card too late.
u64 DpCard::next_event() {
    return std::min({ready_ ? NEVER : boot_tick_, install_tick_, module_next_event()});
}

}  // namespace qze::emu
