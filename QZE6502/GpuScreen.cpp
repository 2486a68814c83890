#include "QZE6502/GpuScreen.h"

#include <string>
#include <vector>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include "QZEKit/Machine.h"
#include "QZEKit/MachineRecords.h"

namespace qze::app {

namespace {

constexpr int textureWidth = kit::Machine::screenWidth;
constexpr int textureHeight = kit::Machine::screenHeight;

// What the fragment stage is given each draw.
struct Look {
    float crop[4];  // x, y, width, height of the texture shown, in unit coordinates
    float size[2];  // the drawable in device pixels
    float curve;
    float pad;
};
static_assert(sizeof(Look) == 32);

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

// The GL objects of one context: compiled program, vertex array, texture.
// Any error has the text a user sees after the look's failure message.
struct Pipeline {
    std::unique_ptr<QOpenGLShaderProgram> program;
    GLuint vertexArray = 0;
    GLuint texture = 0;
    int crop = -1, size = -1, curve = -1;

    // With `context` current.
    void make(QOpenGLContext& context, const char* fragment) {
        QOpenGLExtraFunctions& gl = *context.extraFunctions();
        program = std::make_unique<QOpenGLShaderProgram>();
        if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, withHeader(vertexSource, context)) ||
            !program->addShaderFromSourceCode(QOpenGLShader::Fragment, withHeader(fragment, context)) ||
            !program->link())
            fail(program->log().trimmed().toStdString());
        crop = program->uniformLocation("crop");
        size = program->uniformLocation("size");
        curve = program->uniformLocation("curve");
        program->bind();
        program->setUniformValue("screen", 0);
        program->release();

        gl.glGenVertexArrays(1, &vertexArray);
        for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
        }  // earlier errors are not the texture's
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, textureWidth, textureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        if (texture == 0 || gl.glGetError() != GL_NO_ERROR) fail("no texture for the screen");
    }

    void release(QOpenGLContext& context) {
        QOpenGLExtraFunctions& gl = *context.extraFunctions();
        if (texture) gl.glDeleteTextures(1, &texture);
        if (vertexArray) gl.glDeleteVertexArrays(1, &vertexArray);
        texture = vertexArray = 0;
        program.reset();
    }
};

// Makes a context of the wanted version and the pipeline in it, so that the
// look fails at once, with its reason, where the widget's own context would
// only fail when first painted. Gives the renderer's name.
QString probe(const char* fragment) {
    // Qt's offscreen, minimal, framebuffer and VNC platforms may make a
    // context, yet cannot show an OpenGL widget in a window.
    QString platform = QGuiApplication::platformName();
    if (platform != "xcb" && !platform.startsWith("wayland") && !platform.startsWith("eglfs"))
        fail("the \"" + platform.toStdString() + "\" window platform cannot show OpenGL");
    QOpenGLContext context;
    context.setFormat(wantedFormat());
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.create() || !hasWantedVersion(context) || !surface.isValid() || !context.makeCurrent(&surface))
        fail("this system has no OpenGL 3.3 or OpenGL ES 3.0 context");
    Pipeline pipeline;
    try {
        pipeline.make(context, fragment);
    } catch (...) {
        pipeline.release(context);
        context.doneCurrent();
        throw;
    }
    pipeline.release(context);
    QString renderer = QString::fromLatin1(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)));
    context.doneCurrent();
    return renderer;
}

class GlScreen final : public QOpenGLWidget, public GpuScreen {
public:
    GlScreen(QWidget* parent, const GpuLook& look) : QOpenGLWidget(parent), look_(look) {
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

    void upload(const uint8_t* pixels) override {
        if (!ready()) {
            // No context yet: keep the frame for the first paint.
            if (!context()) pending_.assign(pixels, pixels + frameBytes);
            return;
        }
        makeCurrent();
        write(pixels);
        doneCurrent();
    }

    void draw() override {
        if (!drawable().isEmpty()) update();
    }

protected:
    void initializeGL() override {
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GlScreen::contextGone, Qt::UniqueConnection);
        try {
            pipeline_.make(*context(), look_.fragment);
        } catch (const kit::MachineError&) {
            // The probe passed in a context like this one; draw black, and say so.
            pipeline_.release(*context());
            pending_ = {};
            later(failed);
            return;
        }
        if (!pending_.empty()) {
            write(pending_.data());
            pending_ = {};
        }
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
        if (!hasFrame || !pipeline_.program) return;
        Look look = {{0, 0, 1, 1}, {float(area.width()), float(area.height())}, look_.curve, 0};
        if (apple) {
            // The inner 560 x 384 pixels from pixel 40, 48.
            look.crop[0] = 40.0f / textureWidth;
            look.crop[1] = 48.0f / textureHeight;
            look.crop[2] = 560.0f / textureWidth;
            look.crop[3] = 384.0f / textureHeight;
        }
        pipeline_.program->bind();
        gl.glUniform4fv(pipeline_.crop, 1, look.crop);
        gl.glUniform2fv(pipeline_.size, 1, look.size);
        gl.glUniform1f(pipeline_.curve, look.curve);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, pipeline_.texture);
        gl.glBindVertexArray(pipeline_.vertexArray);
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        gl.glBindVertexArray(0);
        pipeline_.program->release();
    }

private:
    static constexpr size_t frameBytes = size_t(textureWidth) * textureHeight * 4;

    QSize drawable() const { return size() * devicePixelRatio(); }
    bool ready() const { return pipeline_.program && context() && context()->isValid(); }

    void write(const uint8_t* pixels) {
        QOpenGLExtraFunctions& gl = *context()->extraFunctions();
        gl.glBindTexture(GL_TEXTURE_2D, pipeline_.texture);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth, textureHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }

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
    std::vector<uint8_t> pending_;
    bool frameLost_ = false;
};

}  // namespace

bool isSoftwareRenderer(const QString& renderer) {
    const QString name = renderer.toLower();
    for (const char* cpu : {"llvmpipe", "softpipe", "software", "swrast", "swiftshader"})
        if (name.contains(cpu)) return true;
    return false;
}

std::unique_ptr<GpuScreen> makeGpuScreen(QWidget* parent, const GpuLook& look, bool evenInSoftware) {
    const bool software = isSoftwareRenderer(probe(look.fragment));
    if (software && !evenInSoftware) fail("OpenGL here is drawn by the CPU");
    auto screen = std::make_unique<GlScreen>(parent, look);
    screen->software = software;
    return screen;
}

std::unique_ptr<GpuScreen> makePlainScreen(QWidget* parent, bool evenInSoftware) {
    return makeGpuScreen(parent, GpuLook{plainSource, 0}, evenInSoftware);
}

}  // namespace qze::app
