// The handle behind the flat interface and the guards every entry runs
// through; shared by the files that implement the entries.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "system/qze.h"
#include "system/session.h"

struct QzeHandle {
    std::unique_ptr<qze::emu::Session> session;
    std::string error;
    qze::emu::u64 last_run = 0;
    std::string output;
    std::string panel_rows;
    std::string lcd_rows;
    std::string described_labels;
    // The bytes qze_export_sd and qze_export_disk hand out.
    std::vector<qze::emu::u8> export_buffer;
    // The picture qze_frame_now hands out, 4 bytes a pixel.
    std::vector<qze::emu::u32> picture;
    // The texts the sound status and tune entries hand out.
    std::string voice_map;
    std::string tune_name, tune_author, tune_released, tune_notes;
};

namespace qze::emu::api {

// Runs f, keeping the text of anything it throws as the handle's error.
template <class R, class F>
R guarded(QzeHandle* h, R neutral, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        if (h) h->error = e.what();
    } catch (...) {
        if (h) h->error = "unknown error";
    }
    return neutral;
}

// With a machine open, f; else the neutral value. The error text is left as
// it is: only entries that can fail clear it (fallible below).
template <class R, class F>
R with_session(QzeHandle* h, R neutral, F&& f) {
    if (!h || !h->session) return neutral;
    return guarded(h, neutral, [&] { return f(*h->session); });
}

template <class F>
void with_session(QzeHandle* h, F&& f) {
    with_session(h, 0, [&](Session& s) {
        f(s);
        return 0;
    });
}

// An entry that can fail: with a machine open, the error is cleared first
// and f may leave its reason there.
template <class R, class F>
R fallible(QzeHandle* h, R neutral, F&& f) {
    if (!h || !h->session) return neutral;
    h->error.clear();
    return guarded(h, neutral, [&] { return f(*h->session); });
}

}  // namespace qze::emu::api
