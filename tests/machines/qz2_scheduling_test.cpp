// The QZ-2's sound module and USB card are synced only when their next event
// is due or the processor reaches them. The booted kit must run as it does
// when both are synced after every instruction: the same bus cycles
// (interrupts included), the same terminal output and the same audio.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cards/DpSound.h"
#include "devices/UsbCard.h"
#include "system/qze.h"
#include "system/qze_handle.h"
#include "tests/support/built_card.h"
#include "tests/support/disk_fixtures.h"
#include "tests/support/kit_test.h"

namespace {

const std::string KIT = std::string(QZE_BUILD_DIR) + "/machines/0.12/";

constexpr uint64_t SLICE = 250'000;
constexpr int SLICES = 18;
constexpr uint32_t ROWS = 1 << 18;  // more than a slice's bus cycles
constexpr uint32_t AUDIO_HZ = 48'000;

// HID usages.
constexpr uint32_t KEY_A = 4, KEY_V = 25, KEY_ENTER = 40;

struct Outcome {
    std::vector<uint64_t> traces;  // a digest of each slice's bus cycles
    std::vector<float> samples;
    std::string output;
};

uint64_t digest(const std::vector<qze_trace_row_long>& rows) {
    uint64_t d = 1469598103934665603ull;
    auto mix = [&d](uint64_t v) { d = (d ^ v) * 1099511628211ull; };
    for (const qze_trace_row_long& r : rows) {
        mix(r.cycle);
        mix(r.physical);
        mix(r.cpu);
        mix(uint64_t{r.bank} << 24 | uint64_t{r.data} << 16 | uint64_t{r.module} << 8 | r.flags);
    }
    return d;
}

// A cold start with the splash and the boot sound, QZDOS from the built card,
// then keys on the USB keyboard, spaced by the card.
Outcome run(bool scheduling) {
    Outcome o;
    // Opened as qze_open opens it, less the system's entropy: the random pool
    // must not tell the two runs apart.
    QzeHandle* h = qze_create();
    qze::emu::Session::Options options;
    options.description = KIT + "qz-2.machine";
    options.labels = KIT + "qz-2.lbl";
    h->session = qze::emu::Session::open(options, h->error);
    if (!h->session) {
        ADD_FAILURE() << h->error;
        qze_destroy(h);
        return o;
    }
    if (!scheduling) {
        qze::emu::Machine& m = h->session->machine();
        m.sync_every_instruction(*m.first_device<qze::emu::DpSound>());
        m.sync_every_instruction(*m.first_device<qze::emu::UsbCard>());
    }
    qze_set_rtc(h, qze::test::local_ms(2024, 5, 6, 7, 8, 9));
    qze_set_sample_rate(h, AUDIO_HZ);
    qze_set_switch_register(h, 0);
    EXPECT_TRUE(qze_power_on(h)) << qze_error(h);
    const auto card = qze::emu::test::read_bytes(qze::emu::test::built_card());
    EXPECT_TRUE(qze_insert_sd(h, card.data(), card.size(), "card.img")) << qze_error(h);

    std::vector<qze_trace_row_long> rows(ROWS);
    std::vector<float> samples(2 * AUDIO_HZ);
    for (int i = 0; i < SLICES; ++i) {
        // Host input between runs, at the same moments in both runs.
        if (i == 12) qze_usb_key(h, KEY_V, true);
        if (i == 13) qze_usb_key(h, KEY_V, false);
        if (i == 14) {
            qze_usb_key(h, KEY_A, true);
            qze_usb_key(h, KEY_A, false);
            qze_usb_key(h, KEY_ENTER, true);
            qze_usb_key(h, KEY_ENTER, false);
        }
        qze_set_trace(h, true, ROWS);
        qze_run(h, SLICE);
        rows.resize(qze_trace_rows_long(h, rows.data(), ROWS));
        o.traces.push_back(digest(rows));
        rows.resize(ROWS);
        size_t n = 0;
        const char* text = qze_take_output(h, &n);
        o.output.append(text, n);
        n = qze_take_samples(h, samples.data(), AUDIO_HZ);
        o.samples.insert(o.samples.end(), samples.begin(), samples.begin() + 2 * n);
    }
    qze_destroy(h);
    return o;
}

TEST(Qz2Scheduling, TheBootedKitRunsAsWithEveryDeviceSyncedEveryInstruction) {
    const Outcome reference = run(false);
    const Outcome scheduled = run(true);
    EXPECT_NE(reference.output.find("SD> VA\r\n"), std::string::npos) << "QZDOS took the keys:\n"
                                                                     << reference.output;
    EXPECT_EQ(scheduled.output, reference.output);
    ASSERT_EQ(scheduled.traces.size(), reference.traces.size());
    for (size_t i = 0; i < reference.traces.size(); ++i)
        ASSERT_EQ(scheduled.traces[i], reference.traces[i]) << "bus cycles differ in slice " << i;
    ASSERT_EQ(scheduled.samples.size(), reference.samples.size());
    EXPECT_TRUE(scheduled.samples == reference.samples) << "the audio differs";
    size_t loud = 0;
    for (float v : reference.samples) loud += v > 0.05f || v < -0.05f;
    EXPECT_GT(loud, 1000u) << "the boot sound played";
}

}  // namespace
