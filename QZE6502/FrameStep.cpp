// The main loop: one call per display refresh runs the machine for the time
// that passed, within a wall-clock budget that keeps the windows responsive,
// then moves what the machine made to the terminal, the speaker, the screen,
// the media files and the lamps.
#include <algorithm>
#include <cstring>
#include <limits>

#include "QZE6502/Emulator.h"

namespace qze::app {

namespace {

// The fourth byte is no alpha here, but Qt's painting reads it as one: images
// hold it opaque.
uint32_t opaqueWord() {
    static constexpr uint8_t opaqueBytes[4] = {0, 0, 0, 0xFF};
    uint32_t opaque;
    std::memcpy(&opaque, opaqueBytes, 4);
    return opaque;
}

}  // namespace

FrameImage makeFrameImage(const uint8_t* pixels, size_t count) {
    if (!pixels || count != kit::Machine::frameBytes) return std::nullopt;
    QImage image(kit::Machine::screenWidth, kit::Machine::screenHeight, QImage::Format_RGBX8888);
    if (image.isNull() || static_cast<size_t>(image.sizeInBytes()) != count) return std::nullopt;
    const uint32_t opaque = opaqueWord();
    auto* out = reinterpret_cast<uint32_t*>(image.bits());
    for (size_t i = 0; i < count / 4; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, pixels + 4 * i, 4);
        out[i] = pixel | opaque;
    }
    return image;
}

QRect frameChange(const QImage& shown, const uint8_t* pixels, size_t count, const uint8_t* lines) {
    constexpr int width = kit::Machine::screenWidth, height = kit::Machine::screenHeight;
    if (!pixels || count != kit::Machine::frameBytes || shown.format() != QImage::Format_RGBX8888 ||
        static_cast<size_t>(shown.sizeInBytes()) != count)
        return QRect(0, 0, width, height);
    const uint32_t opaque = opaqueWord();
    const auto* old = reinterpret_cast<const uint32_t*>(shown.constBits());
    auto rowDiffers = [&](int y) {
        if (lines && !lines[y]) return false;
        const size_t first = size_t(y) * width;
        // The kits' frames are opaque already: then the bytes are the image's.
        if (std::memcmp(old + first, pixels + 4 * first, width * 4) == 0) return false;
        uint32_t differ = 0;
        for (size_t i = first; i < first + width; ++i) {
            uint32_t pixel;
            std::memcpy(&pixel, pixels + 4 * i, 4);
            differ |= (pixel | opaque) ^ old[i];
        }
        return differ != 0;  // not only fourth bytes
    };
    // From the top and from the bottom to the first row that differs: a
    // picture that scrolls costs a few rows, a cursor's blink the rows named.
    int top = 0, bottom = height - 1;
    while (top < height && !rowDiffers(top)) ++top;
    if (top == height) return {};
    while (!rowDiffers(bottom)) --bottom;
    return QRect(0, top, width, bottom - top + 1);
}

bool patchFrameImage(QImage& image, const QRect& rows, const uint8_t* pixels, size_t count) {
    constexpr int width = kit::Machine::screenWidth;
    if (!pixels || count != kit::Machine::frameBytes || image.format() != QImage::Format_RGBX8888 ||
        static_cast<size_t>(image.sizeInBytes()) != count)
        return false;
    const QRect within = rows & QRect(0, 0, width, kit::Machine::screenHeight);
    if (within.isEmpty()) return true;
    const uint32_t opaque = opaqueWord();
    auto* out = reinterpret_cast<uint32_t*>(image.bits());  // a copy first, if another holds it
    for (size_t i = size_t(within.top()) * width; i < size_t(within.bottom() + 1) * width; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, pixels + 4 * i, 4);
        out[i] = pixel | opaque;
    }
    return true;
}

std::optional<QRect> Emulator::frameChangeBetween(const QImage& earlier, const QImage& later) const {
    if (!frameImage || later.cacheKey() != frameImage->cacheKey() || earlier.cacheKey() != imageBefore_)
        return std::nullopt;
    return change_;
}

void Emulator::drainSerial() {
    kit::Bytes text = machine.takeOutput();
    std::string rows = machine.takePanelRows();
    if (text.empty() && rows.empty()) return;
    terminal.feed(text);
    if (!rows.empty()) terminal.showRows(rows);
    if (onSerial) onSerial();
}

size_t Emulator::takeSamples() { return machine.takeSamples(samples_); }

void Emulator::frameStep() {
    if (!machine.isOpen()) return;
    double now = mediaTime();
    double elapsed = std::max(now - last, 0.0);
    last = now;
    uint64_t ran = 0;
    double counted = 0;  // the cycles the step stands for on the machine's clock

    // A step that waited ended at the wake, or with a reset.
    if (stepWaits && !machine.isWaiting()) stepWaits = false;
    if (powered.get() && (!paused.get() || stepWaits) && !waitingForCard) {
        std::optional<kit::ClockRate> rate;
        if (machine.forcedCpuHz() || speed->kind() == kit::Speed::Kind::native)
            rate = nativeRate();
        else if (speed->kind() == kit::Speed::Kind::clock)
            rate = kit::ClockRate(speed->rate().value_or(0));

        uint64_t wanted = std::numeric_limits<uint64_t>::max();
        if (rate)
            wanted = carry.due(std::min(elapsed, longestStep), *rate);
        else
            carry.drop();
        double gap = std::min(std::max(now - ranUntil, 0.0), longestStep);
        page = page == 0 ? gap : page + (gap - page) * smoothing;
        double budget = rate ? std::max(budgetFactor * page, smallestBudget) : maxSpeedBudget;
        double deadline = now + budget;
        // The keyboard's repeat counts the host's time, whatever the speed.
        machine.setHostTime(keyClock(now));

        // A slow clock's step may want no cycle yet: then it spent its budget
        // unless the machine could not have run.
        bool spent = wanted != 0 || !(machine.isHalted() || machine.isStopped());
        for (uint64_t done = 0; wanted != 0;) {
            kit::StopReason reason = machine.run(std::min(wanted - done, slice));
            uint64_t got = machine.lastRunCycles();
            done += got;
            ran = done;
            spent = reason == kit::StopReason::budget && done >= wanted;
            if (reason != kit::StopReason::budget || got == 0 || done >= wanted) break;
            if (mediaTime() >= deadline) {
                // The host ran out of time with cycles still wanted.
                if (rate) {
                    speedOutrun = true;
                    outrunRate = *rate;
                }
                break;
            }
        }
        counted = carry.ran(ran, spent);
        if (ran != 0 && rate) machine.syncClock(date());

        pads.poll(joysticks());
        drainSerial();
        refreshLcd();
        if (size_t frames = takeSamples(); frames != 0 && speaker.queue)
            speaker.queue->push(std::span<const float>(samples_.data(), frames * 2));
        publishFrame();
        autosaveDisks(now);
        uint64_t count = machine.sdCommandCount();
        sdBusy.setIfChanged(count != sdCommands);
        sdCommands = count;
        if (!autosaveFailed) tickSd(now);
    } else {
        carry.drop();
        if (powered.get() && paused.get()) {
            // The keyboard's repeat learns of the time the machine stands, to count none of it.
            machine.setHostTime(keyClock(now));
            drainSerial();
            refreshLcd();
            takeSamples();
            publishFrame();
        }
    }

    halted.setIfChanged(machine.isHalted() || paused.get());
    waiting.setIfChanged(waitsForInterrupt());
    lamps.refresh(machine, powered.get());
    startIgnored.setIfChanged(startRefusal());
    // A note on the keys stays while it still holds.
    if (panelNote.get() && panelKeysNote(notedKeys) != panelNote.get()) panelNote.set(std::nullopt);
    syncCapsLock();
    std::optional<kit::UsbLeds> leds = powered.get() && is65816.get() && machine.hasUsb() ? machine.usbLeds() : std::nullopt;
    capsLight.setIfChanged(leds && leds->contains(kit::UsbLeds::capsLock));
    refreshDrives();
    ranUntil = mediaTime();
    measureSpeed(counted, elapsed);
}

void Emulator::publishFrame() {
    const uint64_t n = machine.frameCount();
    // A frame like the one on show is neither made into an image nor drawn
    // again. Whether the image on show is this picture, after the call.
    bool shows = false;
    QRect change;  // what the frame changed of the one on show
    const uint8_t* lines = nullptr;  // the rows that may have changed, when the video device knows
    auto fresh = [this, &shows, &change, &lines](const uint8_t* pixels, size_t count) -> FrameImage {
        change = frameImage ? frameChange(*frameImage, pixels, count, lines)
                            : QRect(0, 0, kit::Machine::screenWidth, kit::Machine::screenHeight);
        shows = change.isEmpty();
        if (shows) return std::nullopt;
        // The image shown before the one on show differs from it only where
        // that one changed: it needs only the rows either change touched.
        FrameImage made;
        if (spare_ && patchFrameImage(*spare_, change | change_, pixels, count)) {
            made = std::move(spare_);
            spare_.reset();
        } else {
            made = makeFrameImage(pixels, count);
        }
        shows = made.has_value();
        return made;
    };
    std::optional<FrameImage> image;
    if (machine.isHalted() || machine.isStopped() || paused.get()) {
        // Stopped mid-frame (a breakpoint, HALT, a step): the lines drawn so
        // far over the rest of the frame before, as the program left them.
        const uint64_t at = machine.cycles();
        if (n == videoSeen && at == pictureAt) return;
        videoSeen = n;
        pictureAt = at;
        stampShown = 0;
        shownFrame_ = noFrameSeen;  // a picture mid-frame is no completed frame
        image = machine.withPictureNow(fresh);
    } else {
        if (n == videoSeen) return;
        // The video device knows when its picture stood still: then the
        // pixels need no look at all. Of the frame after the one on show,
        // it knows the lines that may differ: the rest need no look.
        const bool next = shownFrame_ != noFrameSeen && n == shownFrame_ + 1 && videoSeen == shownFrame_;
        videoSeen = n;
        pictureAt = noFrameSeen;
        const uint64_t stamp = machine.frameStamp();
        if (stamp != 0 && stamp == stampShown && frameImage) {
            shownFrame_ = n;
            return;
        }
        if (next && frameImage && machine.frameLinesChanged(lines_)) lines = lines_.data();
        image = machine.withFrame(fresh);
        stampShown = shows ? stamp : 0;
        shownFrame_ = shows ? n : noFrameSeen;
    }
    if (!image || !*image) return;
    spare_ = std::move(frameImage);
    imageBefore_ = spare_ ? spare_->cacheKey() : 0;
    change_ = change;
    frameImage = std::move(**image);
    if (onFrame) onFrame(frameImage);
}

void Emulator::measureSpeed(double ran, double elapsed) {
    if (ran <= 0 || elapsed > speedReset) {
        speedCycles = 0;
        speedTime = 0;
        speedOutrun = false;
        return;
    }
    speedCycles += ran;
    speedTime += elapsed;
    if (speedTime >= speedWindow) {
        const double measured = speedCycles / speedTime;
        // Short of its clock because the host ran out of time, not because
        // a step came late: a board clocked faster than the host can go.
        outrunHz = speedOutrun && measured < outrunShare * outrunRate.hz() ? outrunRate.hz() : 0;
        measuredHz.set(measured);
        speedCycles = 0;
        speedTime = 0;
        speedOutrun = false;
    }
}

}  // namespace qze::app
