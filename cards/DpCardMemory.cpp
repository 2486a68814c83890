// The module side of the backplane protocol: module memory and its objects,
// the allocator and the window, transfers through the data port and fly-by
// DMA, and firmware uploads.
#include <algorithm>
#include <cstring>
#include <utility>

#include "cards/DpCard.h"
#include "devices/DiskImage.h"

namespace qze::emu {

namespace {

// No bounds check: the caller must know that at + 1 lies inside the span. commit() does so by
// testing the image size before it reads a field.
u16 le16(std::span<const u8> b, u32 at) { return static_cast<u16>(b[at] | b[at + 1] << 8); }
u32 le32(std::span<const u8> b, u32 at) { return le16(b, at) | static_cast<u32>(le16(b, at + 2)) << 16; }

}  // namespace

// ---- objects ----

const DpCard::Object* DpCard::find_object(u16 id) const {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
}

DpCard::Object* DpCard::find_object(u16 id) {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
}

// First-fit search. allocated_ is a map keyed by offset, so the walk goes up through memory while
// pos marks the end of what is already taken. With regions 0+256 and 512+256, low 0, high 4096 and
// n 512, pos goes to 256, the 256-byte gap is too small, pos goes to 768, and 768 is returned.
u64 DpCard::find_gap(u64 low, u64 high, u64 n) const {
    u64 pos = low;
    for (const auto& [offset, size] : allocated_) {
        const u64 end = u64{offset} + size;
        // A region wholly below pos is irrelevant, but one that straddles low must still push pos
        // past its end.
        if (end <= pos) continue;
        if (offset >= high) break;
        // Only the part of a gap below `high` counts, so nothing placed here
        // ends past it.
        if (offset > pos && std::min<u64>(offset, high) - pos >= n) return pos;
        pos = std::max(pos, end);
    }
    // pos can stand at or past high after the last region, so it is compared first; the unsigned
    // subtraction would otherwise wrap to a huge gap.
    return pos < high && high - pos >= n ? pos : NEVER;
}

// Id 0 is refused like a duplicate. A refusal leaves objects_ and allocated_ unchanged, because
// both are written only after a place has been found.
u8 DpCard::create_object(u16 id, u64 size, u8 flags, Object** entry) {
    if (id == 0 || objects_.count(id)) return BAD_OBJECT;
    if (size == 0 || size > memory_size_) return BAD_ARGUMENT;
    if ((flags & CREATE_IN_WINDOW) && !window()) return BAD_ARGUMENT;
    const u64 align = std::max<u32>(identity_.alignment, 1);
    // Rounds up to whole alignment units: 300 bytes at alignment 256 become 512. The object keeps
    // this rounded size, so later range checks and the CREATE reply use 512, not 300.
    const u64 n = (size + align - 1) / align * align;
    const u64 usable = usable_bytes();
    u64 at = NEVER;
    // A window request tries the window first; other objects go behind the window when there is
    // room, keeping the window free for mapping.
    if (flags & CREATE_IN_WINDOW)
        at = find_gap(identity_.window_base, std::min(window_end(), usable), n);
    else if (window() && window_end() < usable)
        at = find_gap(window_end(), usable, n);
    // Last resort for both kinds is any gap in usable memory, so a window request can end up
    // outside the window.
    if (at == NEVER) at = find_gap(0, usable, n);
    if (at == NEVER) return NO_MEMORY;
    allocated_[static_cast<u32>(at)] = static_cast<u32>(n);
    // Without this flag the object starts with whatever bytes the region held before.
    if (flags & CREATE_ZERO) {
        std::fill_n(memory_.get() + at, n, u8{0});
        writes_.mark(at, n);
    }
    Object& o = objects_[id];
    o = Object{};
    o.offset = static_cast<u32>(at);
    o.size = static_cast<u32>(n);
    // Records what was asked for, not where the object landed; inside_window() works that out from
    // the offset.
    o.in_window = flags & CREATE_IN_WINDOW;
    if (entry) *entry = &o;
    return DONE;
}

// While the module still uses the memory, the region stays in allocated_ as well, so find_gap()
// cannot hand it out and free_bytes() still counts it as used. retry_deferred_frees() releases it
// later.
void DpCard::free_region(u32 offset, u32 size) {
    if (memory_in_use(offset, size))
        deferred_frees_[offset] = size;
    else
        allocated_.erase(offset);
}

void DpCard::retry_deferred_frees() {
    for (auto it = deferred_frees_.begin(); it != deferred_frees_.end();) {
        if (memory_in_use(it->first, it->second)) {
            ++it;
            continue;
        }
        allocated_.erase(it->first);
        it = deferred_frees_.erase(it);
    }
}

u8 DpCard::remove_object(u16 id) {
    auto it = objects_.find(id);
    if (it == objects_.end()) return BAD_OBJECT;
    // The hook runs while the object is still listed, so the module can still look it up by id.
    object_removed(id);
    // The hook may not remove objects itself; look the entry up again.
    it = objects_.find(id);
    if (it == objects_.end()) return DONE;
    free_region(it->second.offset, it->second.size);
    objects_.erase(it);
    return DONE;
}

void DpCard::remove_all_objects() {
    // The ids are copied first because the hook may change objects_, which would upset a loop
    // running over the map itself. Regions are freed only after every hook has run.
    std::vector<u16> ids;
    ids.reserve(objects_.size());
    for (const auto& [id, object] : objects_) ids.push_back(id);
    for (u16 id : ids) object_removed(id);
    for (const auto& [id, object] : objects_) free_region(object.offset, object.size);
    objects_.clear();
}

u32 DpCard::free_bytes() const {
    u64 used = 0;
    for (const auto& [offset, size] : allocated_) used += size;
    return used >= usable_bytes() ? 0 : static_cast<u32>(usable_bytes() - used);
}

// The limit is the rounded size, so the padding behind the requested length is readable too. A
// refused range leaves out untouched.
bool DpCard::read_object(u16 id, u64 offset, std::span<u8> out) const {
    const Object* o = find_object(id);
    if (!o || offset + out.size() > o->size) return false;
    std::copy_n(memory_.get() + o->offset + offset, out.size(), out.begin());
    return true;
}

// Does not ask object_busy(), unlike the WRITE_OBJECT, COPY and FILL commands; a caller that cares
// must check first.
bool DpCard::write_object(u16 id, u64 offset, std::span<const u8> bytes) {
    const Object* o = find_object(id);
    if (!o || offset + bytes.size() > o->size) return false;
    std::copy(bytes.begin(), bytes.end(), memory_.get() + o->offset + offset);
    writes_.mark(o->offset + offset, bytes.size());
    return true;
}

bool DpCard::inside_window(const Object& object) const {
    return object.offset >= identity_.window_base && u64{object.offset} + object.size <= window_end();
}

// Old and new place are both held during the move, so it needs a free gap of the full size even
// when the object would fit by sliding. On failure nothing changes and the caller's no_room status
// comes back.
u8 DpCard::move_object(Object& object, u64 low, u64 high, u8 no_room) {
    const u64 at = find_gap(low, high, object.size);
    if (at == NEVER) return no_room;
    // The gap is free memory, so it cannot overlap the object's own region.
    std::memcpy(memory_.get() + at, memory_.get() + object.offset, object.size);
    writes_.mark(at, object.size);
    allocated_[static_cast<u32>(at)] = object.size;
    const u32 old = object.offset;
    object.offset = static_cast<u32>(at);
    // Goes through free_region() because the module may still be reading the old place; that
    // region then stays reserved until a retry.
    free_region(old, object.size);
    return DONE;
}

// ---- common commands on objects ----

u8 DpCard::object_command(const Command& c, Reply& reply) {
    switch (c.type) {
    case CREATE: {
        Object* o = nullptr;
        u8 status = create_object(c.u16_at(0), c.u32_at(2), c.u8_at(6), &o);
        if (status == DONE) reply.put32(o->size);
        return status;
    }
    case DELETE: return remove_object(c.u16_at(0));
    case MEMORY_INFO: return memory_info(reply);
    case WRITE_OBJECT: return transfer_command(c, true);
    case READ_OBJECT: return transfer_command(c, false);
    case COPY: return copy_command(c);
    case FILL: return fill_command(c);
    case MAP: return map_command(c, reply);
    case UNMAP: return unmap_command(c);
    default: return UNKNOWN;
    }
}

u8 DpCard::crc_command(const Command& c, Reply& reply) {
    const u16 id = c.u16_at(0);
    const Object* o = find_object(id);
    if (!o) return BAD_OBJECT;
    const u64 offset = c.u32_at(2);
    u64 count = c.u32_at(6);
    if (offset > o->size) return OUT_OF_OBJECT;
    // A count of 0 means up to the end of the readable part, capped at the object size whatever
    // the hook returns. With size 512, readable 300 and offset 100 it covers 200 bytes; at offset
    // 400 nothing is left and the CRC is reported as 0.
    if (count == 0) {
        const u64 readable = std::min(object_length(id, o->size), o->size);
        count = offset < readable ? readable - offset : 0;
    } else if (offset + count > o->size) {
        return OUT_OF_OBJECT;
    }
    reply.put32(count ? crc32({memory_.get() + o->offset + offset, count}) : 0);
    // Tells the host how many bytes were covered, which it cannot know when it sent 0.
    reply.put32(static_cast<u32>(count));
    return DONE;
}

u8 DpCard::memory_info(Reply& reply) const {
    const u64 usable = usable_bytes();
    // Finds the largest single gap, which can be far below the free total. With 4096 usable and
    // regions 0+256 and 1024+512, the gaps are 768 and 2560, so 2560 is reported against 3328
    // free.
    u64 largest = 0;
    u64 pos = 0;
    for (const auto& [offset, size] : allocated_) {
        if (offset >= usable) break;
        if (offset > pos) largest = std::max<u64>(largest, offset - pos);
        pos = std::max<u64>(pos, u64{offset} + size);
    }
    if (pos < usable) largest = std::max(largest, usable - pos);
    reply.put32(static_cast<u32>(usable));
    reply.put32(free_bytes());
    reply.put32(static_cast<u32>(largest));
    reply.put16(static_cast<u16>(objects_.size()));
    reply.put8(0xFF);
    reply.put8(0xFF);
    return DONE;
}

u8 DpCard::transfer_command(const Command& c, bool to_module) {
    if (!to_module && !(identity_.capabilities[0] & CAN_READ_BACK)) return UNKNOWN;
    const u16 id = c.u16_at(0);
    const Object* o = find_object(id);
    if (!o) return BAD_OBJECT;
    if (to_module)
        if (u8 busy = object_busy(id)) return busy;
    // Held in 64 bits so that the sum of two 32-bit values from the host cannot wrap past the
    // range check.
    const u64 offset = c.u32_at(2);
    const u64 length = c.u32_at(6);
    if (length == 0) return BAD_ARGUMENT;
    if (offset + length > o->size) return OUT_OF_OBJECT;
    start_segment_transfer(to_module ? HOST_TO_MODULE : MODULE_TO_HOST, c.tag, c.type, id,
                           {Segment{static_cast<u32>(o->offset + offset), static_cast<u32>(length)}});
    // DONE here means only that the transfer has started; its end is reported by a separate
    // DMA_DONE record.
    return DONE;
}

u8 DpCard::copy_command(const Command& c) {
    const Object* source = find_object(c.u16_at(0));
    const Object* target = find_object(c.u16_at(6));
    if (!source || !target) return BAD_OBJECT;
    if (u8 busy = object_busy(c.u16_at(6))) return busy;
    const u64 from = c.u32_at(2);
    const u64 to = c.u32_at(8);
    const u64 length = c.u32_at(12);
    if (from + length > source->size || to + length > target->size) return OUT_OF_OBJECT;
    // Source and target may be the same object with overlapping ranges, hence memmove. A length of
    // 0 is accepted and copies nothing.
    std::memmove(memory_.get() + target->offset + to, memory_.get() + source->offset + from, length);
    writes_.mark(target->offset + to, length);
    return DONE;
}

u8 DpCard::fill_command(const Command& c) {
    const u16 id = c.u16_at(0);
    const Object* o = find_object(id);
    if (!o) return BAD_OBJECT;
    if (u8 busy = object_busy(id)) return busy;
    const u64 offset = c.u32_at(2);
    const u64 count = c.u24_at(6);
    const u8 width = c.u8_at(10);
    const u8 pattern[2] = {c.u8_at(11), c.u8_at(12)};
    // A two-byte pattern needs an even count so that it is never cut in half. Bytes AB CD with
    // count 4 give AB CD AB CD, starting at the given offset.
    if (width == 0 || width > 2 || (width == 2 && (count & 1))) return BAD_ARGUMENT;
    if (offset + count > o->size) return OUT_OF_OBJECT;
    u8* at = memory_.get() + o->offset + offset;
    for (u64 i = 0; i < count; ++i) at[i] = pattern[width == 2 ? (i & 1) : 0];
    writes_.mark(o->offset + offset, count);
    return DONE;
}

u8 DpCard::map_command(const Command& c, Reply& reply) {
    if (!window()) return UNKNOWN;
    Object* o = find_object(c.u16_at(0));
    if (!o) return BAD_OBJECT;
    // An object already in the window is not moved, so mapping it again gives the same address.
    if (!inside_window(*o)) {
        u8 status = move_object(*o, identity_.window_base, std::min<u64>(window_end(), usable_bytes()),
                                NO_WINDOW_ROOM);
        if (status != DONE) return status;
    }
    o->mapped = true;
    // Translates a module offset into the host's view: offset 0x12000 with window base 0x10000 and
    // window address 0x200000 gives 0x202000. Only the low 24 bits are sent.
    reply.put24(o->offset + identity_.window_address - identity_.window_base);
    reply.put32(o->size);
    return DONE;
}

u8 DpCard::unmap_command(const Command& c) {
    if (!window()) return UNKNOWN;
    Object* o = find_object(c.u16_at(0));
    if (!o) return BAD_OBJECT;
    // Cleared whether or not the object can be moved out below. If it moves, a later MAP may
    // return a different address.
    o->mapped = false;
    // Out of the way when there is room outside the window; else it stays.
    if (inside_window(*o) && window_end() < usable_bytes()) move_object(*o, window_end(), usable_bytes(), DONE);
    return DONE;
}

// ---- transfers ----

void DpCard::start_transfer(Transfer transfer) {
    // Replaces whatever dma_ held without posting a record for it.
    dma_ = std::move(transfer);
    while (dma_.segment < dma_.segments.size() && dma_.segments[dma_.segment].length == 0) ++dma_.segment;
    // A transfer of no bytes never reaches advance_transfer(), so it ends here and posts its
    // record without latching IRQ_DMA_DONE.
    if (dma_.remaining == 0) end_transfer(DONE);
}

void DpCard::start_buffer_transfer(u8 tag, u8 type, std::span<u8> buffer) {
    Transfer t;
    t.mode = HOST_TO_MODULE;
    t.tag = tag;
    t.type = type;
    t.remaining = static_cast<u32>(buffer.size());
    t.target = buffer;
    start_transfer(std::move(t));
}

void DpCard::start_segment_transfer(u8 mode, u8 tag, u8 type, u16 id, std::vector<Segment> segments) {
    Transfer t;
    t.mode = mode;
    t.tag = tag;
    t.type = type;
    t.object = id;
    u64 total = 0;
    for (const Segment& s : segments) total += s.length;
    // The counter is 32 bits wide; a larger total is clamped instead of wrapping to a small one.
    t.remaining = static_cast<u32>(std::min<u64>(total, ~u32{0}));
    t.segments = std::move(segments);
    start_transfer(std::move(t));
}

// Steps past one byte, for reads and writes alike. With segments of 2 and 3 bytes, the second byte
// brings inside to 2, which moves on to the next segment at 0. Buffer transfers skip this and
// index by moved.
void DpCard::advance_transfer() {
    --dma_.remaining;
    ++dma_.moved;
    if (dma_.target.empty() && dma_.segment < dma_.segments.size() &&
        ++dma_.inside >= dma_.segments[dma_.segment].length) {
        dma_.inside = 0;
        do ++dma_.segment;
        while (dma_.segment < dma_.segments.size() && dma_.segments[dma_.segment].length == 0);
    }
    if (dma_.remaining == 0) {
        // Latched before end_transfer(), which may run waiting commands that start another
        // transfer; dma_ must not be touched after that call.
        irq_latched_ |= IRQ_DMA_DONE;
        end_transfer(DONE);
    }
}

u8 DpCard::dma_read8(bool last) {
    (void)last;
    if (dma_.mode != MODULE_TO_HOST || dma_.remaining == 0) return 0xFF;
    // Fetched before advancing, because the last byte clears dma_.
    const u8 v = dma_.segment < dma_.segments.size()
                     ? memory_at(u64{dma_.segments[dma_.segment].offset} + dma_.inside)
                     : u8{0xFF};
    advance_transfer();
    return v;
}

void DpCard::dma_write8(u8 value, bool last) {
    (void)last;
    if (dma_.mode != HOST_TO_MODULE || dma_.remaining == 0) return;
    if (!dma_.target.empty()) {
        if (dma_.moved < dma_.target.size()) dma_.target[dma_.moved] = value;
    } else if (dma_.segment < dma_.segments.size()) {
        const u64 at = u64{dma_.segments[dma_.segment].offset} + dma_.inside;
        // A byte beyond module memory is dropped but still counted, so the transfer ends after the
        // announced length.
        if (at < memory_size_) {
            memory_[at] = value;
            writes_.mark(at);
        }
    }
    advance_transfer();
}

u16 DpCard::dma_read16(bool last) {
    // Without 16-bit DMA a wide access moves one byte: the upper half reads 0xFF, and
    // dma_write16() ignores it. Otherwise the low byte goes first, so the two calls must stay in
    // this order.
    const bool wide = identity_.capabilities[0] & CAN_DMA16;
    const u8 low = dma_read8(last && !wide);
    const u8 high = wide ? dma_read8(last) : u8{0xFF};
    return static_cast<u16>(low | high << 8);
}

void DpCard::dma_write16(u16 value, bool last) {
    const bool wide = identity_.capabilities[0] & CAN_DMA16;
    dma_write8(static_cast<u8>(value), last && !wide);
    if (wide) dma_write8(static_cast<u8>(value >> 8), last);
}

void DpCard::end_transfer(u8 status) {
    // The engine is made idle before hooks and commands run, so they can start the next transfer
    // without it being wiped here.
    Transfer t = std::move(dma_);
    dma_ = Transfer{};
    std::vector<u8> extra;
    if (t.upload) {
        // Only a complete upload can be committed; one that ended otherwise is thrown away.
        upload_complete_ = status == DONE;
        if (status != DONE) upload_.clear();
    } else if (t.type >= 32) {
        // Types from 32 up belong to the module. data_block() may change the status, so it runs
        // first and both data_done() and the record carry the final value.
        data_block(t.type, t.object, status, extra);
        data_done(t.type, t.object, status);
    }
    Record r{DMA_DONE, t.tag, status, milliseconds(), {}, false, 0, true};
    // The byte count goes out low byte first: 0x1234 becomes 34 12 00 00, followed by the module's
    // extra bytes.
    r.payload = {static_cast<u8>(t.moved), static_cast<u8>(t.moved >> 8), static_cast<u8>(t.moved >> 16),
                 static_cast<u8>(t.moved >> 24)};
    r.payload.insert(r.payload.end(), extra.begin(), extra.end());
    post(std::move(r));
    // Comes last so that the done record is posted before commands held back by the transfer run.
    process_commands();
}

// ---- firmware ----

u8 DpCard::begin_upload(const Command& c) {
    if (!(identity_.capabilities[0] & CAN_UPDATE)) return UNKNOWN;
    if (install_pending()) return BUSY;
    const u32 n = c.u32_at(0);
    if (n < IMAGE_HEADER || n > MAX_IMAGE) return BAD_ARGUMENT;
    // Must precede taking the span below, and upload_ must not be resized while the transfer runs,
    // since target points into its storage. Any earlier finished upload is lost here.
    upload_.assign(n, 0);
    upload_complete_ = false;
    Transfer t;
    t.mode = HOST_TO_MODULE;
    t.tag = c.tag;
    t.type = c.type;
    t.remaining = n;
    t.upload = true;
    t.target = upload_;
    start_transfer(std::move(t));
    return DONE;
}

u8 DpCard::commit(const Command& c) {
    if (!(identity_.capabilities[0] & CAN_UPDATE)) return UNKNOWN;
    if (install_pending()) return BUSY;
    if (!upload_complete_) return NOTHING_TO_COMMIT;
    const std::span<const u8> image = upload_;
    // The size test comes first and guards the header reads after it. Bytes 0 to 27 are covered by
    // the checksum at 28; the payload length at 16 must match exactly, so 1000 payload bytes need
    // an image of 1032.
    bool good = image.size() >= IMAGE_HEADER && std::memcmp(image.data(), "QZFW", 4) == 0 &&
                image[4] == identity_.brand[0] && image[5] == identity_.brand[1] &&
                le16(image, 6) == identity_.product && image[8] == 1 &&
                le32(image, 28) == crc32(image.first(28)) &&
                u64{IMAGE_HEADER} + le32(image, 16) == image.size() &&
                le32(image, 20) == crc32(image.subspan(IMAGE_HEADER));
    if (good) {
        staged_ = Slot{SLOT_INSTALLED, le16(image, 10), le16(image, 12), 1};
        // Picks the slot that is not running: 0 gives 1, and 1 gives 0.
        staged_slot_ = static_cast<u8>(running_slot_ ^ 1);
        commit_tag_ = c.tag;
        // Only schedules the install: a commit at 1200 ms is due at 1250 ms. Until then
        // begin_upload() and another commit() answer BUSY.
        install_tick_ = MS.to_master(u64{milliseconds()} + INSTALL_MS);
    } else {
        // The command itself still returns DONE; the host learns of the bad image from this
        // record.
        post(Record{FIRMWARE, c.tag, REJECTED, milliseconds(), std::vector<u8>(4, 0), false, 0, true});
    }
    // Dropped for good and bad images alike, so another commit needs a new upload.
    upload_.clear();
    upload_complete_ = false;
    return DONE;
}

}  // namespace qze::emu
