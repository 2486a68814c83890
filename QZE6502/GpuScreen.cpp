#include "QZE6502/GpuScreen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include "QZEKit/Machine.h"
#include "QZEKit/MachineRecords.h"

namespace qze::app {

namespace {

constexpr int textureWidth = kit::Machine::screenWidth;
constexpr int textureHeight = kit::Machine::screenHeight;
constexpr QRect wholeFrame(0, 0, textureWidth, textureHeight);
constexpr size_t frameBytes = size_t(textureWidth) * textureHeight * 4;

// What the fragment stage is given each draw.
struct Look {
    float crop[4];  // x, y, width, height of the texture shown, in unit coordinates
    float size[2];  // the drawable in device pixels
    float curve;
    float pad;
};
static_assert(sizeof(Look) == 32);

Look lookFor(const GpuLook& look, QSize drawable, bool apple) {
    Look l = {{0, 0, 1, 1}, {float(drawable.width()), float(drawable.height())}, look.curve, 0};
    if (apple) {
        l.crop[0] = look.appleCrop[0] / textureWidth;
        l.crop[1] = look.appleCrop[1] / textureHeight;
        l.crop[2] = look.appleCrop[2] / textureWidth;
        l.crop[3] = look.appleCrop[3] / textureHeight;
    }
    return l;
}

// The four clip-space corners as a strip; uv (0, 0) is the picture's top left.
constexpr const char* vertexSource = R"(
const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
out vec2 uv;
void main() {
    vec2 v = corners[gl_VertexID];
    uv = vec2((v.x + 1.0) / 2.0, 1.0 - (v.y + 1.0) / 2.0);
    gl_Position = vec4(v, 0.0, 1.0);
}
)";

// The plain picture. Magnified, each pixel shows the texel under its centre,
// worked out in whole numbers so that every column and row falls as the
// CPU's nearest-pixel scaling puts it; shrunk, the texels are mixed linearly.
constexpr const char* plainSource = R"(
uniform sampler2D screen;
uniform vec4 crop;
uniform vec2 size;
in vec2 uv;
out vec4 pixel;
void main() {
    ivec2 texels = textureSize(screen, 0);
    ivec4 shown = ivec4(floor(crop * vec4(texels, texels) + 0.5));
    if (size.x < float(shown.z)) {
        pixel = vec4(texture(screen, crop.xy + uv * crop.zw).rgb, 1.0);
        return;
    }
    ivec2 at = ivec2(gl_FragCoord.x, size.y - gl_FragCoord.y);
    ivec2 n = shown.xy + ((2 * at + 1) * shown.zw) / (2 * ivec2(size));
    n = clamp(n, shown.xy, shown.xy + shown.zw - 1);
    pixel = vec4(texelFetch(screen, n, 0).rgb, 1.0);
}
)";

bool isEs() { return QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGLES; }

// OpenGL 3.3 core, or OpenGL ES 3.0 where Qt was built for ES.
QSurfaceFormat wantedFormat() {
    QSurfaceFormat format;
    format.setRenderableType(isEs() ? QSurfaceFormat::OpenGLES : QSurfaceFormat::OpenGL);
    format.setVersion(3, isEs() ? 0 : 3);
    if (!isEs()) format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    return format;
}

bool hasWantedVersion(const QOpenGLContext& context) {
    QPair<int, int> v = context.format().version();
    return context.isOpenGLES() ? v >= qMakePair(3, 0) : v >= qMakePair(3, 3);
}

QByteArray withHeader(const char* body, const QOpenGLContext& context) {
    QByteArray header = context.isOpenGLES() ? "#version 300 es\nprecision highp float;\nprecision highp int;\n"
                                             : "#version 330 core\n";
    return header + body;
}

[[noreturn]] void fail(const std::string& why) { throw kit::MachineError(why); }

void clearErrors(QOpenGLExtraFunctions& gl) {
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
}

// A texture of four 8-bit channels, sampled linearly, clamped to its edges.
GLuint makeTexture(QOpenGLExtraFunctions& gl, int width, int height) {
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return texture;
}

// A framebuffer that draws into the texture; 0 when it cannot.
GLuint makeTarget(QOpenGLExtraFunctions& gl, GLuint texture) {
    GLuint target = 0;
    gl.glGenFramebuffers(1, &target);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl.glDeleteFramebuffers(1, &target);
        target = 0;
    }
    return target;
}

std::unique_ptr<QOpenGLShaderProgram> makeProgram(QOpenGLContext& context, const char* fragment) {
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, withHeader(vertexSource, context)) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, withHeader(fragment, context)) ||
        !program->link())
        fail(program->log().trimmed().toStdString());
    return program;
}

// The GL objects of one context: compiled program, vertex array, the
// frame's texture and the glow's. Any error has the text a user sees after
// the look's failure message.
struct Pipeline {
    std::unique_ptr<QOpenGLShaderProgram> program;
    GLuint vertexArray = 0;
    GLuint texture = 0;
    GLuint glowTexture = 0;
    int crop = -1, size = -1, curve = -1;

    // With `context` current.
    void make(QOpenGLContext& context, const GpuLook& look) {
        QOpenGLExtraFunctions& gl = *context.extraFunctions();
        program = makeProgram(context, look.fragment);
        crop = program->uniformLocation("crop");
        size = program->uniformLocation("size");
        curve = program->uniformLocation("curve");
        program->bind();
        program->setUniformValue("screen", 0);
        if (look.glow) program->setUniformValue("glow", 1);
        program->release();

        gl.glGenVertexArrays(1, &vertexArray);
        clearErrors(gl);  // earlier errors are not the texture's
        texture = makeTexture(gl, textureWidth, textureHeight);
        if (look.glow) glowTexture = makeTexture(gl, textureWidth, textureHeight);
        if (texture == 0 || (look.glow && glowTexture == 0) || gl.glGetError() != GL_NO_ERROR)
            fail("no texture for the screen");
    }

    void release(QOpenGLContext& context) {
        QOpenGLExtraFunctions& gl = *context.extraFunctions();
        for (GLuint* t : {&texture, &glowTexture})
            if (*t) gl.glDeleteTextures(1, t);
        if (vertexArray) gl.glDeleteVertexArrays(1, &vertexArray);
        texture = glowTexture = vertexArray = 0;
        program.reset();
    }

    // The pixels within `area` of a whole frame's bytes (or its glow's) into `into`.
    static void write(QOpenGLExtraFunctions& gl, GLuint into, const uint8_t* pixels, const QRect& area) {
        if (area.isEmpty() || !into) return;
        gl.glBindTexture(GL_TEXTURE_2D, into);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, textureWidth);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, area.x(), area.y(), area.width(), area.height(), GL_RGBA,
                           GL_UNSIGNED_BYTE, pixels + (size_t(area.y()) * textureWidth + size_t(area.x())) * 4);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    // The look over the whole drawable into the framebuffer bound.
    void look(QOpenGLExtraFunctions& gl, const Look& l) const {
        program->bind();
        gl.glUniform4fv(crop, 1, l.crop);
        gl.glUniform2fv(size, 1, l.size);
        gl.glUniform1f(curve, l.curve);
        gl.glActiveTexture(GL_TEXTURE1);
        gl.glBindTexture(GL_TEXTURE_2D, glowTexture);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glBindVertexArray(vertexArray);
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        gl.glBindVertexArray(0);
        program->release();
    }
};

// The frame as last uploaded, and its glow, kept on the CPU so that a new
// frame costs only where it changed.
class FrameKeep {
public:
    explicit FrameKeep(const GpuLook& look) : look_(look) {}

    // A new frame: the pixels that changed since the last one (all of the first).
    QRect take(const uint8_t* pixels) {
        const QRect fresh = frame_.empty() ? wholeFrame : changedPixels(frame_.data(), pixels);
        if (frame_.empty()) frame_.resize(frameBytes);
        for (int y = fresh.top(); y <= fresh.bottom() && !fresh.isEmpty(); ++y) {
            const size_t at = (size_t(y) * textureWidth + size_t(fresh.x())) * 4;
            std::memcpy(frame_.data() + at, pixels + at, size_t(fresh.width()) * 4);
        }
        glowDue_ |= fresh;
        return fresh;
    }
    // Works the glow out where it is due: the glow's pixels that changed.
    // It may move the glow's bytes: take glow() after it.
    QRect glowUpToDate() {
        if (!look_.glow || glowDue_.isEmpty() || frame_.empty()) return {};
        if (glow_.empty()) glowDue_ = wholeFrame;
        glow_.resize(frameBytes);
        const int r = look_.glowReach;
        const QRect area = glowDue_.adjusted(-r, -r, r, r) & wholeFrame;
        look_.glow(frame_.data(), glow_.data(), area, scratch_);
        glowDue_ = {};
        return area;
    }
    // Everything, as into a texture made afresh.
    void forget() {
        if (!frame_.empty()) glowDue_ = wholeFrame;
        glow_.clear();
    }
    bool empty() const { return frame_.empty(); }
    const uint8_t* frame() const { return frame_.data(); }
    const uint8_t* glow() const { return glow_.data(); }
    // How far a changed pixel reaches in the picture drawn: its glow, and
    // the two texels a sample between them mixes.
    int reach() const { return (look_.glow ? look_.glowReach : 0) + 1; }

private:
    GpuLook look_;
    std::vector<uint8_t> frame_, glow_;
    std::vector<uint16_t> scratch_;
    QRect glowDue_;
};

// A context of the wanted version on an offscreen surface, made current.
struct Offscreen {
    QOpenGLContext context;
    QOffscreenSurface surface;

    Offscreen() {
        // Qt's offscreen, minimal, framebuffer and VNC platforms may make a
        // context, yet cannot show an OpenGL widget in a window.
        QString platform = QGuiApplication::platformName();
        if (platform != "xcb" && !platform.startsWith("wayland") && !platform.startsWith("eglfs"))
            fail("the \"" + platform.toStdString() + "\" window platform cannot show OpenGL");
        context.setFormat(wantedFormat());
        surface.setFormat(context.format());
        surface.create();
        if (!context.create() || !hasWantedVersion(context) || !surface.isValid() || !context.makeCurrent(&surface))
            fail("this system has no OpenGL 3.3 or OpenGL ES 3.0 context");
    }

    QString renderer() {
        return QString::fromLatin1(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)));
    }

    // The look's pipeline in this context; a failure leaves nothing made
    // and the context no longer current.
    void make(Pipeline& pipeline, const GpuLook& look) {
        try {
            pipeline.make(context, look);
        } catch (...) {
            pipeline.release(context);
            context.doneCurrent();
            throw;
        }
    }
};

// Makes a context of the wanted version and the pipeline in it, so that the
// look fails at once, with its reason, where the widget's own context would
// only fail when first painted. Gives the renderer's name.
QString probe(const GpuLook& look) {
    Offscreen offscreen;
    Pipeline pipeline;
    offscreen.make(pipeline, look);
    pipeline.release(offscreen.context);
    QString renderer = offscreen.renderer();
    offscreen.context.doneCurrent();
    return renderer;
}

class GlScreen final : public QOpenGLWidget, public GpuScreen {
public:
    GlScreen(QWidget* parent, const GpuLook& look) : QOpenGLWidget(parent), look_(look), keep_(look) {
        setFormat(wantedFormat());
        // The screen view under it takes the keys and the mouse.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    ~GlScreen() override {
        QOpenGLContext* gl = context();
        if (!gl) return;
        // The base class destroys the context after this part of the object is gone.
        disconnect(gl, nullptr, this, nullptr);
        if (!pipeline_.program) return;
        makeCurrent();
        pipeline_.release(*gl);
        doneCurrent();
    }

    QWidget* widget() override { return this; }
    void place(const QRect& area) override { setGeometry(area); }
    QImage grab() override { return grabFramebuffer(); }

    // The texture takes the frame when the widget paints next.
    void upload(const uint8_t* pixels) override { toUpload_ |= keep_.take(pixels); }

    void draw() override {
        if (!drawable().isEmpty()) update();
    }

protected:
    void initializeGL() override {
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GlScreen::contextGone, Qt::UniqueConnection);
        try {
            pipeline_.make(*context(), look_);
        } catch (const kit::MachineError&) {
            // The probe passed in a context like this one; draw black, and say so.
            pipeline_.release(*context());
            later(failed);
            return;
        }
        // Fresh textures: all of the frame kept goes in.
        keep_.forget();
        if (!keep_.empty()) toUpload_ = wholeFrame;
        if (frameLost_) {
            frameLost_ = false;
            later(lostFrame);
        }
    }

    void paintGL() override {
        QSize area = drawable();
        if (area.isEmpty()) return;
        QOpenGLExtraFunctions& gl = *context()->extraFunctions();
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        if (!pipeline_.program) return;
        if (!toUpload_.isEmpty()) {
            Pipeline::write(gl, pipeline_.texture, keep_.frame(), toUpload_);
            toUpload_ = {};
        }
        if (!hasFrame) return;
        const QRect glowed = keep_.glowUpToDate();
        Pipeline::write(gl, pipeline_.glowTexture, keep_.glow(), glowed);
        pipeline_.look(gl, lookFor(look_, area, apple));
    }

private:
    QSize drawable() const { return size() * devicePixelRatio(); }

    // Out of the widget's painting, which must not be re-entered.
    void later(const std::function<void()>& call) {
        if (call) QMetaObject::invokeMethod(this, [call] { call(); }, Qt::QueuedConnection);
    }

    // The widget moved to another window: its next context starts afresh,
    // and the frame it showed is gone with the old one.
    void contextGone() {
        makeCurrent();
        pipeline_.release(*context());
        doneCurrent();
        frameLost_ = hasFrame;
        hasFrame = false;
    }

    GpuLook look_;
    Pipeline pipeline_;
    FrameKeep keep_;
    QRect toUpload_;  // the frame's pixels the texture has yet to take
    bool frameLost_ = false;
};

// Where the barrel bends the picture's point p (unit coordinates, (0, 0)
// the top left) from: the drawable's point uv that shows it.
QPointF unbent(QPointF p, double curve) {
    const double x = 2 * p.x() - 1, y = 2 * p.y() - 1;
    // The bend takes x first and y with the bent x: undone in the other order.
    const double cy = y / (1 + curve * x * x);
    const double cx = x / (1 + curve * cy * cy);
    return {(cx + 1) / 2, (cy + 1) / 2};
}

// The look drawn offscreen and read back for the view to paint, on a thread
// of its own: the main thread hands it the newest frame and never waits for
// it, and a frame that comes while it draws replaces the one waiting, so
// frames it cannot draw in time are skipped. The window stays the view's to
// paint on the CPU. Each drawing works only where the frame changed: the
// texels uploaded, their glow, and the drawable's pixels they reach through
// the curve.
class PaintedScreen final : public GpuScreen {
public:
    PaintedScreen(QWidget* parent, const GpuLook& look) : parent_(parent), look_(look), keep_(look) {
        gl_.make(pipeline_, look_);
        software = isSoftwareRenderer(gl_.renderer());
        // Read back in the window's own byte order where the API lets us.
        bgra_ = !gl_.context.isOpenGLES();
        gl_.context.doneCurrent();
        home_ = QThread::currentThread();
        thread_.reset(QThread::create([this] { work(); }));
        gl_.context.moveToThread(thread_.get());
        thread_->start();
    }

    ~PaintedScreen() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_->wait();
    }

    QWidget* widget() override { return nullptr; }

    void place(const QRect& area) override {
        const double ratio = parent_ ? parent_->devicePixelRatioF() : 1;
        std::lock_guard lock(mutex_);
        next_.area = area;
        next_.ratio = ratio;
        next_.drawable = QSize(int(std::lround(area.width() * ratio)), int(std::lround(area.height() * ratio)));
    }

    void upload(const uint8_t* pixels) override {
        std::lock_guard lock(mutex_);
        next_.frame.assign(pixels, pixels + frameBytes);
        next_.fresh = true;
    }

    void draw() override {
        {
            std::lock_guard lock(mutex_);
            next_.hasFrame = hasFrame;
            next_.apple = apple;
            due_ = true;
        }
        wake_.notify_one();
    }

    bool paint(QPainter& painter, const QPoint& at) override {
        std::lock_guard lock(mutex_);
        painter.drawImage(at, shown_);
        return true;
    }

    QImage grab() override {
        draw();
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !due_ && !busy_; });
        return shown_.copy();
    }

private:
    // What the main thread asks for, taken whole by the drawing thread.
    struct Job {
        std::vector<uint8_t> frame;
        bool fresh = false;  // a frame came since the last job
        bool hasFrame = false, apple = false;
        QRect area;  // in the parent's coordinates
        double ratio = 1;
        QSize drawable;
    };

    // The drawing thread's loop.
    void work() {
        Job job;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return due_ || quit_; });
                if (quit_) break;
                // The frame buffers change hands; the main thread refills the other.
                job.frame.swap(next_.frame);
                job.fresh = std::exchange(next_.fresh, false);
                job.hasFrame = next_.hasFrame;
                job.apple = next_.apple;
                job.area = next_.area;
                job.ratio = next_.ratio;
                job.drawable = next_.drawable;
                due_ = false;
                busy_ = true;
            }
            const QRect drawn = render(job);
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
            }
            idle_.notify_all();
            if (!drawn.isEmpty())
                QMetaObject::invokeMethod(&mailbox_, [this, drawn] {
                    if (changed) changed(drawn);
                });
        }
        if (gl_.context.makeCurrent(&gl_.surface)) {
            dropTarget();
            pipeline_.release(gl_.context);
            gl_.context.doneCurrent();
        }
        gl_.context.moveToThread(home_);
    }

    void dropTarget() {
        QOpenGLExtraFunctions& gl = *gl_.context.extraFunctions();
        if (target_) gl.glDeleteFramebuffers(1, &target_);
        if (targetTexture_) gl.glDeleteTextures(1, &targetTexture_);
        target_ = targetTexture_ = 0;
    }

    // The drawable's pixels, rows from the top, that show the texels in
    // `texels` (the crop's and the curve's way to them undone).
    QRect reached(const QRect& texels, QSize drawable, bool apple) const {
        const Look l = lookFor(look_, drawable, apple);
        const QRectF p((texels.x() / double(textureWidth) - l.crop[0]) / l.crop[2],
                       (texels.y() / double(textureHeight) - l.crop[1]) / l.crop[3],
                       texels.width() / double(textureWidth) / l.crop[2],
                       texels.height() / double(textureHeight) / l.crop[3]);
        // The bend is monotonic along each axis: the edges bound what it
        // reaches, farthest out where they cross the middle.
        double left = 2, right = -1, top = 2, bottom = -1;
        auto take = [&](double x, double y) {
            const QPointF uv = unbent({x, y}, look_.curve);
            left = std::min(left, uv.x());
            right = std::max(right, uv.x());
            top = std::min(top, uv.y());
            bottom = std::max(bottom, uv.y());
        };
        for (double x : {p.left(), std::clamp(0.5, p.left(), p.right()), p.right()})
            for (double y : {p.top(), std::clamp(0.5, p.top(), p.bottom()), p.bottom()}) take(x, y);
        const double w = drawable.width(), h = drawable.height();
        return QRect(QPoint(int(std::floor(left * w)) - 2, int(std::floor(top * h)) - 2),
                     QPoint(int(std::ceil(right * w)) + 1, int(std::ceil(bottom * h)) + 1)) &
               QRect(QPoint(0, 0), drawable);
    }

    // Draws what the job makes due; the part of the parent it changed.
    QRect render(const Job& job) {
        if (job.fresh) {
            const QRect fresh = keep_.take(job.frame.data());
            toUpload_ |= fresh;
            lookDue_ |= fresh;
        }
        if (job.drawable.isEmpty() || !gl_.context.makeCurrent(&gl_.surface)) return {};
        QOpenGLExtraFunctions& gl = *gl_.context.extraFunctions();
        QRect due;
        if (job.drawable != targetSize_) {
            dropTarget();
            targetTexture_ = makeTexture(gl, job.drawable.width(), job.drawable.height());
            target_ = targetTexture_ ? makeTarget(gl, targetTexture_) : 0;
            targetSize_ = job.drawable;
            QImage black(job.drawable, bgra_ ? QImage::Format_RGB32 : QImage::Format_RGBX8888);
            black.fill(Qt::black);
            black.setDevicePixelRatio(job.ratio);
            std::lock_guard lock(mutex_);
            shown_ = black;
        }
        if (job.hasFrame != drawnFrame_ || job.apple != drawnApple_ || job.drawable != drawnSize_) {
            due = QRect(QPoint(0, 0), job.drawable);
        } else if (job.hasFrame && !lookDue_.isEmpty()) {
            const int r = keep_.reach();
            due = reached(lookDue_.adjusted(-r, -r, r, r), job.drawable, job.apple);
        }
        lookDue_ = {};
        if (due.isEmpty() || !target_) {
            gl_.context.doneCurrent();
            return {};
        }
        Pipeline::write(gl, pipeline_.texture, keep_.frame(), toUpload_);
        toUpload_ = {};
        if (job.hasFrame) {
            const QRect glowed = keep_.glowUpToDate();
            Pipeline::write(gl, pipeline_.glowTexture, keep_.glow(), glowed);
        }
        gl.glBindFramebuffer(GL_FRAMEBUFFER, target_);
        gl.glViewport(0, 0, job.drawable.width(), job.drawable.height());
        // The framebuffer's rows count from the picture's foot.
        const int y = job.drawable.height() - due.bottom() - 1;
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(due.x(), y, due.width(), due.height());
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        if (job.hasFrame) pipeline_.look(gl, lookFor(look_, job.drawable, job.apple));
        gl.glDisable(GL_SCISSOR_TEST);
        rows_.resize(size_t(due.width()) * size_t(due.height()) * 4);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.glReadPixels(due.x(), y, due.width(), due.height(), bgra_ ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE,
                        rows_.data());
        gl_.context.doneCurrent();
        drawnFrame_ = job.hasFrame;
        drawnApple_ = job.apple;
        drawnSize_ = job.drawable;
        {
            std::lock_guard lock(mutex_);
            const size_t row = size_t(due.width()) * 4;
            for (int r = 0; r < due.height(); ++r)
                std::memcpy(shown_.scanLine(due.bottom() - r) + size_t(due.x()) * 4, rows_.data() + size_t(r) * row,
                            row);
        }
        const double ratio = job.ratio;
        return QRect(job.area.x() + int(std::floor(due.x() / ratio)), job.area.y() + int(std::floor(due.y() / ratio)),
                     int(std::ceil(due.width() / ratio)) + 2, int(std::ceil(due.height() / ratio)) + 2) &
               job.area;
    }

    // The main thread's.
    QPointer<QWidget> parent_;
    QObject mailbox_;  // what the drawing thread tells the main thread comes through it
    QThread* home_ = nullptr;
    std::unique_ptr<QThread> thread_;

    // Shared, under the mutex.
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    Job next_;
    bool due_ = false, busy_ = false, quit_ = false;
    QImage shown_;  // what the view paints, the drawable's size

    // The drawing thread's, once it runs.
    GpuLook look_;
    Offscreen gl_;
    Pipeline pipeline_;
    FrameKeep keep_;
    bool bgra_ = true;
    GLuint target_ = 0, targetTexture_ = 0;
    QSize targetSize_, drawnSize_;
    std::vector<uint8_t> rows_;  // read back, rows from the foot
    QRect toUpload_, lookDue_;   // the frame's pixels the texture and the picture have yet to take
    bool drawnFrame_ = false, drawnApple_ = false;
};

}  // namespace

bool isSoftwareRenderer(const QString& renderer) {
    const QString name = renderer.toLower();
    for (const char* cpu : {"llvmpipe", "softpipe", "software", "swrast", "swiftshader"})
        if (name.contains(cpu)) return true;
    return false;
}

QRect changedPixels(const uint8_t* before, const uint8_t* after, int firstRow, int lastRow) {
    constexpr size_t row = size_t(textureWidth) * 4;
    int top = std::max(firstRow, 0), bottom = std::min(lastRow, textureHeight - 1);
    while (top <= bottom && std::memcmp(before + top * row, after + top * row, row) == 0) ++top;
    if (top > bottom) return {};
    while (std::memcmp(before + bottom * row, after + bottom * row, row) == 0) --bottom;
    int left = textureWidth, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* a = before + y * row;
        const uint8_t* b = after + y * row;
        int l = 0, r = textureWidth - 1;
        while (l < left && std::memcmp(a + l * 4, b + l * 4, 4) == 0) ++l;
        while (r > right && r >= l && std::memcmp(a + r * 4, b + r * 4, 4) == 0) --r;
        if (l < left && l <= r) left = l;
        if (r > right && r >= l) right = r;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

std::unique_ptr<GpuScreen> makeGpuScreen(QWidget* parent, const GpuLook& look, bool evenInSoftware,
                                         Presenting presenting) {
    if (presenting == Presenting::paintedInSoftware) {
        auto painted = std::make_unique<PaintedScreen>(parent, look);
        if (painted->software) {
            if (!evenInSoftware) fail("OpenGL here is drawn by the CPU");
            return painted;
        }
    }
    const bool software = isSoftwareRenderer(probe(look));
    if (software && !evenInSoftware) fail("OpenGL here is drawn by the CPU");
    auto screen = std::make_unique<GlScreen>(parent, look);
    screen->software = software;
    return screen;
}

std::unique_ptr<GpuScreen> makePlainScreen(QWidget* parent, bool evenInSoftware) {
    return makeGpuScreen(parent, GpuLook{plainSource, 0}, evenInSoftware);
}

}  // namespace qze::app
