// When each part of a module's memory was last written, on a clock the
// module advances, so that work derived from that memory (the video
// module's composed lines) can tell whether it is still current. Stamps are
// kept per 256-byte page and per 64 KB block, so a question about a large
// range skips the blocks nobody wrote.
#pragma once

#include <algorithm>
#include <vector>

#include "core/types.h"

namespace qze::emu {

class WriteStamps {
public:
    static constexpr u32 PAGE_BITS = 8;
    static constexpr u32 BLOCK_BITS = 16;

    // Starts keeping stamps for `bytes` of memory; until then marking is a no-op.
    void track(u64 bytes) {
        bytes_ = bytes;
        pages_.assign((bytes >> PAGE_BITS) + 1, 0);
        blocks_.assign((bytes >> BLOCK_BITS) + 1, 0);
        whole_ = last_ = 0;
        now_ = 1;
    }
    bool tracking() const { return !pages_.empty(); }

    // The clock: a write stamped now counts as after anything done at an earlier time.
    u64 now() const { return now_; }
    void advance() { ++now_; }

    void mark(u64 offset) {
        if (offset >= bytes_) return;
        pages_[offset >> PAGE_BITS] = now_;
        blocks_[offset >> BLOCK_BITS] = now_;
        last_ = now_;
    }
    void mark(u64 offset, u64 length) {
        if (offset >= bytes_ || length == 0) return;
        const u64 last = std::min(offset + length, bytes_) - 1;
        std::fill(pages_.begin() + static_cast<std::ptrdiff_t>(offset >> PAGE_BITS),
                  pages_.begin() + static_cast<std::ptrdiff_t>((last >> PAGE_BITS) + 1), now_);
        std::fill(blocks_.begin() + static_cast<std::ptrdiff_t>(offset >> BLOCK_BITS),
                  blocks_.begin() + static_cast<std::ptrdiff_t>((last >> BLOCK_BITS) + 1), now_);
        last_ = now_;
    }
    // Someone may have written anywhere.
    void mark_all() {
        if (tracking()) whole_ = last_ = now_;
    }

    // Whether no byte at all was written after time `since`.
    bool unchanged_since(u64 since) const { return last_ <= since; }
    // Whether no byte of [offset, offset + length) was written after time `since`.
    bool unchanged_since(u64 offset, u64 length, u64 since) const {
        if (unchanged_since(since)) return true;
        if (whole_ > since) return false;
        if (offset >= bytes_ || length == 0) return true;
        const u64 last = std::min(offset + length, bytes_) - 1;
        for (u64 block = offset >> BLOCK_BITS; block <= last >> BLOCK_BITS; ++block) {
            if (blocks_[block] <= since) continue;
            const u64 first_page = std::max(offset, block << BLOCK_BITS) >> PAGE_BITS;
            const u64 last_page = std::min(last, ((block + 1) << BLOCK_BITS) - 1) >> PAGE_BITS;
            for (u64 page = first_page; page <= last_page; ++page)
                if (pages_[page] > since) return false;
        }
        return true;
    }

private:
    u64 bytes_ = 0;
    std::vector<u64> pages_;
    std::vector<u64> blocks_;
    u64 whole_ = 0;  // when everything was last taken as written
    u64 last_ = 0;   // the newest stamp anywhere
    u64 now_ = 1;
};

}  // namespace qze::emu
