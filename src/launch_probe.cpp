/* The probe, for the launcher's preloaded library: --probe EXPR shows the
 * expression's value as the fragment stage's colour, and --pixel, a click
 * under --watch, and --shot's summary give its exact numbers.
 *
 * How the value travels, exactly: from the first frame after the probe is
 * applied, the viewer draws into a framebuffer of the library's own, bound
 * after each swap (the viewer binds none). Its targets: 0, the probe's
 * colour, copied onto the window's back buffer before the swap; 1, the
 * value's 32-bit words as the shader computed them (RGBA32UI, a float's
 * by floatBitsToUint); 2, the value's kind; and a depth buffer, which the
 * viewer clears to 1 each frame, so a pixel no cube covers keeps 1. The
 * words are read back as they are: no conversion, no rounding, no clamp.
 */
#include "launch_probe.h"

#include "launch_overlay.h"
#include "probe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern "C" int rebuild_begin(void);
extern "C" int rebuild_probe(void);

namespace {

const int width = 1280, height = 720;
const char* const files[2] = { "Shaders/OG_V.glsl", "Shaders/OG_F.glsl" };
enum { GLFW_MOUSE_BUTTON_LEFT = 0, GLFW_PRESS = 1 };

// Set by the library's constructor, which may run before this file's own
// objects are made: so made when first asked for.
Probe& probe()
{
    static Probe made;
    return made;
}
std::vector<std::pair<int, int>>& pixels() // from the frame's top left
{
    static std::vector<std::pair<int, int>> made;
    return made;
}
std::string note;
bool started, shown, bound, clicked;
GLuint framebuffer, textures[4];

// A rectangle of the target as read: rows from the bottom, as GL counts.
struct Block {
    int x = 0, y = 0, columns = 0, rows = 0;
    std::vector<GLuint> words, kinds;
    std::vector<float> depth;
};
Block frame;

void bad(const std::string& why)
{
    std::fprintf(stderr, "viewer: %s\n", why.c_str());
    std::exit(2);
}

// A float, shortest, as GLSL reads it back to the same bits; NaN and the
// infinities, which GLSL cannot write, by their bits.
std::string floatText(GLuint word)
{
    float value;
    std::memcpy(&value, &word, sizeof value);
    char text[48];
    if (!std::isfinite(value)) {
        std::snprintf(text, sizeof text, "uintBitsToFloat(0x%08xu)", word);
        return text;
    }
    if (value == 0 && std::signbit(value))
        return "-0.0";
    for (int digits = 1; digits <= 9; digits++) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    return text;
}

std::string componentText(int base, GLuint word)
{
    if (base == 0)
        return floatText(word);
    if (base == 1)
        return std::to_string(static_cast<std::int32_t>(word));
    if (base == 2)
        return std::to_string(word) + "u";
    return word ? "true" : "false";
}

// A value in GLSL's words, from its words and kind; a NaN or an infinity
// named after it, as a comment.
std::string valueText(const GLuint* words, GLuint kind)
{
    int base = static_cast<int>(kind - 1) / 4, components = static_cast<int>(kind - 1) % 4 + 1;
    std::string text, special;
    for (int i = 0; i < components; i++) {
        text += (i ? ", " : "") + componentText(base, words[i]);
        bool odd = base == 0 && (words[i] & 0x7f800000u) == 0x7f800000u;
        if (odd && special.empty())
            special = words[i] & 0x7fffffu ? " // NaN" : " // infinite";
    }
    return (components == 1 ? text : probeType(base, components) + "(" + text + ")") + special;
}

// A pixel's line: its value, or why it has none.
std::string pixelLine(const Block& block, std::size_t at, int x, int y)
{
    std::string head = probe().typed + " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    GLuint kind = block.kinds[at];
    if (!(block.depth[at] < 1))
        return head + ": no cube covers it";
    if (kind == 0 || kind > 16)
        return head
            + (probe().line ? ": line " + std::to_string(probe().line) + " is not reached there"
                            : ": main returns before its end there");
    return head + " = " + valueText(&block.words[at * 4], kind);
}

// The target: the probe's colour, its words, its kind, and depth.
bool makeTarget()
{
    const GLenum formats[] = { GL_RGBA8, GL_RGBA32UI, GL_R32UI, GL_DEPTH_COMPONENT24 };
    const GLenum attachments[]
        = { GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_DEPTH_ATTACHMENT };
    glCreateTextures(GL_TEXTURE_2D, 4, textures);
    glCreateFramebuffers(1, &framebuffer);
    for (int i = 0; i < 4; i++) {
        glTextureStorage2D(textures[i], 1, formats[i], width, height);
        glNamedFramebufferTexture(framebuffer, attachments[i], textures[i], 0);
    }
    glNamedFramebufferDrawBuffers(framebuffer, 3, attachments);
    glNamedFramebufferReadBuffer(framebuffer, GL_COLOR_ATTACHMENT0);
    return glCheckNamedFramebufferStatus(framebuffer, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void read(Block& block, int x, int y, int columns, int rows)
{
    std::size_t count = static_cast<std::size_t>(columns) * rows;
    block = { x, y, columns, rows, std::vector<GLuint>(count * 4), std::vector<GLuint>(count),
        std::vector<float>(count) };
    auto bytes = [&](std::size_t size) { return static_cast<GLsizei>(count * size); };
    glGetTextureSubImage(textures[1], 0, x, y, 0, columns, rows, 1, GL_RGBA_INTEGER,
        GL_UNSIGNED_INT, bytes(16), block.words.data());
    glGetTextureSubImage(textures[2], 0, x, y, 0, columns, rows, 1, GL_RED_INTEGER, GL_UNSIGNED_INT,
        bytes(4), block.kinds.data());
    glGetTextureSubImage(textures[3], 0, x, y, 0, columns, rows, 1, GL_DEPTH_COMPONENT, GL_FLOAT,
        bytes(4), block.depth.data());
}

// A file's text, whole; "" if it cannot be read, which its build then says.
Source readSource(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return tokenise(text.str());
}

template <typename Function> Function glfw(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

void pressed(GLFWwindow*, int button, int action, int)
{
    clicked = clicked || (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS);
}

// Under the watch: the value under the pointer beside it, and a click's
// pixel line on standard output.
void pointer(GLFWwindow* window)
{
    double x = -1, y = -1;
    int columns = 0, rows = 0;
    glfw<void (*)(GLFWwindow*, double*, double*)>("glfwGetCursorPos")(window, &x, &y);
    glfw<void (*)(GLFWwindow*, int*, int*)>("glfwGetWindowSize")(window, &columns, &rows);
    int column = static_cast<int>(std::floor(x)), row = rows - 1 - static_cast<int>(std::floor(y));
    bool inside = x >= 0 && y >= 0 && column < std::min(columns, width) && row >= 0 && row < height;
    if (!inside || !shown) {
        overlay_label(nullptr, 0, 0);
        clicked = false;
        return;
    }
    Block under;
    read(under, column, row, 1, 1);
    std::string line = pixelLine(under, 0, column, height - 1 - row);
    overlay_label(line.c_str(), column, static_cast<int>(std::floor(y)));
    if (clicked)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    clicked = false;
}

// Least, greatest and sum of a component, by value.
struct Spread {
    double least = INFINITY, greatest = -INFINITY, sum = 0;
    GLuint leastWord = 0, greatestWord = 0;
    std::size_t count = 0;
};

double numeric(int base, GLuint word)
{
    float value;
    std::memcpy(&value, &word, sizeof value);
    return base == 0 ? value : base == 1 ? static_cast<std::int32_t>(word) : word;
}

std::string summaryText(GLuint kind, std::size_t covered, const std::vector<Spread>& spreads,
    const std::size_t (&odd)[4])
{
    int components = static_cast<int>(kind - 1) % 4 + 1;
    GLuint least[4] = {}, greatest[4] = {};
    std::string mean;
    char number[32];
    for (int i = 0; i < components; i++) {
        least[i] = spreads[i].leastWord;
        greatest[i] = spreads[i].greatestWord;
        std::snprintf(number, sizeof number, "%.6g",
            spreads[i].count ? spreads[i].sum / static_cast<double>(spreads[i].count) : 0.0);
        mean += (i ? ", " : "") + std::string(number);
    }
    char range[64];
    std::snprintf(range, sizeof range, "%g..%g", probe().low, probe().high);
    std::snprintf(
        number, sizeof number, "%.1f", 100.0 * static_cast<double>(covered) / (width * height));
    std::string text = probe().typed + ": " + std::to_string(covered) + " pixels covered (" + number
        + "% of the frame): ";
    if (std::any_of(spreads.begin(), spreads.end(), [](const Spread& s) { return s.count; }))
        text += "least " + valueText(least, kind) + ", greatest " + valueText(greatest, kind)
            + ", mean " + (components == 1 ? mean : probeType(0, components) + "(" + mean + ")");
    else
        text += "no finite value";
    text += "; " + std::to_string(odd[0]) + " NaN, " + std::to_string(odd[1]) + " infinite, "
        + std::to_string(odd[2]) + " outside " + range;
    if (odd[3])
        text += "; " + std::to_string(odd[3])
            + (probe().line ? " where line " + std::to_string(probe().line) + " is not reached"
                            : " where main returns before its end");
    return text;
}

// The whole frame in a line: the pixels covered, each component's least,
// greatest and mean, and the pixels NaN, infinite or outside the range.
std::string summary(const Block& block)
{
    std::vector<Spread> spreads(4);
    std::size_t covered = 0, odd[4] = {}; // NaN, infinite, outside, not reached
    GLuint kind = 0;
    for (std::size_t at = 0; at < block.kinds.size(); at++) {
        if (!(block.depth[at] < 1))
            continue;
        covered++;
        GLuint here = block.kinds[at];
        if (here == 0 || here > 16 || (kind && here != kind)) {
            odd[3]++;
            continue;
        }
        kind = here;
        int base = static_cast<int>(kind - 1) / 4, components = static_cast<int>(kind - 1) % 4 + 1;
        bool nan = false, infinite = false, outside = false;
        for (int i = 0; i < components; i++) {
            GLuint word = block.words[at * 4 + i];
            double value = numeric(base, word);
            nan = nan || std::isnan(value);
            infinite = infinite || std::isinf(value);
            if (!std::isfinite(value))
                continue;
            outside = outside || value < probe().low || value > probe().high;
            Spread& spread = spreads[i];
            if (value < spread.least || spread.count == 0) {
                spread.least = value;
                spread.leastWord = word;
            }
            if (value > spread.greatest || spread.count == 0) {
                spread.greatest = value;
                spread.greatestWord = word;
            }
            spread.sum += value;
            spread.count++;
        }
        odd[0] += nan;
        odd[1] += infinite;
        odd[2] += outside;
    }
    if (!covered)
        return probe().typed + ": no cube covers any pixel of the frame";
    if (!kind)
        return probe().typed + ": " + std::to_string(covered) + " pixels covered, "
            + (probe().line
                    ? "and line " + std::to_string(probe().line) + " reached on none of them"
                    : "and main returns before its end on all of them");
    return summaryText(kind, covered, spreads, odd);
}

} // namespace

extern "C" int probe_settings(void)
{
    const char* typed = std::getenv("VIEWER_LAUNCH_PROBE");
    if (!typed)
        return 0;
    std::string why = parseProbe(typed, probe());
    const char* range = std::getenv("VIEWER_LAUNCH_RANGE");
    if (why.empty() && range)
        why = parseRange(range, probe());
    std::istringstream named(
        std::getenv("VIEWER_LAUNCH_PIXELS") ? std::getenv("VIEWER_LAUNCH_PIXELS") : "");
    std::string pixel;
    while (why.empty() && named >> pixel) {
        int x = 0, y = 0;
        why = parsePixel(pixel, x, y);
        pixels().push_back({ x, y });
    }
    if (!why.empty())
        bad(why);
    return 1;
}

extern "C" int probe_pixels(void)
{
    return static_cast<int>(pixels().size());
}

extern "C" const char* probe_note(void)
{
    return note.c_str();
}

extern "C" void probe_shown(int now)
{
    shown = now != 0;
}

extern "C" unsigned probe_program(unsigned plain)
{
    std::vector<char> here(4096);
    std::string directory = getcwd(here.data(), here.size()) ? here.data() : ".";
    const Source sources[2] = { readSource(files[0]), readSource(files[1]) };
    const std::string names[2] = { directory + "/" + files[0], directory + "/" + files[1] };
    GLuint made = probeProgram(sources, names, probe(), plain, note);
    if (!made)
        note = "viewer: " + note + "; the scene shows without it";
    return made;
}

extern "C" int probe_next(GLFWwindow* window)
{
    int status = 0;
    if (!started) {
        started = true;
        if (!rebuild_begin() || !makeTarget()) {
            framebuffer = 0;
            std::fprintf(stderr, "viewer: --probe: OpenGL gives the probe no target to draw to\n");
            return -1;
        }
        using Callback = void (*)(GLFWwindow*, int, int, int);
        glfw<Callback (*)(GLFWwindow*, Callback)>("glfwSetMouseButtonCallback")(window, pressed);
        status = rebuild_probe() ? 0 : -1;
        if (status && !note.empty())
            std::fprintf(stderr, "%s\n", note.c_str());
    }
    if (framebuffer)
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    bound = framebuffer != 0;
    return status;
}

extern "C" int probe_frame(GLFWwindow* window, int whole)
{
    if (!bound)
        return 0;
    bound = false;
    if (whole)
        read(frame, 0, 0, width, height);
    else
        pointer(window);
    glBlitNamedFramebuffer(
        framebuffer, 0, 0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return shown;
}

extern "C" void probe_report(int whole)
{
    for (const auto& [x, y] : pixels())
        std::printf("%s\n",
            pixelLine(frame, static_cast<std::size_t>(height - 1 - y) * width + x, x, y).c_str());
    if (whole)
        std::printf("%s\n", summary(frame).c_str());
    std::fflush(stdout);
}
