#include "QZE6502/CrtRenderer.h"

#include <vector>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include "QZEKit/Machine.h"
#include "QZEKit/MachineRecords.h"

namespace qze::app {

namespace {

constexpr int textureWidth = kit::Machine::screenWidth;
constexpr int textureHeight = kit::Machine::screenHeight;
constexpr float barrel = 0.035f;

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

// The tube: bent glass, rounded corners, glow, scanlines, vignette, reflection.
constexpr const char* fragmentSource = R"(
uniform sampler2D screen;
uniform vec4 crop;
uniform vec2 size;
uniform float curve;
in vec2 uv;
out vec4 pixel;
void main() {
    vec2 c = uv * 2.0 - 1.0;
    c.x = c.x * (1.0 + curve * c.y * c.y);
    c.y = c.y * (1.0 + curve * c.x * c.x);
    vec2 p = (c + 1.0) / 2.0;

    vec2 radius = vec2(0.05, 0.07);
    vec2 q = abs(p - 0.5) - (0.5 - radius);
    float corner = length(max(q / radius, 0.0));
    if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0 || corner > 1.0) {
        pixel = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }

    vec2 t = crop.xy + p * crop.zw;
    ivec2 texels = textureSize(screen, 0);
    ivec2 nearest = clamp(ivec2(floor(t * vec2(texels))), ivec2(0), texels - 1);
    vec3 colour = texelFetch(screen, nearest, 0).rgb;

    vec2 d = 1.0 / vec2(texels);
    vec3 glow = vec3(0.0);
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            glow += texture(screen, t + vec2(float(i), float(j)) * 1.6 * d).rgb;
    colour += glow / 25.0 * 0.30;

    float rows = 480.0 * crop.w;
    float perRow = size.y / rows;
    float strength = clamp(perRow - 1.5, 0.0, 1.0) * 0.24;
    float f = fract(p.y * rows);
    colour *= 1.0 - strength * smoothstep(0.55, 0.9, f);

    float v = length(c / vec2(1.6, 1.5));
    colour *= 1.0 - 0.8 * smoothstep(0.55, 1.0, v);

    float r = length((p - vec2(0.28, 0.10)) / vec2(0.55, 0.35));
    colour += 0.063 * (1.0 - smoothstep(0.0, 0.7, r));

    colour *= 1.0 - smoothstep(0.85, 1.0, corner);
    pixel = vec4(colour, 1.0);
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
    void make(QOpenGLContext& context) {
        QOpenGLExtraFunctions& gl = *context.extraFunctions();
        program = std::make_unique<QOpenGLShaderProgram>();
        if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, withHeader(vertexSource, context)) ||
            !program->addShaderFromSourceCode(QOpenGLShader::Fragment, withHeader(fragmentSource, context)) ||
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
// only fail when first painted.
void probe() {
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
        pipeline.make(context);
    } catch (...) {
        pipeline.release(context);
        context.doneCurrent();
        throw;
    }
    pipeline.release(context);
    context.doneCurrent();
}

class GlCrtRenderer final : public QOpenGLWidget, public CrtRenderer {
public:
    explicit GlCrtRenderer(QWidget* parent) : QOpenGLWidget(parent) {
        setFormat(wantedFormat());
        // The screen view under it takes the keys and the mouse.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    ~GlCrtRenderer() override {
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
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GlCrtRenderer::contextGone,
                Qt::UniqueConnection);
        try {
            pipeline_.make(*context());
        } catch (const kit::MachineError&) {
            // The probe passed in a context like this one; draw black rather than fail later.
            pipeline_.release(*context());
            pending_ = {};
            return;
        }
        if (!pending_.empty()) {
            write(pending_.data());
            pending_ = {};
        }
    }

    void paintGL() override {
        QSize area = drawable();
        if (area.isEmpty()) return;
        QOpenGLExtraFunctions& gl = *context()->extraFunctions();
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        if (!hasFrame || !pipeline_.program) return;
        Look look = {{0, 0, 1, 1}, {float(area.width()), float(area.height())}, barrel, 0};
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

    // The widget moved to another window: its next context starts afresh,
    // and the frame it showed is gone with the old one.
    void contextGone() {
        makeCurrent();
        pipeline_.release(*context());
        doneCurrent();
        hasFrame = false;
    }

    Pipeline pipeline_;
    std::vector<uint8_t> pending_;
};

}  // namespace

std::unique_ptr<CrtRenderer> makeCrtRenderer(QWidget* parent) {
    probe();
    return std::make_unique<GlCrtRenderer>(parent);
}

bool crtLookDefault(const Environment& environment, const kit::Settings& settings) {
    if (std::optional<std::string> forced = environment.nonEmpty("QZE_CRT")) return *forced == "1";
    return settings.boolValue(crtLookKey).value_or(false);
}

}  // namespace qze::app
