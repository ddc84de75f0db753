/*
 * Draws a captured frame through a colour look shader with an OpenGL 3.3 core context over GLX,
 * either into an X window, shown by swapping buffers, or offscreen into a framebuffer object
 * behind a small pbuffer, and can read the result back as an RGBA image. create_state picks a
 * framebuffer configuration, creates the context, robust where the server offers it, makes it
 * current and builds the program, sampler, uniform buffer and texture; State owns all of these and
 * frees them in its destructor. draw uploads the frame, sizes the offscreen target, fills the
 * constants and draws; present swaps or flushes; render does both. Each step drains GL's error
 * queue and checks for a lost context.
 */
#include "platform/linux/gl_look_renderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <cstring>
#include <vector>

#include "platform/colour_look.h"
#include "platform/linux/x11_errors.h"

namespace corvyn::platform {

// Holds every GLX and GL object of one renderer; names left at 0 were never created.
struct GlLookRenderer::State {
    Display* display = nullptr;
    GLXContext context = nullptr;
    GLXDrawable drawable = 0;  // the window, or the pbuffer offscreen
    GLXPbuffer pbuffer = 0;
    bool offscreen = false;
    // Null when the context offers neither GL 4.5 nor a robustness extension; lost contexts are
    // then seen only through GL_CONTEXT_LOST errors.
    PFNGLGETGRAPHICSRESETSTATUSPROC reset_status = nullptr;

    GLuint program = 0;
    GLuint vertex_array = 0;
    GLuint sampler = 0;
    GLuint constants = 0;
    GLuint texture = 0;
    // 0 means the texture has no storage yet, so the next draw allocates it with glTexImage2D.
    std::uint32_t texture_width = 0;
    std::uint32_t texture_height = 0;
    GLuint framebuffer = 0;   // offscreen only
    GLuint renderbuffer = 0;  // offscreen only
    // 0 after a failed rebuild, which forces the next offscreen draw to rebuild the target.
    std::uint32_t target_width = 0;  // of the offscreen target
    std::uint32_t target_height = 0;
    // read_back reads exactly this area; 0 means nothing has been drawn yet.
    std::uint32_t drawn_width = 0;  // of the last draw
    std::uint32_t drawn_height = 0;

    // Without a context nothing was created, so nothing is freed.
    ~State() {
        if (!display || !context) return;
        // Errors from a dead window or lost context are kept from ending the process during
        // teardown.
        QuietXErrors quiet(display);
        // Objects go with the context; they are deleted first only where it can still be made current.
        if (glXMakeContextCurrent(display, drawable, drawable, context)) {
            // Deleting name 0 is ignored by GL, so objects that were never created need no check.
            glDeleteTextures(1, &texture);
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &renderbuffer);
            glDeleteBuffers(1, &constants);
            glDeleteSamplers(1, &sampler);
            glDeleteVertexArrays(1, &vertex_array);
            glDeleteProgram(program);
            glXMakeContextCurrent(display, None, None, nullptr);
        }
        // The context is destroyed before the pbuffer it was current on.
        glXDestroyContext(display, context);
        if (pbuffer) glXDestroyPbuffer(display, pbuffer);
        // XSync makes the server process these requests while X errors are still quiet.
        XSync(display, False);
    }
};

namespace {

std::string gl_error_text(GLenum code) {
    switch (code) {
        case GL_INVALID_ENUM: return "invalid enum";
        case GL_INVALID_VALUE: return "invalid value";
        case GL_INVALID_OPERATION: return "invalid operation";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "invalid framebuffer operation";
        case GL_OUT_OF_MEMORY: return "out of memory";
        case GL_STACK_UNDERFLOW: return "stack underflow";
        case GL_STACK_OVERFLOW: return "stack overflow";
        case GL_CONTEXT_LOST: return "context lost";
        // Unknown codes are written as four hex digits from the low 16 bits, for example 0x1234 as
        // "error 0x1234".
        default: return "error 0x" + [&] {
            static const char digits[] = "0123456789abcdef";
            std::string hex;
            for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(code >> shift) & 0xf];
            return hex;
        }();
    }
}

bool has_extension(const char* list, const char* name) {
    if (!list) return false;
    const std::size_t n = std::strlen(name);
    // Only whole space-separated names match: looking for "GLX_ARB_create_context" in
    // "GLX_ARB_create_context_profile GLX_ARB_create_context" skips the first hit, followed by
    // '_', and accepts the second.
    for (const char* p = list; (p = std::strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// Errors from context creation never mark the context as lost.
GlLookError context_error(std::string text) { return {"OpenGL: " + std::move(text), false}; }

// The first pending GL error of a step as "<label>: <text>"; none when there was none. The whole
// queue is drained so the next step starts clean.
std::optional<GlLookError> take_gl_error(const char* label) {
    std::optional<GlLookError> first;
    // At most 16 errors are read, so a context that keeps reporting errors can't hold the loop
    // forever.
    for (int i = 0; i < 16; ++i) {
        const GLenum code = glGetError();
        if (code == GL_NO_ERROR) break;
        if (!first) first = GlLookError{std::string(label) + ": " + gl_error_text(code), code == GL_CONTEXT_LOST};
        // A lost context anywhere in the queue marks the result, even when an earlier error
        // supplied the text.
        if (code == GL_CONTEXT_LOST) first->context_lost = true;
    }
    return first;
}

// The configurations a renderer can use, best first.
std::vector<GLXFBConfig> frame_configs(Display* display, int screen, int drawable_type, bool double_buffer) {
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, drawable_type,
                              GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                              GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, double_buffer ? True : False, None};
    int count = 0;
    // glXChooseFBConfig returns the matches sorted by its own ranking; none gives an empty vector.
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
    std::vector<GLXFBConfig> out;
    if (configs) {
        out.assign(configs, configs + count);
        XFree(configs);
    }
    return out;
}

bool glx_usable(Display* display) {
    int error_base = 0, event_base = 0, major = 0, minor = 0;
    // GLX 1.3 is needed for framebuffer configurations, pbuffers and glXMakeContextCurrent: 1.2 is
    // refused, 1.4 accepted.
    return display && glXQueryExtension(display, &error_base, &event_base) &&
           glXQueryVersion(display, &major, &minor) && (major > 1 || minor >= 3);
}

// Returns 0 with error set on failure, and deletes the failed shader itself.
GLuint compile(GLenum kind, const char* source, const char* label, std::string& error) {
    GLuint shader = glCreateShader(kind);
    if (!shader) {
        // A pending GL error separates a failed creation from a null name with no error.
        error = std::string(label) + ": " + (take_gl_error(label) ? "couldn't be created" : "no shader object");
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        std::string text = log;
        while (!text.empty() && std::strchr("\t\n\v\f\r ", text.back())) text.pop_back();
        error = std::string(label) + ": " + (text.empty() ? "didn't compile" : text);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Builds the programs and the objects that live as long as the context. The context is current.
std::optional<GlLookError> set_up_objects(GlLookRenderer::State& s) {
    std::string error;
    GLuint vs = compile(GL_VERTEX_SHADER, colour_look_vertex_glsl(), "vertex shader", error);
    if (!vs) return GlLookError{error};
    GLuint fs = compile(GL_FRAGMENT_SHADER, colour_look_pixel_glsl(), "pixel shader", error);
    if (!fs) {
        glDeleteShader(vs);
        return GlLookError{error};
    }
    s.program = glCreateProgram();
    glAttachShader(s.program, vs);
    glAttachShader(s.program, fs);
    glLinkProgram(s.program);
    // Shaders attached to a program are only flagged for deletion and live on inside it.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(s.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[1024] = {};
        glGetProgramInfoLog(s.program, sizeof log - 1, nullptr, log);
        return GlLookError{std::string("program: ") + (log[0] ? log : "didn't link")};
    }
    const GLuint block = glGetUniformBlockIndex(s.program, "Params");
    if (block == GL_INVALID_INDEX) return GlLookError{"constants: no Params block"};
    GLint block_size = 0;
    glGetActiveUniformBlockiv(s.program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &block_size);
    // The block must match the C++ struct byte for byte, because draw copies the whole struct into
    // the buffer.
    if (block_size != static_cast<GLint>(sizeof(ShaderConstants)))
        return GlLookError{"constants: the Params block is " + std::to_string(block_size) + " bytes"};
    // Binding point 0 is the one draw attaches the constants buffer to.
    glUniformBlockBinding(s.program, block, 0);
    glUseProgram(s.program);
    // The src sampler reads texture unit 0, the unit draw makes active before binding the frame
    // copy.
    glUniform1i(glGetUniformLocation(s.program, "src"), 0);
    if (auto e = take_gl_error("program")) return e;

    glGenVertexArrays(1, &s.vertex_array);
    glGenSamplers(1, &s.sampler);
    glSamplerParameteri(s.sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(s.sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(s.sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s.sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (auto e = take_gl_error("sampler")) return e;

    glGenBuffers(1, &s.constants);
    glBindBuffer(GL_UNIFORM_BUFFER, s.constants);
    // Space is reserved with no data; each draw fills it with glBufferSubData.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ShaderConstants), nullptr, GL_DYNAMIC_DRAW);
    if (auto e = take_gl_error("constants")) return e;

    glGenTextures(1, &s.texture);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    // One level only: sampling stays at level 0 and the texture is complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (auto e = take_gl_error("frame copy")) return e;
    return std::nullopt;
}

// A window of None asks for an offscreen renderer. Each early return drops state, whose destructor
// frees whatever was already made.
tl::expected<std::unique_ptr<GlLookRenderer::State>, GlLookError> create_state(Display* display,
                                                                              Window window) {
    if (!glx_usable(display)) return tl::unexpected(context_error("the X server has no GLX 1.3"));
    const int screen = DefaultScreen(display);
    auto state = std::make_unique<GlLookRenderer::State>();
    state->display = display;
    state->offscreen = window == None;

    GLXFBConfig config = nullptr;
    if (state->offscreen) {
        auto configs = frame_configs(display, screen, GLX_PBUFFER_BIT, false);
        // A single-buffered pbuffer configuration is preferred; a double-buffered one is the
        // fallback.
        if (configs.empty()) configs = frame_configs(display, screen, GLX_PBUFFER_BIT, true);
        if (configs.empty()) return tl::unexpected(context_error("no framebuffer configuration for a pbuffer"));
        config = configs.front();
    } else {
        XWindowAttributes attributes{};
        {
            // A destroyed window raises BadWindow; XSync fetches that error while it is still
            // quiet.
            QuietXErrors quiet(display);
            const Status got = XGetWindowAttributes(display, window, &attributes);
            XSync(display, False);
            if (!got) return tl::unexpected(context_error("the window is gone"));
        }
        const VisualID wanted = XVisualIDFromVisual(attributes.visual);
        // The configuration must use the window's own visual, or the context couldn't be made
        // current on the window.
        for (GLXFBConfig candidate : frame_configs(display, screen, GLX_WINDOW_BIT, true)) {
            int visual = 0;
            if (glXGetFBConfigAttrib(display, candidate, GLX_VISUAL_ID, &visual) == Success &&
                static_cast<VisualID>(visual) == wanted) {
                config = candidate;
                break;
            }
        }
        if (!config) return tl::unexpected(context_error("no framebuffer configuration for the window's visual"));
    }

    const char* glx_extensions = glXQueryExtensionsString(display, screen);
    if (!has_extension(glx_extensions, "GLX_ARB_create_context") ||
        !has_extension(glx_extensions, "GLX_ARB_create_context_profile"))
        return tl::unexpected(context_error("no way to ask for an OpenGL 3.3 core context"));
    auto create_context = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (!create_context) return tl::unexpected(context_error("no way to ask for an OpenGL 3.3 core context"));

    {
        // A version the driver can't give is reported as an X error, which would end the process.
        QuietXErrors quiet(display);
        if (has_extension(glx_extensions, "GLX_ARB_create_context_robustness")) {
            // A lost context is then reported, not silently ignored.
            const int robust[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                  GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                  GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_ROBUST_ACCESS_BIT_ARB,
                                  GLX_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB, GLX_LOSE_CONTEXT_ON_RESET_ARB,
                                  None};
            // The context is asked for with direct rendering and no shared context.
            state->context = create_context(display, config, nullptr, True, robust);
            XSync(display, False);
        }
        // Falls back to a plain core context when robustness is missing or was refused.
        if (!state->context) {
            const int plain[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                 GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
            state->context = create_context(display, config, nullptr, True, plain);
            XSync(display, False);
        }
        if (!state->context) return tl::unexpected(context_error("no OpenGL 3.3 core context"));

        if (state->offscreen) {
            // The 16 by 16 pbuffer only gives the context something to be current on; drawing goes
            // to a framebuffer object sized in draw.
            const int size[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
            state->pbuffer = glXCreatePbuffer(display, config, size);
            XSync(display, False);
            if (!state->pbuffer) return tl::unexpected(context_error("no pbuffer"));
            state->drawable = state->pbuffer;
        } else {
            state->drawable = window;
        }
        const bool current = glXMakeContextCurrent(display, state->drawable, state->drawable, state->context);
        // XSync ensures any error from making the context current is handled inside the quiet
        // scope.
        XSync(display, False);
        if (!current) return tl::unexpected(context_error("the context can't be made current"));
    }

    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The driver may give a version other than the one asked for, so it is checked again here.
    if (major < 3 || (major == 3 && minor < 3))
        return tl::unexpected(context_error("version " + std::to_string(major) + "." + std::to_string(minor) +
                                            " is below 3.3"));
    glGetError();  // a fresh context may hold none, but start clean

    // GL 4.5 has the reset query in core; older contexts need the ARB or KHR robustness extension
    // for it.
    if (major > 4 || (major == 4 && minor >= 5)) {
        state->reset_status = glGetGraphicsResetStatus;
    } else {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            // Core profiles list extensions one by one through glGetStringi, not as one string.
            const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            if (name && (std::strcmp(name, "GL_ARB_robustness") == 0 || std::strcmp(name, "GL_KHR_robustness") == 0)) {
                state->reset_status = reinterpret_cast<PFNGLGETGRAPHICSRESETSTATUSPROC>(
                    glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glGetGraphicsResetStatusARB")));
                break;
            }
        }
    }

    if (!state->offscreen) {
        // Frames are shown as they come, never held for the display's refresh.
        if (has_extension(glx_extensions, "GLX_EXT_swap_control")) {
            auto swap_interval = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
            // An interval of 0 turns off waiting for vertical blank.
            if (swap_interval) swap_interval(display, state->drawable, 0);
        } else if (has_extension(glx_extensions, "GLX_MESA_swap_control")) {
            auto swap_interval = reinterpret_cast<PFNGLXSWAPINTERVALMESAPROC>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
            if (swap_interval) swap_interval(0);
        }
    }

    if (auto e = set_up_objects(*state)) return tl::unexpected(*e);
    return state;
}

}  // namespace

// Returns the X visual of the first double-buffered window configuration, so a window made with it
// can later be matched by create_for_window.
std::optional<GlWindowVisual> GlLookRenderer::window_visual(Display* display, int screen) {
    if (!glx_usable(display)) return std::nullopt;
    for (GLXFBConfig config : frame_configs(display, screen, GLX_WINDOW_BIT, true)) {
        XVisualInfo* info = glXGetVisualFromFBConfig(display, config);
        if (!info) continue;
        GlWindowVisual out{info->visual, info->depth, info->visualid};
        XFree(info);
        return out;
    }
    return std::nullopt;
}

tl::expected<std::unique_ptr<GlLookRenderer>, GlLookError> GlLookRenderer::create_for_window(Display* display,
                                                                                             Window window) {
    if (window == None) return tl::unexpected(context_error("no window"));
    auto state = create_state(display, window);
    if (!state) return tl::unexpected(state.error());
    return std::unique_ptr<GlLookRenderer>(new GlLookRenderer(std::move(*state)));
}

tl::expected<std::unique_ptr<GlLookRenderer>, GlLookError> GlLookRenderer::create_offscreen(Display* display) {
    auto state = create_state(display, None);
    if (!state) return tl::unexpected(state.error());
    return std::unique_ptr<GlLookRenderer>(new GlLookRenderer(std::move(*state)));
}

// The context is still current from create_state, so glGetString can describe the driver here.
GlLookRenderer::GlLookRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {
    const auto text = [](GLenum name) {
        const auto* s = reinterpret_cast<const char*>(glGetString(name));
        return std::string(s ? s : "?");
    };
    description_ = text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION);
}

GlLookRenderer::~GlLookRenderer() = default;

// Tells whether the context became current on this thread; X errors on the way count as failure
// instead of ending the process.
bool GlLookRenderer::make_current() {
    QuietXErrors quiet(state_->display);
    const bool ok = glXMakeContextCurrent(state_->display, state_->drawable, state_->drawable, state_->context);
    XSync(state_->display, False);
    return ok;
}

// Leaves no context current on this thread, which another thread needs before it can make this one
// current.
void GlLookRenderer::release_current() {
    glXMakeContextCurrent(state_->display, None, None, nullptr);
}

namespace {

// A reset reported by the driver, or GL's own context-lost error, ends the pipeline.
std::optional<GlLookError> check_lost(const GlLookRenderer::State& s) {
    // Any status other than GL_NO_ERROR means a reset happened, whoever caused it.
    if (s.reset_status && s.reset_status() != GL_NO_ERROR) return GlLookError{"OpenGL: the context was lost", true};
    return std::nullopt;
}

}  // namespace

tl::expected<void, GlLookError> GlLookRenderer::draw(const CapturedFrame& frame,
                                                     const ShaderConstants& constants,
                                                     std::uint32_t width, std::uint32_t height) {
    State& s = *state_;
    // GL calls go to the thread's current context, so drawing with another one current would touch
    // the wrong objects.
    if (glXGetCurrentContext() != s.context) return tl::unexpected(GlLookError{"OpenGL: the context isn't current"});
    if (auto lost = check_lost(s)) return tl::unexpected(*lost);
    // Rows must hold whole 4-byte pixels: width 100 with stride 416 passes, as a row of 104
    // pixels, while stride 398 is refused.
    if (!frame.pixels || frame.width == 0 || frame.height == 0 || frame.stride % 4 != 0 ||
        frame.stride < std::size_t{frame.width} * 4)
        return tl::unexpected(GlLookError{"frame copy: the frame has no usable pixels"});
    if (width == 0 || height == 0) return tl::unexpected(GlLookError{"render target: no area"});

    // The frame copy: re-created on a size change, otherwise overwritten in place.
    const GLenum format = frame.order == PixelOrder::Bgra ? GL_BGRA : GL_RGBA;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // ROW_LENGTH in pixels lets GL skip the padding at the end of each row; it is reset after the
    // upload so later transfers read tight rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(frame.stride / 4));
    if (frame.width != s.texture_width || frame.height != s.texture_height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(frame.width), static_cast<GLsizei>(frame.height),
                     0, format, GL_UNSIGNED_BYTE, frame.pixels);
        if (auto e = take_gl_error("frame copy")) {
            // Zeroing the size forces a fresh allocation on the next draw after a failed one.
            s.texture_width = s.texture_height = 0;
            return tl::unexpected(*e);
        }
        s.texture_width = frame.width;
        s.texture_height = frame.height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(frame.width), static_cast<GLsizei>(frame.height),
                        format, GL_UNSIGNED_BYTE, frame.pixels);
        if (auto e = take_gl_error("frame copy")) return tl::unexpected(*e);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    if (s.offscreen) {
        // The target is rebuilt when missing or when the requested size changed.
        if (!s.framebuffer || width != s.target_width || height != s.target_height) {
            if (!s.framebuffer) glGenFramebuffers(1, &s.framebuffer);
            if (!s.renderbuffer) glGenRenderbuffers(1, &s.renderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, s.renderbuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
            glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s.renderbuffer);
            if (auto e = take_gl_error("render target")) {
                s.target_width = s.target_height = 0;
                return tl::unexpected(*e);
            }
            // A framebuffer can be complete only with storage that the driver accepted, so an
            // incomplete one is reported and rebuilt next time.
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                s.target_width = s.target_height = 0;
                return tl::unexpected(GlLookError{"render target: incomplete framebuffer"});
            }
            s.target_width = width;
            s.target_height = height;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    } else {
        // The window draws into its back buffer, which present then swaps to the front.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDrawBuffer(GL_BACK);
    }

    glBindBuffer(GL_UNIFORM_BUFFER, s.constants);
    // The whole struct is copied each draw, matching the size checked in set_up_objects.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof constants, &constants);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, s.constants);
    if (auto e = take_gl_error("constants")) return tl::unexpected(*e);

    // The viewport covers the requested area, which for a window is the caller's size, not the
    // window's.
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glUseProgram(s.program);
    glBindVertexArray(s.vertex_array);
    glBindSampler(0, s.sampler);
    // Three vertices make a single triangle from the empty vertex array.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (auto e = take_gl_error("drawing")) return tl::unexpected(*e);
    // A reset during the draw is caught here, before the area is recorded as drawn.
    if (auto lost = check_lost(s)) return tl::unexpected(*lost);
    s.drawn_width = width;
    s.drawn_height = height;
    return {};
}

tl::expected<void, GlLookError> GlLookRenderer::present() {
    State& s = *state_;
    // Offscreen, glFlush only sends the queued commands; it doesn't wait for them.
    if (s.offscreen)
        glFlush();
    else
        glXSwapBuffers(s.display, s.drawable);
    if (auto e = take_gl_error("presenting")) return tl::unexpected(*e);
    if (auto lost = check_lost(s)) return tl::unexpected(*lost);
    return {};
}

tl::expected<void, GlLookError> GlLookRenderer::render(const CapturedFrame& frame,
                                                       const ShaderConstants& constants,
                                                       std::uint32_t width, std::uint32_t height) {
    // Nothing is presented when drawing failed.
    if (auto drawn = draw(frame, constants, width, height); !drawn) return drawn;
    return present();
}

// For a window, call it after draw and before present: GLX leaves the back buffer's contents
// undefined after a swap.
tl::expected<util::RgbaImage, GlLookError> GlLookRenderer::read_back() {
    State& s = *state_;
    if (s.drawn_width == 0 || s.drawn_height == 0) return tl::unexpected(GlLookError{"reading back: nothing drawn"});
    util::RgbaImage image(s.drawn_width, s.drawn_height);
    if (s.offscreen) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s.framebuffer);
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Rows of width times 4 bytes are always multiples of 4, so with these settings GL packs them
    // with no padding.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    std::vector<std::uint8_t> rows(image.pixels.size());
    glReadPixels(0, 0, static_cast<GLsizei>(s.drawn_width), static_cast<GLsizei>(s.drawn_height), GL_RGBA,
                 GL_UNSIGNED_BYTE, rows.data());
    if (auto e = take_gl_error("reading back")) return tl::unexpected(*e);
    // GL's rows run bottom to top.
    const std::size_t row = std::size_t{s.drawn_width} * 4;
    for (std::uint32_t y = 0; y < s.drawn_height; ++y)
        std::memcpy(image.at(0, y), rows.data() + (s.drawn_height - 1 - y) * row, row);
    return image;
}

}  // namespace corvyn::platform
