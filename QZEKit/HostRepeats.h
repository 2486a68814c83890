// The host's own key repeat, kept from the machine, whose USB card repeats a
// held key itself. On X11 a held key's repeats come as a release and a press
// with one time stamp, marked as repeats only when Qt finds the press queued
// already as it reads the release, which under load it often does not. So a
// release waits here until it is known to be no half of such a pair: until
// the next key event, or until a display refresh has come and gone since it
// (the pair's press is long in by then). A press of the same key with the
// release's time stamp ends the pair, and the key never went up.
//
// A release that waits still went up when it came: upSince() says when, so
// that the machine's repeat clock can stand there until the release goes on,
// and a key let go just before the repeat delay never repeats however late
// the release is confirmed.
//
// Key codes are the key map's (LinuxKeyCodes); time stamps the host's
// milliseconds, 0 where none is known; `at` the caller's clock in seconds as
// the event came. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace qze::kit {

class HostRepeats {
public:
    // Lets a release the host meant go on to the machine's models.
    using Release = std::function<void(uint16_t keyCode)>;

    explicit HostRepeats(Release release) : release_(std::move(release)) {}

    // A release from the host: whether it waits here. One without a time
    // stamp cannot be told from a key let go, and is the caller's at once. A
    // release that waited before goes first either way.
    bool released(uint16_t keyCode, uint64_t timestamp, double at);
    // A press from the host: whether it ends a repeat pair, the key held all
    // along; otherwise a release that waited goes first.
    bool pressed(uint16_t keyCode, uint64_t timestamp, double at);
    // Any other key event: a release that waited goes first.
    void flush();
    // A display refresh: a release that waited through one before goes now.
    void refresh();

    std::optional<uint16_t> waiting() const;
    // When the key that waits went up, by the caller's clock: its press's
    // `at` plus the time stamps' distance, the host's own measure of the
    // hold, which no delay on the way to this process stretches.
    std::optional<double> upSince() const;

private:
    struct Waiting {
        uint16_t keyCode;
        uint64_t timestamp;
        double since;
        bool refreshed;  // a display refresh came since it
    };
    struct Press {
        uint16_t keyCode;
        uint64_t timestamp;
        double at;
    };
    std::optional<Waiting> waiting_;
    std::optional<Press> press_;  // the last key down, which a release of the same key times
    Release release_;
};

}  // namespace qze::kit
