// The CRT look drawn by the GPU, compared pixel by pixel with the same
// formulas worked on the CPU. Needs a display with OpenGL 3.3 (the test
// command runs these under Xvfb with Mesa); elsewhere they skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "QZE6502/CrtRenderer.h"
#include "QZE6502/GpuScreen.h"
#include "QZE6502/ScreenView.h"
#include "QZEKit/MachineRecords.h"
#include "system/qze.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

constexpr int W = 640, H = 480;

// Offscreen, where no context can be made, the tests skip.
void ensureGlApp() { test::ensureDisplayApp(); }

// The X server's side of the keyboard (at the end of the file, after X's
// headers): where the keyboard focus is, in the window (or a window inside
// it), on no window, or in another client's; and a letter typed as a
// keyboard types it, to that focus.
enum class XFocus { ours, none, another };
XFocus xFocus(const QWidget& window);
void xType(char letter);

using Frame = std::vector<uint8_t>;

// Noise in red (catches a texel off by one), a ramp in green, 16-pixel
// checks in blue (large shapes for the glow).
Frame testFrame(uint32_t seed = 1) {
    Frame f(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (seed * 83492791u);
            h = (h ^ (h >> 13)) * 0x5bd1e995u;
            uint8_t* p = &f[(size_t(y) * W + x) * 4];
            p[0] = uint8_t(h >> 24);
            p[1] = uint8_t(x * 255 / (W - 1));
            p[2] = ((x / 16 + y / 16) % 2) ? 255 : 0;
            p[3] = 255;
        }
    return f;
}

Frame plainFrame(uint8_t r, uint8_t g, uint8_t b) {
    Frame f(size_t(W) * H * 4);
    for (size_t i = 0; i < f.size(); i += 4) {
        f[i] = r;
        f[i + 1] = g;
        f[i + 2] = b;
        f[i + 3] = 255;
    }
    return f;
}

// The look worked out on the CPU in doubles.
class Reference {
public:
    struct Rgb {
        double r = 0, g = 0, b = 0;
    };

    Reference(const Frame& frame, bool apple) : picture_(size_t(W) * H) {
        if (apple) crop_ = {20.0 / W, (240 - 192 * 15.0 / 14) / H, 600.0 / W, 384 * 15.0 / 14 / H};
        for (size_t i = 0; i < picture_.size(); ++i)
            picture_[i] = {frame[i * 4] / 255.0, frame[i * 4 + 1] / 255.0, frame[i * 4 + 2] / 255.0};
        makeGlow();
    }

    // The colour at uv in a drawable `width` by `height` device pixels, 0-1
    // per channel; `rowShift` moves where the scanlines fall, in picture rows.
    Rgb at(double u, double v, double width, double height, double rowShift = 0) const {
        const Glass g = glass(u, v);
        if (!g.inside) return {};
        const double cx = g.cx, cy = g.cy, px = g.px, py = g.py, corner = g.corner;

        double tx = crop_[0] + px * crop_[2], ty = crop_[1] + py * crop_[3];
        // Sharp bilinear: flat within a texel, its edges blended over one device pixel.
        auto sharp = [](double t, int texels, double perTexel) {
            double at = t * texels - 0.5, below = std::floor(at);
            double blend = std::clamp((at - below - 0.5) * std::max(perTexel, 1.0) + 0.5, 0.0, 1.0);
            return (below + 0.5 + blend) / texels;
        };
        Rgb c = linear(picture_, sharp(tx, W, width / (crop_[2] * W)), sharp(ty, H, height / (crop_[3] * H)));
        Rgb glow = linear(glow_, tx, ty);
        c = {c.r + glow.r * 0.30, c.g + glow.g * 0.30, c.b + glow.b * 0.30};

        double strength = std::clamp(height / (crop_[3] * H) - 1.5, 0.0, 1.0) * 0.24;
        double f = ty * H + rowShift - std::floor(ty * H + rowShift);
        scale(c, 1 - strength * smoothstep(0.55, 0.9, f));
        scale(c, 1 - 0.8 * smoothstep(0.55, 1.0, std::hypot(cx / 1.6, cy / 1.5)));
        double shine = 0.063 * (1 - smoothstep(0, 0.7, std::hypot((px - 0.28) / 0.55, (py - 0.10) / 0.35)));
        c = {c.r + shine, c.g + shine, c.b + shine};
        scale(c, 1 - smoothstep(0.85, 1.0, corner));
        return c;
    }

    // The point of the frame, in its pixels, that uv shows; none outside the glass.
    std::optional<QPointF> shows(double u, double v) const {
        const Glass g = glass(u, v);
        if (!g.inside) return std::nullopt;
        return QPointF((crop_[0] + g.px * crop_[2]) * W, (crop_[1] + g.py * crop_[3]) * H);
    }

private:
    // Where uv falls on the bent glass: c from the centre, p in the picture, and how far into a corner.
    struct Glass {
        double cx, cy, px, py, corner;
        bool inside;
    };
    static Glass glass(double u, double v) {
        const double curve = 0.035;
        double cx = 2 * u - 1, cy = 2 * v - 1;
        cx = cx * (1 + curve * cy * cy);
        cy = cy * (1 + curve * cx * cx);
        double px = (cx + 1) / 2, py = (cy + 1) / 2;
        double qx = std::abs(px - 0.5) - (0.5 - 0.05), qy = std::abs(py - 0.5) - (0.5 - 0.07);
        double corner = std::hypot(std::max(qx / 0.05, 0.0), std::max(qy / 0.07, 0.0));
        return {cx, cy, px, py, corner, px >= 0 && px <= 1 && py >= 0 && py <= 1 && corner <= 1};
    }

    using Plane = std::vector<Rgb>;  // W x H, row by row

    static double smoothstep(double e0, double e1, double x) {
        double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    }
    static void scale(Rgb& c, double k) { c = {c.r * k, c.g * k, c.b * k}; }
    // As an 8-bit texture keeps it.
    static double stored(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 255) / 255; }

    // The glow at each texel: the mean of 5 x 5 linear samples 1.6 texels
    // apart, kept in 8 bits.
    void makeGlow() {
        Plane plane = picture_;
        for (int pass = 0; pass < 2; ++pass) {
            Plane next(plane.size());
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    Rgb sum;
                    for (int i = -2; i <= 2; ++i) {
                        double dx = pass == 0 ? i * 1.6 : 0, dy = pass == 0 ? 0 : i * 1.6;
                        Rgb s = linear(plane, (x + 0.5 + dx) / W, (y + 0.5 + dy) / H);
                        sum = {sum.r + s.r / 5, sum.g + s.g / 5, sum.b + s.b / 5};
                    }
                    next[size_t(y) * W + x] = pass == 0 ? sum : Rgb{stored(sum.r), stored(sum.g), stored(sum.b)};
                }
            plane = std::move(next);
        }
        glow_ = std::move(plane);
    }

    static Rgb texel(const Plane& plane, int x, int y) {
        return plane[size_t(std::clamp(y, 0, H - 1)) * W + size_t(std::clamp(x, 0, W - 1))];
    }
    // Bilinear between texel centres, clamped to the edge.
    static Rgb linear(const Plane& plane, double u, double v) {
        double x = u * W - 0.5, y = v * H - 0.5;
        int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        double a = x - x0, b = y - y0;
        Rgb s00 = texel(plane, x0, y0), s10 = texel(plane, x0 + 1, y0), s01 = texel(plane, x0, y0 + 1),
            s11 = texel(plane, x0 + 1, y0 + 1);
        auto mix = [&](double c00, double c10, double c01, double c11) {
            return (c00 * (1 - a) + c10 * a) * (1 - b) + (c01 * (1 - a) + c11 * a) * b;
        };
        return {mix(s00.r, s10.r, s01.r, s11.r), mix(s00.g, s10.g, s01.g, s11.g), mix(s00.b, s10.b, s01.b, s11.b)};
    }

    Plane picture_;
    Plane glow_;
    std::array<double, 4> crop_ = {0, 0, 1, 1};
};

int byte(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

int difference(QRgb gpu, const Reference::Rgb& cpu) {
    return std::max({std::abs(qRed(gpu) - byte(cpu.r)), std::abs(qGreen(gpu) - byte(cpu.g)),
                     std::abs(qBlue(gpu) - byte(cpu.b))});
}

// Pixels of the GPU's picture that match no reference within `tolerance`.
// Where the formulas step (a texel edge, the foot of a scanline, the rim of
// the glass) a pixel centre a hair away may land on either side, so a
// pixel also matches the reference taken a hundredth of a pixel around it;
// a texel row's edge is a scanline's foot too, and the GPU may round the two
// apart, so the scanlines also move by a hair on their own.
std::string mismatches(const QImage& gpu, const Reference& ref, int tolerance = 2) {
    int bad = 0;
    std::string first;
    const double w = gpu.width(), h = gpu.height(), e = 0.01;
    for (int y = 0; y < gpu.height(); ++y)
        for (int x = 0; x < gpu.width(); ++x) {
            QRgb p = gpu.pixel(x, y);
            auto near = [&](double dx, double dy, double rows) {
                return difference(p, ref.at((x + 0.5 + dx) / w, (y + 0.5 + dy) / h, w, h, rows)) <= tolerance;
            };
            if (near(0, 0, 0)) continue;
            bool matched = false;
            for (double rows : {-e, 0.0, e})
                for (double dy : {-e, 0.0, e})
                    for (double dx : {-e, 0.0, e}) matched = matched || near(dx, dy, rows);
            if (matched) continue;
            if (++bad == 1) {
                Reference::Rgb c = ref.at((x + 0.5) / w, (y + 0.5) / h, w, h);
                first = "first at " + std::to_string(x) + "," + std::to_string(y) + ": gpu " +
                        std::to_string(qRed(p)) + " " + std::to_string(qGreen(p)) + " " + std::to_string(qBlue(p)) +
                        ", cpu " + std::to_string(byte(c.r)) + " " + std::to_string(byte(c.g)) + " " +
                        std::to_string(byte(c.b));
            }
        }
    return bad ? std::to_string(bad) + " pixels differ, " + first : "";
}

// Both ways the look reaches the screen: its own GL widget, and painted by
// the view from what it drew offscreen (where OpenGL is drawn by the CPU,
// as here under Xvfb).
class CrtRendererTest : public ::testing::TestWithParam<Presenting> {
protected:
    void SetUp() override {
        ensureGlApp();
        host = std::make_unique<QWidget>();
        try {
            renderer = makeCrtRenderer(host.get(), GetParam());
        } catch (const kit::MachineError& e) {
            GTEST_SKIP() << "no OpenGL here (run the tests under xvfb-run): " << e.what();
        }
        if (GetParam() == Presenting::paintedInSoftware && renderer->widget())
            GTEST_SKIP() << "OpenGL here is not drawn by the CPU: the look shows in its widget";
        host->show();  // a hidden widget keeps its old buffer through a resize
    }

    QImage grab(int width, int height) {
        place(width, height);
        renderer->draw();
        return renderer->grab();
    }
    void place(int width, int height) {
        if (QWidget* widget = renderer->widget())
            widget->resize(width, height);
        else
            renderer->place(QRect(0, 0, width, height));
    }
    void show(const Frame& frame) {
        renderer->upload(frame.data());
        renderer->hasFrame = true;
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<CrtRenderer> renderer;  // goes before its host
};

INSTANTIATE_TEST_SUITE_P(Presenting, CrtRendererTest,
                         ::testing::Values(Presenting::inWidget, Presenting::paintedInSoftware),
                         [](const ::testing::TestParamInfo<Presenting>& info) {
                             return info.param == Presenting::inWidget ? "InWidget" : "Painted";
                         });

bool allBlack(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0) return false;
    return true;
}

TEST_P(CrtRendererTest, WithoutAFrameThePictureIsBlack) {
    QImage before = grab(320, 240);
    ASSERT_FALSE(before.isNull());
    EXPECT_TRUE(allBlack(before)) << "nothing was ever uploaded";

    show(plainFrame(255, 255, 255));
    EXPECT_FALSE(allBlack(grab(320, 240)));
    renderer->hasFrame = false;
    EXPECT_TRUE(allBlack(grab(320, 240))) << "the texture still holds white, but there is no frame to show";
}

TEST_P(CrtRendererTest, PictureFollowsTheFormulas) {
    struct Case {
        bool apple;
        int width, height;
        const char* what;
    };
    const Case cases[] = {
        {false, 640, 480, "one device pixel a row: no scanlines"},
        {false, 640, 960, "two a row: half strength"},
        {false, 800, 1200, "2.5 a row: full strength"},
        {true, 560, 384, "Apple IIe crop, one a row"},
        {true, 700, 960, "Apple IIe crop, 384 scanlines at full strength"},
        {false, 333, 217, "shrunk below the frame"},
    };
    Frame frame = testFrame();
    for (const Case& c : cases) {
        renderer->apple = c.apple;
        show(frame);
        QImage gpu = grab(c.width, c.height);
        ASSERT_EQ(gpu.size(), QSize(c.width, c.height)) << c.what;
        EXPECT_EQ(mismatches(gpu, Reference(frame, c.apple)), "") << c.what;
    }
}

TEST_P(CrtRendererTest, ANewFrameReplacesTheLastOne) {
    // The first frame goes in before the widget has a context, the second into a live texture.
    Frame first = testFrame(1), second = testFrame(2);
    show(first);
    EXPECT_EQ(mismatches(grab(640, 480), Reference(first, false)), "");
    show(second);
    EXPECT_EQ(mismatches(grab(640, 480), Reference(second, false)), "");
}

// A frame that changes in a few pixels is drawn again as far as they reach:
// their glow, through the curve, near the middle and at the edges.
TEST_P(CrtRendererTest, AFewChangedPixelsShowWithAllTheyReach) {
    struct Spot {
        int x, y;
        const char* where;
    };
    Frame frame = testFrame(3);
    show(frame);
    ASSERT_EQ(mismatches(grab(800, 600), Reference(frame, false)), "");
    for (Spot s : {Spot{320, 240, "middle"}, Spot{0, 0, "top left"}, Spot{639, 200, "right edge"},
                   Spot{100, 479, "bottom edge"}}) {
        for (int y = s.y - 1; y <= s.y + 1; ++y)
            for (int x = s.x - 1; x <= s.x + 1; ++x) {
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                uint8_t* p = &frame[(size_t(y) * W + x) * 4];
                p[0] = p[1] = p[2] = 255;
            }
        show(frame);
        EXPECT_EQ(mismatches(grab(800, 600), Reference(frame, false)), "") << s.where;
    }
}

// The main thread hands each frame over and goes on: frames that come
// faster than the look draws them are skipped, and the picture ends on the
// newest one.
TEST_P(CrtRendererTest, FramesFasterThanTheLookDrawsAreSkippedNotWaitedFor) {
    if (GetParam() == Presenting::inWidget) GTEST_SKIP() << "a widget draws when it paints, once for all frames";
    int drawings = 0;
    renderer->changed = [&drawings](const QRect&) { ++drawings; };
    show(testFrame(0));
    grab(640, 480);
    QApplication::processEvents();
    drawings = 0;
    constexpr int frames = 40;
    Frame last;
    for (int i = 1; i <= frames; ++i) {
        last = testFrame(uint32_t(i));
        show(last);
        renderer->draw();
    }
    EXPECT_EQ(mismatches(renderer->grab(), Reference(last, false)), "");
    QApplication::processEvents();
    EXPECT_GE(drawings, 1);
    EXPECT_LT(drawings, frames) << "every frame drawn: the main thread waited for each";
}

TEST_P(CrtRendererTest, CornersAndWhatTheCurvePushesOutAreBlack) {
    show(plainFrame(255, 255, 255));
    QImage image = grab(640, 480);
    for (QPoint p : {QPoint(0, 0), QPoint(639, 0), QPoint(0, 479), QPoint(639, 479), QPoint(3, 3), QPoint(636, 476)})
        EXPECT_EQ(image.pixel(p) & 0xFFFFFF, 0u) << p.x() << "," << p.y();
    // The bent glass pushes the edges out of the picture, except near their middles.
    for (QPoint p : {QPoint(0, 120), QPoint(0, 360), QPoint(160, 0), QPoint(480, 479)})
        EXPECT_EQ(image.pixel(p) & 0xFFFFFF, 0u) << p.x() << "," << p.y();
    EXPECT_GT(qGreen(image.pixel(320, 240)), 200);
}

TEST_P(CrtRendererTest, ScanlinesDarkenTheFootOfEachRowOnlyWhenThereIsRoom) {
    show(plainFrame(160, 160, 160));
    // Down the middle column, away from the reflection: row to row change.
    auto ripple = [&](int height) {
        QImage image = grab(640, height);
        int most = 0;
        for (int y = height / 2; y < height * 3 / 4; ++y)
            most = std::max(most, std::abs(qGreen(image.pixel(320, y)) - qGreen(image.pixel(320, y + 1))));
        return most;
    };
    EXPECT_LE(ripple(480), 1) << "one device pixel a row";
    EXPECT_LE(ripple(720), 1) << "1.5 a row";
    EXPECT_GE(ripple(1200), 40) << "full strength 0.24 of about 200";
}

// The IIe's text fills its picture to the edges: every line of its top and
// bottom rows, corners included, shows lit through the curve and the corners.
TEST_P(CrtRendererTest, TheAppleIIesTopAndBottomRowsShowWhole) {
    // Every cell of rows 0 and 23 lit (40 cells of 14 x 16 pixels), on the black the IIe leaves around its picture.
    Frame frame = plainFrame(0, 0, 0);
    for (int y : {48, 48 + 23 * 16})
        for (int line = y; line < y + 16; ++line)
            for (int x = 40; x < 40 + 560; ++x) frame[(size_t(line) * W + x) * 4 + 1] = 255;
    renderer->apple = true;
    show(frame);
    const int width = 960, height = 720;
    QImage image = grab(width, height);
    const Reference ref(frame, true);
    // Which of each cell's 16 pixel rows some lit pixel of the picture shows.
    std::map<std::pair<int, int>, std::set<int>> seen;  // (text row, cell): pixel rows
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::optional<QPointF> at = ref.shows((x + 0.5) / width, (y + 0.5) / height);
            if (!at || qGreen(image.pixel(x, y)) < 40 || at->x() < 40 || at->x() >= 600) continue;
            const int line = int(at->y());
            for (int row : {0, 23})
                if (line >= 48 + row * 16 && line < 48 + row * 16 + 16)
                    seen[{row, (int(at->x()) - 40) / 14}].insert(line - 48 - row * 16);
        }
    for (int row : {0, 23})
        for (int cell = 0; cell < 40; ++cell)
            EXPECT_EQ((seen[{row, cell}].size()), 16u) << "text row " << row << ", cell " << cell;
}

TEST_P(CrtRendererTest, AnEmptyDrawableDrawsNothingUntilItHasASize) {
    show(plainFrame(255, 255, 255));
    place(640, 0);
    renderer->draw();
    QApplication::processEvents();
    EXPECT_FALSE(allBlack(grab(640, 480)));
}

// Why the look cannot be drawn here; none where it can.
std::optional<std::string> noLook() {
    ensureGlApp();
    try {
        makeCrtRenderer(nullptr);
    } catch (const kit::MachineError& e) {
        return std::string("no OpenGL here (run the tests under xvfb-run): ") + e.what();
    }
    return std::nullopt;
}

// The screen view in a main window, on a machine running the program; the
// test steps the frames.
struct ScreenWindow {
    explicit ScreenWindow(const test::Program& program)
        : e(world.start(test::writeMachine(world.dir, "m", "w65c02s", program, test::usbAndVideo))),
          view(new ScreenView(e.get())) {
        window.setCentralWidget(view);
        window.resize(960, 720);
        window.show();
        view->link().stop();
    }
    test::World world;
    std::unique_ptr<Emulator> e;
    QMainWindow window;
    ScreenView* view;
};

// The screen view with the look switched on: the machine's frames go through
// the renderer, which lies over the screen rectangle but leaves the keys and
// the mouse to the view.
TEST(CrtScreenView, TheMachinesFramesShowThroughTheLook) {
    if (std::optional<std::string> why = noLook()) GTEST_SKIP() << *why;
    ScreenWindow screen(test::echoProgram);
    test::World& world = screen.world;
    std::unique_ptr<Emulator>& e = screen.e;
    QMainWindow& window = screen.window;
    ScreenView* view = screen.view;
    test::runFrames(*e, world, 20);

    e->crt.set(true);
    ASSERT_TRUE(view->crt()) << (e->failure.get() ? *e->failure.get() : "");
    EXPECT_FALSE(e->failure.get());
    EXPECT_TRUE(view->accessibilityLabel().endsWith(", CRT look"));
    EXPECT_TRUE(view->crt()->hasFrame) << "the frame on show went in when the look came on";
    test::runFrames(*e, world, 2);

    if (QWidget* crt = view->crt()->widget()) {
        EXPECT_EQ(QRectF(crt->geometry()), view->screenRect());
        EXPECT_FALSE(crt->focusPolicy() & Qt::ClickFocus);
    }
    QPoint middle = view->mapTo(&window, view->rect().center());
    EXPECT_EQ(window.childAt(middle), view) << "clicks over the look reach the screen view";

    // Once the look has drawn what it was given and the view has painted it.
    auto settle = [view] {
        if (view->crt()) view->crt()->grab();
        for (int i = 0; i < 2; ++i) QApplication::processEvents();
    };
    // What the view shows over its screen rectangle, the look's widget in it or not.
    auto shown = [view, &settle] {
        settle();
        return view->grab(view->screenRect().toAlignedRect()).toImage();
    };
    Frame frame(size_t(W) * H * 4);
    ASSERT_TRUE(e->machine.withFrame([&](const uint8_t* pixels, size_t) { std::copy_n(pixels, frame.size(), frame.data()); }));
    QImage picture = shown();
    EXPECT_FALSE(allBlack(picture));
    EXPECT_EQ(mismatches(picture, Reference(frame, false)), "");
    // A frame that differs in one cell: on the screen, the picture drawn
    // again in part is the new picture whole.
    Frame changed = testFrame(5);
    view->showFrame(makeFrameImage(changed.data(), changed.size()));
    settle();
    for (int y = 200; y < 216; ++y)
        for (int x = 300; x < 308; ++x) changed[(size_t(y) * W + x) * 4 + 1] ^= 0xFF;
    view->showFrame(makeFrameImage(changed.data(), changed.size()));
    settle();
    const QRect area = view->screenRect().toAlignedRect();
    const QPoint at = view->mapTo(&window, area.topLeft());
    const QImage onScreen = window.screen()
                                ->grabWindow(window.winId(), at.x(), at.y(), area.width(), area.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(mismatches(onScreen, Reference(changed, false)), "");
    view->showFrame(e->frameImage);

    e->appleMode.set(true);
    EXPECT_TRUE(view->crt()->apple);
    EXPECT_EQ(mismatches(shown(), Reference(frame, true)), "");

    e->setPower(false);  // no frame: the tube goes dark
    EXPECT_FALSE(view->crt()->hasFrame);
    EXPECT_TRUE(allBlack(shown()));

    e->crt.set(false);
    EXPECT_FALSE(view->crt());
    EXPECT_FALSE(view->accessibilityLabel().endsWith(", CRT look"));
}

// Without a window manager nobody gives a window the keyboard back: turning
// the look on or off (which remakes the window's surface) must leave the
// keys with the window and its screen, for the keys the user types next.
TEST(CrtScreenView, TheKeysStayWithTheWindowAsTheLookGoesOnAndOffWithoutAWindowManager) {
    if (std::optional<std::string> why = noLook()) GTEST_SKIP() << *why;
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X display here (run the tests under xvfb-run)";
    ScreenWindow shown(test::keysProgram);
    test::World& world = shown.world;
    std::unique_ptr<Emulator>& e = shown.e;
    QMainWindow& window = shown.window;
    ScreenView* view = shown.view;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto settled = [&] {
        for (int wait = 0; wait < 50 && !(xFocus(window) == XFocus::ours && QApplication::focusWidget() == view); ++wait)
            QTest::qWait(20);
        return xFocus(window);
    };

    int typed = 0;  // the program keeps each key at $0200 on
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "the look on" : "the look off");
        // Other tests' windows share the display and may take the keys
        // meanwhile: then the step is tried again. The keys on no window
        // at all are the fault.
        for (int attempt = 0;; ++attempt) {
            e->crt.set(!on);
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            view->setFocus();
            settled();
            e->crt.set(on);
            ASSERT_EQ(view->crt() != nullptr, on) << e->failure.get().value_or("");
            XFocus focus = settled();
            const char letter = "qz"[typed % 2];
            if (focus == XFocus::ours) {
                xType(letter);
                ++typed;
                QTest::qWait(50);
                test::runFrames(*e, world, 3);
            }
            const bool arrived = (e->machine.peek(uint16_t(0x1FF + typed)) & 0x7F) == letter - 'a' + 'A';
            if ((focus == XFocus::another || (!arrived && xFocus(window) == XFocus::another)) && attempt < 5) continue;
            EXPECT_EQ(focus, XFocus::ours) << "the X server gives the keys to the window";
            EXPECT_EQ(QGuiApplication::focusWindow(), window.windowHandle());
            EXPECT_EQ(QApplication::focusWidget(), view);
            EXPECT_TRUE(arrived) << "the key reached the machine";
            break;
        }
    }
}

// The plain picture on the GPU. Magnified, each pixel shows the texel under
// its centre: at whole scales that is what the CPU's nearest-pixel scaling
// paints; at uneven ones the two may round a column or row that falls exactly
// on a texel edge apart, so there the rule itself is the reference. Shrunk,
// the GPU mixes texels as the CPU's smooth scaling does.
TEST(PlainScreen, ShowsTheFrameAsTheCpuWouldPaintIt) {
    ensureGlApp();
    QWidget host;
    std::unique_ptr<GpuScreen> plain;
    try {
        plain = makePlainScreen(&host);
    } catch (const kit::MachineError& e) {
        GTEST_SKIP() << "no OpenGL here (run the tests under xvfb-run): " << e.what();
    }
    host.show();
    enum class Against { painter, centres };
    struct Case {
        bool apple;
        int width, height;
        Against against;
        int tolerance;  // per channel
        const char* what;
    };
    const Case cases[] = {
        {false, 640, 480, Against::painter, 0, "one to one"},
        {false, 1280, 960, Against::painter, 0, "twice"},
        {true, 1120, 768, Against::painter, 0, "Apple IIe crop, twice"},
        {false, 960, 720, Against::centres, 0, "half as large again"},
        {false, 1000, 750, Against::centres, 0, "an uneven scale"},
        {true, 700, 480, Against::centres, 0, "Apple IIe crop, uneven"},
        {false, 400, 300, Against::painter, 8, "shrunk: mixed, weights rounded apart"},
    };
    Frame frame = testFrame();
    QImage image(frame.data(), W, H, W * 4, QImage::Format_RGBX8888);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plain->apple = c.apple;
        plain->upload(frame.data());
        plain->hasFrame = true;
        plain->widget()->resize(c.width, c.height);
        QImage gpu = static_cast<QOpenGLWidget*>(plain->widget())->grabFramebuffer().convertToFormat(
            QImage::Format_RGB32);
        ASSERT_EQ(gpu.size(), QSize(c.width, c.height));
        const QRect source = c.apple ? QRect(40, 48, 560, 384) : QRect(0, 0, W, H);
        QImage want(c.width, c.height, QImage::Format_RGB32);
        if (c.against == Against::painter) {
            QPainter painter(&want);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, c.width < source.width());
            painter.drawImage(QRectF(want.rect()), image, QRectF(source));
        } else {
            const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < c.height; ++y) {
                auto* row = reinterpret_cast<QRgb*>(want.scanLine(y));
                auto* from = reinterpret_cast<const QRgb*>(
                    rgb.constScanLine(source.y() + (2 * y + 1) * source.height() / (2 * c.height)));
                for (int x = 0; x < c.width; ++x)
                    row[x] = from[source.x() + (2 * x + 1) * source.width() / (2 * c.width)];
            }
        }
        int bad = 0;
        std::string first;
        for (int y = 0; y < c.height; ++y) {
            auto* a = reinterpret_cast<const QRgb*>(gpu.constScanLine(y));
            auto* b = reinterpret_cast<const QRgb*>(want.constScanLine(y));
            for (int x = 0; x < c.width; ++x) {
                int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                  std::abs(qBlue(a[x]) - qBlue(b[x]))});
                if (d > c.tolerance && bad++ == 0) first = std::to_string(x) + "," + std::to_string(y);
            }
        }
        EXPECT_EQ(bad, 0) << "first at " << first;
    }
}

// The screen view draws its plain picture on the GPU where it can: the
// widget lies over the screen rectangle, leaves the mouse to the view, shows
// each new frame, and draws nothing while the frames stay the same. On a
// software rasterizer it does so only when told to.
TEST(PlainScreenView, NewFramesShowOnTheGpuAndOnlyThey) {
    ensureGlApp();
    bool software = false;
    try {
        software = makePlainScreen(nullptr)->software;
    } catch (const kit::MachineError& e) {
        GTEST_SKIP() << "no OpenGL here (run the tests under xvfb-run): " << e.what();
    }
    test::World world;
    std::unique_ptr<Emulator> e =
        world.start(test::writeMachine(world.dir, "plain", "w65c02s", test::plainScreenProgram, test::usbAndVideo));
    EXPECT_EQ(ScreenView(e.get()).plain() != nullptr, !software) << "only a GPU that is hardware, unless told";
    QMainWindow window;
    auto* view = new ScreenView(e.get(), nullptr, ScreenView::PlainGpu::anyOpenGl);
    window.setCentralWidget(view);
    window.resize(960, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->link().stop();  // the test steps the frames
    ASSERT_TRUE(view->plain());
    auto* plain = static_cast<QOpenGLWidget*>(view->plain()->widget());
    EXPECT_EQ(QRectF(plain->geometry()), view->screenRect());
    EXPECT_EQ(window.childAt(view->mapTo(&window, view->rect().center())), view) << "clicks reach the screen view";
    EXPECT_TRUE(view->picture().isNull()) << "the CPU paints no picture";

    auto settle = [&](int frames) {
        test::runFrames(*e, world, frames);
        QApplication::processEvents();
    };
    settle(3);
    ASSERT_TRUE(view->plain()->hasFrame);
    int swaps = 0;
    QObject::connect(plain, &QOpenGLWidget::frameSwapped, [&] { ++swaps; });
    settle(5);
    EXPECT_EQ(swaps, 0) << "the same black frame again and again: nothing drawn";

    qze_poke_vram(e->machine.handle(), 2, 0x0F);  // palette entry 1, the background, blue
    settle(2);
    EXPECT_GE(swaps, 1);
    EXPECT_EQ(plain->grabFramebuffer().pixel(480, 360) & 0xFFFFFF, 0x0000FFu);

    // The look takes over while it is on; off again, the plain picture shows the frame on show.
    e->crt.set(true);
    ASSERT_TRUE(view->crt()) << (e->failure.get() ? *e->failure.get() : "");
    EXPECT_FALSE(plain->isVisible());
    qze_poke_vram(e->machine.handle(), 2, 0xF0);  // green
    settle(2);
    e->crt.set(false);
    EXPECT_TRUE(plain->isVisible());
    EXPECT_EQ(plain->grabFramebuffer().pixel(480, 360) & 0xFFFFFF, 0x00FF00u);

    e->setPower(false);  // no frame: black
    EXPECT_FALSE(view->plain()->hasFrame);
    EXPECT_TRUE(allBlack(plain->grabFramebuffer()));

    // The widget's own context could not make the picture after all: the view paints it.
    e->setPower(true);
    settle(3);
    QPointer<QOpenGLWidget> gone = plain;
    view->plain()->failed();
    EXPECT_FALSE(view->plain());
    EXPECT_FALSE(view->picture().isNull());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone) << "the widget went";
}

TEST(CrtLookDefault, EnvironmentFirstThenTheSavedChoice) {
    struct Case {
        const char* env;  // QZE_CRT, or none
        std::optional<bool> saved;
        bool on;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, false}, {nullptr, true, true},  {nullptr, false, false}, {"", true, true},
        {"1", false, true},             {"1", std::nullopt, true}, {"0", true, false},   {"yes", true, false},
    };
    for (const Case& c : cases) {
        Environment::Values values;
        if (c.env) values["QZE_CRT"] = c.env;
        kit::MemorySettings settings;
        if (c.saved) settings.setBool(crtLookKey, *c.saved);
        EXPECT_EQ(crtLookDefault(Environment(values), settings), c.on)
            << (c.env ? c.env : "unset") << " / " << (c.saved ? int(*c.saved) : -1);
    }
}

}  // namespace
}  // namespace qze::app

// After Qt's headers: X's own names would clash with theirs.
#include <X11/Xlib.h>

namespace qze::app {
namespace {

Display* xDisplay() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

XFocus xFocus(const QWidget& window) {
    Display* display = xDisplay();
    if (!display) return XFocus::none;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display)) return XFocus::none;
    const Window top = window.winId();
    // The focus may be a window inside the top-level one.
    for (;;) {
        if (focus == top) return XFocus::ours;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return XFocus::none;
        if (children) XFree(children);
        if (parent == root || parent == None) return XFocus::another;
        focus = parent;
    }
}

void xType(char letter) {
    Display* display = xDisplay();
    if (!display) return;
    XKeyEvent key = {};
    key.display = display;
    key.root = DefaultRootWindow(display);
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(display, XStringToKeysym(std::string(1, letter).c_str()));
    int revert = 0;
    XGetInputFocus(display, &key.window, &revert);
    for (int type : {KeyPress, KeyRelease}) {
        key.type = type;
        // To the focus, as the server sends a keyboard's keys: no focus, no key.
        XSendEvent(display, InputFocus, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&key));
    }
    XFlush(display);
}

}  // namespace
}  // namespace qze::app
