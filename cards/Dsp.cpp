/*
 * Shapes 16-bit stereo samples with a master gain and a chain of band filters, and boils a sample
 * stream down to bytes of spectrum, peaks and waveform. The equaliser's design() turns gains into
 * coefficients and a list of active bands, which process() then runs for each sample pair. The
 * analyser gathers samples in a ring until analyse() reads it. Both rest on the series-based maths
 * functions here, and the analyser also on tables built at first use.
 */
#include "cards/Dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qze::emu {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double LN2 = 0.69314718055994530942;
constexpr double LN10 = 2.30258509299404568402;
constexpr u32 LEVELS = 255;
// Far past where a double's exponent ends; keeps the integer conversion defined.
constexpr double MAX_EXP2 = 4096;

struct Tables {
    std::array<double, Analyser::SIZE> cos{};
    std::array<double, Analyser::SIZE> sin{};
    std::array<double, Analyser::SIZE> window{};
    std::array<double, LEVELS> level{};
};

const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        for (u32 i = 0; i < Analyser::SIZE; ++i) {
            double a = 2 * PI * i / Analyser::SIZE;
            t.cos[i] = dsp_cos(a);
            t.sin[i] = dsp_sin(a);
            t.window[i] = 0.5 - 0.5 * t.cos[i];
        }
        // Thresholds sit half a step apart from the levels, so dsp_level rounds to the nearest of
        // 255 steps over 60 dB. They must ascend for its binary search.
        for (u32 i = 0; i < LEVELS; ++i) t.level[i] = dsp_pow10(((i + 0.5) * 60 / LEVELS - 60) / 10);
        return t;
    }();
    return t;
}

// Rounds halves upward, so -2.5 becomes -2, and saturates instead of wrapping.
std::int16_t to_sample(double v) {
    v = std::floor(v + 0.5);
    if (!(v > -32768)) return -32768;  // NaN included
    if (v > 32767) return 32767;
    return static_cast<std::int16_t>(v);
}

}  // namespace

double dsp_sin(double x) {
    // Brings x to within half a turn of zero, where the series up to the 61st power converges.
    x -= std::floor(x / (2 * PI) + 0.5) * 2 * PI;
    double term = x, sum = x;
    for (int k = 3; k <= 61; k += 2) {
        term = term * (-x * x) / (k * (k - 1));
        sum += term;
    }
    return sum;
}

double dsp_cos(double x) { return dsp_sin(x + PI / 2); }

// Splits x into n * ln 2 + r with a small r, sums the series for r and scales by 2^n. For x = 1, n
// is 1 and r about 0.307, giving 1.359 * 2 = 2.718.
double dsp_exp(double x) {
    if (std::isnan(x)) return x;
    double n = std::clamp(std::floor(x / LN2 + 0.5), -MAX_EXP2, MAX_EXP2);
    double r = x - n * LN2;
    double term = 1, e = 1;
    for (int k = 1; k <= 25; ++k) {
        term = term * r / k;
        e += term;
    }
    return std::ldexp(e, static_cast<int>(n));
}

double dsp_pow10(double x) { return dsp_exp(x * LN10); }

// Counts the thresholds at or below power: 1.0 (0 dB) gives 255, 0.25 (-6.02 dB) gives 229 and 0
// gives 0.
u32 dsp_level(double power) {
    const auto& level = tables().level;
    return static_cast<u32>(std::upper_bound(level.begin(), level.end(), power) - level.begin());
}

// ---- equaliser ----

void Equaliser::design(const std::array<std::int8_t, 11>& gains, bool on, u32 rate) {
    master_on_ = on && gains[0] != 0;
    // Gains count in half decibels: 12 means 6 dB, a factor of about 2.
    master_ = master_on_ ? dsp_pow10(gains[0] / 40.0) : 1.0;
    active_count_ = 0;
    for (u32 i = 0; i < BANDS; ++i) {
        Band& b = bands_[i];
        const double g = gains[i + 1];
        const u64 f = CENTRES[i];
        // A band at or above 45% of the sample rate is dropped; at 22050 Hz the limit is 9922.5
        // Hz. A dropped band also loses its filter memory, while one that stays active keeps it
        // across a redesign.
        if (!on || rate == 0 || g == 0 || f * 100 >= u64{rate} * 45) {
            b = Band{};
            continue;
        }
        // The filter's gain at its centre is A squared, so dividing by 80 here gives the same
        // half-decibel unit as the master's 40.
        const double A = dsp_pow10(g / 80);
        const double w = 2 * PI * static_cast<double>(f) / rate;
        const double alpha = dsp_sin(w) / 2.82;
        const double c = dsp_cos(w);
        const double a0 = 1 + alpha / A;
        b.b0 = (1 + alpha * A) / a0;
        b.b1 = -2 * c / a0;
        b.b2 = (1 - alpha * A) / a0;
        b.a1 = -2 * c / a0;
        b.a2 = (1 - alpha / A) / a0;
        active_[active_count_++] = static_cast<u8>(i);
    }
    enabled_ = master_on_ || active_count_ > 0;
}

void Equaliser::clear() {
    for (Band& b : bands_)
        for (auto& channel : b.z) channel[0] = channel[1] = 0;
}

double Equaliser::run(double v, int channel) {
    if (master_on_) v *= master_;
    for (u32 i = 0; i < active_count_; ++i) {
        Band& b = bands_[active_[i]];
        double* z = b.z[channel];
        const double y = b.b0 * v + z[0];
        // Needs z[1] from the previous sample, so it must come before the update of z[1].
        z[0] = b.b1 * v - b.a1 * y + z[1];
        z[1] = b.b2 * v - b.a2 * y;
        // Silence decays into denormals, which cost far more than zeros.
        if (std::fabs(z[0]) < 1e-9 && std::fabs(z[1]) < 1e-9) z[0] = z[1] = 0;
        v = y;
    }
    return v;
}

void Equaliser::process(std::int16_t& left, std::int16_t& right) {
    if (!enabled_) return;
    left = to_sample(run(left, 0));
    right = to_sample(run(right, 1));
}

// The exact comparison with zero works because run() flushes tiny remainders to zero.
bool Equaliser::has_state() const {
    for (u32 i = 0; i < active_count_; ++i)
        for (const auto& channel : bands_[active_[i]].z)
            if (channel[0] != 0 || channel[1] != 0) return true;
    return false;
}

// ---- analyser ----

void Analyser::feed(std::int16_t left, std::int16_t right) {
    // index_ is the next slot to write, and so also the oldest sample. The sum is an int and
    // cannot overflow.
    ring_[index_] = static_cast<std::int16_t>((left + right) >> 1);
    index_ = (index_ + 1) % SIZE;
    peak_left_ = std::max(peak_left_, static_cast<u32>(std::abs(left)));
    peak_right_ = std::max(peak_right_, static_cast<u32>(std::abs(right)));
}

// Leaves the same ring, index and peaks as count calls of feed(). With index_ at SIZE - 2 and a
// count of 5, two samples go at the end, three at the start, and index_ becomes 3.
void Analyser::feed_repeated(std::int16_t left, std::int16_t right, u64 count) {
    if (count == 0) return;
    const auto v = static_cast<std::int16_t>((left + right) >> 1);
    if (count >= SIZE) {
        ring_.fill(v);
    } else {
        // Up to the ring's end, then on from its start.
        const u32 first = std::min<u32>(static_cast<u32>(count), SIZE - index_);
        if (v == 0) {
            std::memset(ring_.data() + index_, 0, first * sizeof(std::int16_t));
            std::memset(ring_.data(), 0, (static_cast<u32>(count) - first) * sizeof(std::int16_t));
        } else {
            std::fill_n(ring_.begin() + index_, first, v);
            std::fill_n(ring_.begin(), static_cast<u32>(count) - first, v);
        }
    }
    index_ = static_cast<u32>((index_ + count) % SIZE);
    peak_left_ = std::max(peak_left_, static_cast<u32>(std::abs(left)));
    peak_right_ = std::max(peak_right_, static_cast<u32>(std::abs(right)));
}

// SIZE zeros already blank the whole ring, so a longer run changes nothing that analyse() can
// show. The peaks stay as they were.
void Analyser::feed_silence(u32 count) { feed_repeated(0, 0, std::min(count, SIZE)); }

// Output holds BINS spectrum levels, the left and right peak levels, then SIZE waveform bytes,
// oldest first. The ring is kept but the peaks restart, so a second call at once repeats the
// spectrum with peak levels of 0.
std::array<u8, Analyser::OUTPUT_BYTES> Analyser::analyse() {
    const Tables& t = tables();
    std::array<u8, OUTPUT_BYTES> out{};
    std::array<double, SIZE> v{};
    for (u32 j = 0; j < SIZE; ++j) {
        const std::int16_t s = ring_[(index_ + j) % SIZE];
        // Maps the signed high byte to unsigned: -32768 gives 0, silence 128 and 32767 gives 255.
        out[BINS + 2 + j] = static_cast<u8>((s >> 8) + 128);
        v[j] = s * t.window[j] / 32768;
    }
    for (u32 i = 1; i <= BINS; ++i) {
        double re = 0, im = 0;
        for (u32 j = 0; j < SIZE; ++j) {
            // Cosine and sine repeat every SIZE steps, so the wrapped product finds the right
            // angle in a one-turn table.
            const u32 k = (i * j) % SIZE;
            re += v[j] * t.cos[k];
            im -= v[j] * t.sin[k];
        }
        // The last bin is divided by four times as much: a sum of re = 16, im = 0 reads 255 in
        // other bins but 229 there.
        const double power = (re * re + im * im) / (i == BINS ? 1024 : 256);
        out[i - 1] = static_cast<u8>(dsp_level(power));
    }
    const double left = peak_left_ / 32768.0, right = peak_right_ / 32768.0;
    out[BINS] = static_cast<u8>(dsp_level(left * left));
    out[BINS + 1] = static_cast<u8>(dsp_level(right * right));
    peak_left_ = peak_right_ = 0;
    return out;
}

void Analyser::clear() {
    ring_.fill(0);
    index_ = 0;
    peak_left_ = peak_right_ = 0;
}

}  // namespace qze::emu
