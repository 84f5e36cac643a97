/* The watch's rebuilds, for the launcher's preloaded library: the viewer's
 * own shader and image code, run again inside the running viewer between two
 * frames, with its context current, so that a save prints what a fresh start
 * on the same files prints; and what the library tells of the scene from GL's
 * state.
 *
 * The viewer keeps its program and texture names to itself and calls GL
 * through its own loader, so the library finds both through GL's state: the
 * texture is the one bound on unit 0, where the viewer binds it every frame,
 * and is filled again in place when the new image loads; the program is the
 * one program object the context holds at the first frame (the current one,
 * unless it failed to link, when none is current). The program cannot be
 * replaced, as the viewer makes its own current every frame: a Shader builds
 * a new one from the files, which waits for the scene check's verdict, and
 * only one that linked is linked again into the viewer's, from its shader
 * objects, so that a failed save leaves the last good program drawing. The
 * Shader's program name, which it keeps private, is the one its
 * glCreateProgram returns, seen through this library's own loader.
 */
#define STB_IMAGE_IMPLEMENTATION
#include "image.h"
#include "launch_probe.h"
#include "shader.h"

namespace {

// Program names tried for the viewer's at the first frame, when it holds the
// context's only program.
const GLuint mostNames = 4096;

GLuint program;
GLuint lastMade;
GLuint waiting; // built and linked, awaiting the check
bool waitingProbed; // and holding the probe
bool probing; // --probe: what is built holds it where it can
PFNGLCREATEPROGRAMPROC createProgram;

GLuint recordingCreateProgram()
{
    lastMade = createProgram();
    return lastMade;
}

// The loader, once, with the viewer's context current.
bool loaded()
{
    static int done;
    return done || (done = gladLoaderLoadGL());
}

GLint largestTexture()
{
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    return largest;
}

} // namespace

// What the viewer's frame shows wrong, from GL's state as its draws leave
// it: no program current (its use() of a program that did not link is
// refused), or a texture on unit 0 with no image.
extern "C" int scene_faults(void)
{
    if (!loaded())
        return 0;
    GLint current = 0, width = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    return (current ? 0 : 1) | (width ? 0 : 2);
}

// At the first frame: the loader, and the viewer's program; once, however
// often asked, as the watch and the probe both ask.
extern "C" int rebuild_begin(void)
{
    if (program)
        return 1;
    if (!loaded())
        return 0;
    createProgram = glad_glCreateProgram;
    glad_glCreateProgram = recordingCreateProgram;
    program = 1;
    while (program < mostNames && !glIsProgram(program))
        program++;
    return 1;
}

// A program built and waiting, given up.
extern "C" void rebuild_drop(void)
{
    if (waiting)
        glDeleteProgram(waiting);
    waiting = 0;
}

// Both stages from the files, with the messages of a fresh start; one that
// linked waits for rebuild_apply. Whether it linked.
extern "C" int rebuild_shaders(void)
{
    rebuild_drop();
    Shader fresh("Shaders/OG_V.glsl", "Shaders/OG_F.glsl");
    GLint linked = 0;
    glGetProgramiv(lastMade, GL_LINK_STATUS, &linked);
    GLuint made = lastMade;
    GLuint probed = linked && probing ? probe_program(made) : 0;
    if (linked)
        waiting = probed ? probed : made;
    waitingProbed = probed != 0;
    if (!linked || probed)
        glDeleteProgram(made);
    return linked != 0;
}

// The waiting program's stages linked into the viewer's program in place of
// its own.
extern "C" void rebuild_apply(void)
{
    GLuint shaders[2];
    GLsizei count = 0;
    glGetAttachedShaders(program, 2, &count, shaders);
    for (GLsizei i = 0; i < count; i++)
        glDetachShader(program, shaders[i]);
    glGetAttachedShaders(waiting, 2, &count, shaders);
    for (GLsizei i = 0; i < count; i++)
        glAttachShader(program, shaders[i]);
    glLinkProgram(program);
    probe_shown(waitingProbed);
    // The shader objects live on, attached to the viewer's program alone.
    rebuild_drop();
}

// At the first frame, with --probe: the viewer's program, as it linked,
// linked again with the probe. Whether it holds it: a program that did not
// link has nothing to probe, which the check has said.
extern "C" int rebuild_probe(void)
{
    GLint linked = 0;
    probing = true;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    waiting = linked ? probe_program(program) : 0;
    waitingProbed = waiting != 0;
    if (waiting)
        rebuild_apply();
    return waitingProbed;
}

// The image from the file into the viewer's texture, as a fresh start
// uploads it, the old levels and a grey image's swizzle gone first; one that
// does not load leaves the texture as it was. Whether it loaded.
extern "C" int rebuild_image(void)
{
    static const GLint identity[] = { GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA };
    Image image = loadImage("test.png", largestTexture);
    bool read = image.pixels != nullptr;
    if (read) {
        GLint largest = largestTexture();
        for (GLint level = 0; largest >> level; level++)
            glTexImage2D(
                GL_TEXTURE_2D, level, GL_RGBA, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, identity);
        uploadImage(image);
    } else {
        std::cout << failureLine(image) << std::endl;
    }
    stbi_image_free(image.pixels);
    return read;
}
