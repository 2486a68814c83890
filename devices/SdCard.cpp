/*
 * Emulates a register-driven card controller whose commands run on simulated time. command()
 * checks a request and start() sets up its state and counters; sync() then moves the clock on and
 * run_transfer() does each step whose timer has come due. Sectors pass between media and program
 * through two buffers: total_ is the goal, moved_ counts the media side, ported_ the program side,
 * and full_ tells how many buffers hold data in between. Data that isn't a card sector takes the
 * same path by way of internal_data_. Finished and failed commands both leave through
 * end_command().
 */
#include "devices/SdCard.h"

#include <algorithm>
#include <cstring>

namespace qze::emu {

namespace {

// Passed to start() for commands that wait for the program's data, so no timer runs until a sector
// has been handed over.
constexpr u64 NO_TIMER = NEVER;
constexpr u64 LISTING_RECORD = 64;
constexpr std::size_t LISTING_NAME = 56;
constexpr std::size_t IDENTIFY_NAME = 32;
constexpr std::size_t HANDLE_NAME = 24;

void put32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

u32 saturated32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

// Adds no terminator and cuts a name that is too long, so the caller must zero the field first; a
// name that fills it ends without a zero byte.
void put_name(u8* p, const std::string& name, std::size_t most) {
    std::memcpy(p, name.data(), std::min(name.size(), most));
}

u64 later(u64 tick, u64 us) {
    u64 d = SdCard::US.to_master(us);
    return d == NEVER || tick > NEVER - d ? NEVER : tick + d;
}

}  // namespace

SdCard::SdCard(bool word_mode) : word_mode_(word_mode) { power_on(); }

// A plain reset() keeps the open files and the ready time; power-on also closes every file and
// starts the ready delay again.
void SdCard::power_on() {
    reset();
    for (FileHandle& h : handles_) h = {};
    ready_ = later(now_, READY_DELAY_US);
}

void SdCard::reset() {
    stop_transfer();
    index_ = 0;
    control_ = error_ = error_code_ = select_ = irq_enable_ = irq_status_ = 0;
    lba_ = 0;
    count_ = 0;
}

void SdCard::stop_transfer() {
    state_ = IDLE;
    armed_ = false;
    full_ = 0;
    current_buffer_ = 0;
    internal_data_.clear();
}

u8 SdCard::status() const {
    u8 s = 0;
    if (state_ != IDLE) s |= ST_BUSY;
    if (media_) {
        s |= ST_PRESENT;
        if (now_ >= ready_) s |= ST_READY;
        if (media_->write_protected) s |= ST_PROTECTED;
    }
    if (data_request()) s |= ST_DRQ;
    if (error_) s |= ST_ERROR;
    return s;
}

// Reading asks for service while a filled buffer waits. Writing asks while a buffer is free and
// sectors are still owed, so the request drops after the last byte though the media may still be
// behind.
bool SdCard::data_request() const {
    if (state_ == READING) return full_ > 0;
    return state_ == WRITING && ported_ < total_ && full_ < 2;
}

u8 SdCard::peek(u32 offset) {
    switch (offset) {
        case CONTROL: return control_;
        case STATUS: return status();
        case ERROR: return error_code_;
        case HANDLE: return select_;
        case LBA0:
        case LBA0 + 1:
        case LBA0 + 2:
        case LBA0 + 3: return static_cast<u8>(lba_ >> (8 * (offset - LBA0)));
        case COUNT_LOW: return static_cast<u8>(count_);
        case COUNT_HIGH: return static_cast<u8>(count_ >> 8);
        case INDEX_LOW: return static_cast<u8>(index_);
        case INDEX_HIGH: return static_cast<u8>(index_ >> 8);
        case IRQ_ENABLE: return irq_enable_;
        case IRQ_STATUS: return irq_status_;
        case IDENT: return word_mode_ ? 0x72 : 0x71;
        case DATA_WORD_LOW:
        case DATA_WORD_HIGH:
            if (!word_mode_) return 0xFF;
            [[fallthrough]];
        case DATA: return state_ == READING && full_ > 0 ? buffers_[current_buffer_][index_] : 0xFF;
        default: return 0xFF;
    }
}

u8 SdCard::read(u32 offset) {
    if (offset == DATA || (word_mode_ && (offset == DATA_WORD_LOW || offset == DATA_WORD_HIGH))) return read_data();
    return peek(offset);
}

void SdCard::write(u32 offset, u8 value) {
    switch (offset) {
        case CONTROL:
            control_ = value & 1;
            // Bit 1 is an action and isn't stored: it abandons the command without raising
            // IRQ_DONE and makes the card unready for READY_DELAY_US.
            if (value & 2) {
                stop_transfer();
                ready_ = later(now_, READY_DELAY_US);
            }
            break;
        case COMMAND: command(value); break;
        case HANDLE: select_ = value & 7; break;
        case LBA0:
        case LBA0 + 1:
        case LBA0 + 2:
        case LBA0 + 3: {
            u32 shift = 8 * (offset - LBA0);
            lba_ = (lba_ & ~(0xFFu << shift)) | static_cast<u32>(value) << shift;
            break;
        }
        case COUNT_LOW: count_ = static_cast<u16>((count_ & 0xFF00) | value); break;
        case COUNT_HIGH: count_ = static_cast<u16>((count_ & 0x00FF) | value << 8); break;
        case INDEX_LOW: index_ = static_cast<u16>((index_ & 0x100) | value); break;
        case INDEX_HIGH: index_ = static_cast<u16>((index_ & 0xFF) | (value & 1) << 8); break;
        case IRQ_ENABLE: irq_enable_ = value & 3; break;
        case IRQ_STATUS: irq_status_ &= static_cast<u8>(~value); break;
        case DATA_WORD_LOW:
        case DATA_WORD_HIGH:
            if (!word_mode_) break;
            [[fallthrough]];
        case DATA: write_data(value); break;
        default: break;
    }
}

void SdCard::command(u8 code) {
    // A command given while another runs is dropped without an error and isn't counted.
    if (state_ != IDLE) return;
    ++commands_;
    error_ = error_code_ = 0;
    command_ = code;
    handle_ = select_;
    switch (code) {
        case CMD_READ:
        case CMD_WRITE:
        case CMD_IDENTIFY:
        case CMD_FLUSH:
        case CMD_OPEN:
        case CMD_CLOSE:
        case CMD_LIST: break;
        default: return end_command(ERR_COMMAND);
    }
    if (!ready()) return end_command(ERR_NOT_READY);
    switch (code) {
        case CMD_READ:
        case CMD_WRITE: {
            // A count of 0 stands for 65,536 sectors, which 16 bits can't hold.
            u32 n = count_ ? count_ : 0x10000;
            const FileHandle& h = handles_[handle_];
            if (handle_ != 0 && !h.open) return end_command(ERR_HANDLE);
            u64 end = handle_ ? h.sectors : media_->sectors();
            // Added in 64 bits, as an lba_ near the top of its range would wrap in 32. For a
            // 10-sector file, LBA 8 with count 2 just fits and count 3 is refused.
            if (u64{lba_} + n > end) return end_command(ERR_RANGE);
            if (code == CMD_WRITE && (media_->write_protected || h.read_only)) return end_command(ERR_PROTECTED);
            sector_ = lba_;
            return start(code == CMD_READ ? READING : WRITING, n, false,
                         code == CMD_READ ? COMMAND_DELAY_US : NO_TIMER);
        }
        case CMD_IDENTIFY: {
            // Built before start() and moved in after it, because start() clears internal_data_.
            std::vector<u8> block = identify_block();
            start(READING, 1, true, COMMAND_DELAY_US);
            internal_data_ = std::move(block);
            return;
        }
        case CMD_OPEN:
        // These begin as a one-sector write: the program supplies the parameters, and write_data()
        // then turns the state to COMPLETING.
        case CMD_LIST: count_ = 1; return start(WRITING, 1, true, NO_TIMER);
        case CMD_CLOSE:
            if (handle_ == 0 || !handles_[handle_].open) return end_command(ERR_HANDLE);
            [[fallthrough]];
        default: return start(COMPLETING, 0, false, COMMAND_DELAY_US);
    }
}

void SdCard::start(State state, u32 sectors, bool internal, u64 delay_us) {
    stop_transfer();
    state_ = state;
    total_ = sectors;
    ported_ = moved_ = 0;
    internal_ = internal;
    if (delay_us != NO_TIMER) arm(now_, delay_us);
}

void SdCard::arm(u64 from, u64 delay_us) {
    armed_ = true;
    timer_start_ = from;
    timer_delay_us_ = delay_us;
}

// IRQ_DONE is raised for failure as for success. Error 0 leaves the error fields as command()
// cleared them.
void SdCard::end_command(u8 error) {
    stop_transfer();
    if (error) {
        error_ = 1;
        error_code_ = error;
    }
    irq_status_ |= IRQ_DONE;
}

u64 SdCard::next_event() { return state_ != IDLE && armed_ ? later(timer_start_, timer_delay_us_) : NEVER; }

void SdCard::sync(u64 master_tick) {
    // Time never runs back, but due work is still run for an equal or earlier tick.
    if (master_tick > now_) now_ = master_tick;
    run_transfer();
}

// Runs must be sorted by first file sector. With runs of 4 sectors at card sector 100 and 2 at
// 300, file sector 5 finds the second run, which starts at file sector 4, and gives 301; file
// sector 6 is past its length and fails.
bool SdCard::map_sector(u32 handle, u64 sector, u64& card_sector) const {
    if (handle == 0) {
        card_sector = sector;
        return true;
    }
    const std::vector<SectorRun>& runs = handles_[handle % HANDLES].runs;
    auto it = std::upper_bound(runs.begin(), runs.end(), sector,
                               [](u64 s, const SectorRun& r) { return s < r.first_file_sector; });
    if (it == runs.begin()) return false;
    --it;
    if (sector - it->first_file_sector >= it->length) return false;
    card_sector = it->first_card_sector + (sector - it->first_file_sector);
    return true;
}

void SdCard::run_transfer() {
    // Loops because one sync may cover several due steps. Each pass disarms the timer first, so a
    // step that doesn't arm it again ends the loop.
    while (state_ != IDLE && armed_ && now_ >= next_event()) {
        armed_ = false;
        if (state_ == COMPLETING) {
            finish_command();
            continue;
        }
        u64 card = 0;
        if (state_ == READING) {
            if (full_ >= 2 || moved_ >= total_) continue;
            u8* buffer = fill_buffer().data();
            if (internal_) {
                std::memcpy(buffer, internal_data_.data() + u64{moved_} * SECTOR, SECTOR);
            } else {
                if (!media_ || !map_sector(handle_, sector_, card) || !media_->read_sector(card, buffer))
                    return end_command(ERR_MEDIA);
                ++transfers_;
            }
            ++full_;
            ++moved_;
            ++sector_;
            if (full_ < 2 && moved_ < total_) {
                armed_ = true;
                // Lengthening the delay from the same start keeps the pace even when sync() comes
                // late: while a buffer is free, a read's sectors fall due at 100, 125 and 150
                // microseconds.
                timer_delay_us_ += SECTOR_DELAY_US;
            }
        } else {
            if (full_ == 0) continue;
            if (!media_ || !map_sector(handle_, sector_, card) ||
                !media_->write_sector(card, buffers_[current_buffer_].data()))
                return end_command(ERR_MEDIA);
            ++writes_;
            ++transfers_;
            current_buffer_ ^= 1;
            --full_;
            ++moved_;
            ++sector_;
            // A write is done when the media has the last sector, not when the program has sent
            // it.
            if (moved_ == total_) return end_command(0);
            if (full_ > 0) {
                armed_ = true;
                timer_delay_us_ += SECTOR_DELAY_US;
            }
        }
    }
}

u8 SdCard::read_data() {
    if (state_ != READING || full_ == 0) return 0xFF;
    u8 v = buffers_[current_buffer_][index_];
    if (++index_ < SECTOR) return v;
    index_ = 0;
    ++ported_;
    // lba_ and count_ follow what the program has taken, while sector_ may be up to two sectors
    // ahead. A count of 0 wraps to 65,535 on the first sector and is back at 0 after 65,536.
    if (!internal_) ++lba_;
    if (command_ != CMD_IDENTIFY) --count_;
    current_buffer_ ^= 1;
    --full_;
    if (ported_ == total_)
        end_command(0);
    else if (!armed_ && moved_ < total_)
        arm(now_, SECTOR_DELAY_US);
    return v;
}

void SdCard::write_data(u8 value) {
    if (state_ != WRITING || ported_ >= total_ || full_ >= 2) return;
    std::array<u8, SECTOR>& buffer = fill_buffer();
    buffer[index_] = value;
    if (++index_ < SECTOR) return;
    index_ = 0;
    ++ported_;
    --count_;
    if (parameter_sector()) {
        // Copied out for finish_command(); this sector is never written to the card.
        internal_data_.assign(buffer.begin(), buffer.end());
        state_ = COMPLETING;
        arm(now_, COMMAND_DELAY_US);
        return;
    }
    ++lba_;
    ++full_;
    if (!armed_) arm(now_, SECTOR_DELAY_US);
}

u16 SdCard::dma_read16(bool last) {
    if (!word_mode_) return Device::dma_read16(last);
    // Read in its own statement, since the order of two calls within one expression isn't fixed
    // and the low byte must come first.
    u8 low = read_data();
    return static_cast<u16>(low | read_data() << 8);
}

void SdCard::dma_write16(u16 value, bool last) {
    if (!word_mode_) return Device::dma_write16(value, last);
    write_data(static_cast<u8>(value));
    write_data(static_cast<u8>(value >> 8));
}

void SdCard::finish_command() {
    if (!media_) return end_command(ERR_NOT_READY);
    u8 error = 0;
    switch (command_) {
        case CMD_FLUSH:
            if (!media_->flush()) error = ERR_MEDIA;
            break;
        case CMD_CLOSE: handles_[handle_] = {}; break;
        case CMD_OPEN: error = open_file(); break;
        case CMD_LIST:
            // On success the command stays open, and IRQ_DONE waits until the last listing byte is
            // read.
            error = list_directory();
            // A listing goes on as a read.
            if (!error) return;
            break;
        default: break;
    }
    end_command(error);
}

// The parameter sector holds the handle number, a flag byte whose bit 0 asks for read-only, and a
// zero-terminated path from byte 2.
u8 SdCard::open_file() {
    const u8* p = internal_data_.data();
    u32 h = p[0];
    if (h < 1 || h >= HANDLES) return ERR_HANDLE;
    const void* nul = std::memchr(p + 2, 0, SECTOR - 2);
    if (!nul) return ERR_PATH;
    std::string path(reinterpret_cast<const char*>(p + 2), static_cast<const u8*>(nul) - (p + 2));
    std::string why;
    std::unique_ptr<FatVolume> volume = FatVolume::mount(media_, why);
    if (!volume) return ERR_VOLUME;
    FatEntry entry;
    int found = volume->lookup(path, entry);
    if (found != FatVolume::FOUND) return found == FatVolume::NOT_FOUND ? ERR_PATH : ERR_VOLUME;
    if (entry.directory()) return ERR_PATH;
    FileHandle handle;
    if (volume->sector_runs(entry, handle.runs) != FatVolume::FOUND) return ERR_VOLUME;
    handle.open = true;
    handle.read_only = (entry.attributes & FatEntry::READ_ONLY) || (p[1] & 1);
    // Rounds up to whole sectors, so 1,025 bytes give 3. command() checks transfers against this,
    // so a write can't lengthen the file.
    handle.sectors = (u64{entry.size} + SECTOR - 1) / SECTOR;
    handle.name = entry.name;
    // Stored only after every check, so a failed open leaves the file the handle had before.
    handles_[h] = std::move(handle);
    return 0;
}

u8 SdCard::list_directory() {
    const u8* p = internal_data_.data();
    const void* nul = std::memchr(p, 0, SECTOR);
    if (!nul) return ERR_PATH;
    std::string path(reinterpret_cast<const char*>(p), static_cast<const u8*>(nul) - p);
    std::string why;
    std::unique_ptr<FatVolume> volume = FatVolume::mount(media_, why);
    if (!volume) return ERR_VOLUME;
    std::vector<FatEntry> entries;
    int found = volume->list_path(path, entries);
    if (found != FatVolume::FOUND) return found == FatVolume::NOT_FOUND ? ERR_PATH : ERR_VOLUME;

    // A whole sector more than the records need, so an all-zero record ends it.
    u32 sectors = static_cast<u32>(entries.size() / 8 + 1);
    std::vector<u8> listing(u64{sectors} * SECTOR, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        u8* r = listing.data() + i * LISTING_RECORD;
        put32(r, entries[i].size);
        r[4] = entries[i].attributes;
        put_name(r + 8, entries[i].name, LISTING_NAME);
    }
    // A directory listing holds at most 65,536 entries, so this fits the count register.
    count_ = static_cast<u16>(sectors);
    // No delay, as the command's own has passed; run_transfer(), still in its loop, fills the
    // first buffer in the same call.
    start(READING, sectors, true, 0);
    internal_data_ = std::move(listing);
    return 0;
}

std::vector<u8> SdCard::identify_block() {
    std::vector<u8> b(SECTOR, 0);
    u64 sectors = media_->sectors();
    put32(b.data(), saturated32(sectors));
    constexpr u64 GIB_SECTORS = (u64{1} << 30) / SECTOR;
    b[4] = sectors <= 2 * GIB_SECTORS ? 1 : sectors <= 32 * GIB_SECTORS ? 2 : 3;
    std::string why;
    b[5] = static_cast<u8>((media_->write_protected ? 1 : 0) | (FatVolume::mount(media_, why) ? 2 : 0) |
                           (word_mode_ ? 4 : 0));
    b[6] = SECTOR & 0xFF;
    b[7] = SECTOR >> 8;
    put_name(b.data() + 16, media_->name, IDENTIFY_NAME);
    for (u32 k = 1; k < HANDLES; ++k) {
        const FileHandle& h = handles_[k];
        if (!h.open) continue;
        u8* r = b.data() + 64 + 32 * (k - 1);
        put32(r, saturated32(h.sectors));
        r[4] = static_cast<u8>(1 | (h.read_only ? 2 : 0));
        put_name(r + 8, h.name, HANDLE_NAME);
    }
    return b;
}

void SdCard::insert(std::shared_ptr<SdMedia> media, bool changed) { media_changed(std::move(media), changed); }

void SdCard::eject() {
    if (media_) media_changed(nullptr, true);
}

void SdCard::media_changed(std::shared_ptr<SdMedia> media, bool notice) {
    // Work due by now is settled against the old media before it goes.
    if (scheduler_) scheduler_->catch_up(*this);
    if (state_ != IDLE) end_command(ERR_NOT_READY);
    // Their sector runs describe the old card and would point at unrelated data on a new one.
    for (FileHandle& h : handles_) h = {};
    media_ = std::move(media);
    ready_ = later(now_, READY_DELAY_US);
    if (notice) irq_status_ |= IRQ_MEDIA;
    if (scheduler_) scheduler_->reschedule(*this);
}

}  // namespace qze::emu
