/* The watch's message over the viewer's frame, for the launcher's preloaded
 * library: a dark panel across the top of the window, the text in light
 * DejaVu Sans Mono, wrapped to the window's width, the lines past the
 * twelfth counted in the last.
 *
 * The panel is painted once for each message, on the CPU, with stb_truetype,
 * into a texture of the library's own, and copied onto the back buffer
 * before each swap by a blit between named framebuffers. So the overlay
 * binds nothing and enables nothing: the viewer's program, vertex array,
 * textures, blending, depth test and viewport stay as it left them, even a
 * program whose last link failed while its earlier executable is in use,
 * which no glUseProgram could make current again. The price is a panel that
 * hides the frame behind it rather than shading it.
 */
#include "launch_overlay.h"

#include <glad/gl.h>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// fonts-dejavu-core's; VIEWER_LAUNCH_FONT names another.
const char* const fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// In pixels: at 20, a line of the 1280-pixel window holds 118 characters.
const float fontPixels = 20.0f;
const int lineHeight = 24;
const int margin = 16; // window edge to panel
const int padding = 12; // panel edge to text
// The last line shown says how many more there are; twelve leave more than
// half of the 720-pixel frame in view.
const int mostLines = 12;
const unsigned char panelColour[3] = { 24, 24, 32 };
const unsigned char textColour[3] = { 240, 240, 232 };

std::string message;
bool changed;
enum { untried, usable, unusable } state;
std::vector<unsigned char> fontData;
stbtt_fontinfo font;
float scale, ascent;

GLuint texture, framebuffer;
GLint made[4]; // the viewport the texture was made for
GLint panelWidth, panelHeight; // of the panel painted last

// The watch's verdicts, on standard error already, stay there alone; the
// reason once.
void give_up(const std::string& why)
{
    state = unusable;
    std::fprintf(
        stderr, "viewer: messages go to standard error, not the window: %s\n", why.c_str());
}

// The font read whole, as stb_truetype reads it in place.
void loadFont()
{
    const char* name = std::getenv("VIEWER_LAUNCH_FONT");
    name = name ? name : fontFile;
    std::FILE* in = std::fopen(name, "rbe");
    unsigned char block[65536];
    size_t length = 0;
    while (in && (length = std::fread(block, 1, sizeof block, in)) > 0)
        fontData.insert(fontData.end(), block, block + length);
    if (!in || std::ferror(in)) {
        give_up(std::string(name) + ": " + std::strerror(errno));
        if (in)
            std::fclose(in);
        return;
    }
    std::fclose(in);
    int offset = fontData.empty() ? -1 : stbtt_GetFontOffsetForIndex(fontData.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font, fontData.data(), offset)) {
        give_up(std::string(name) + ": not a TrueType font");
        return;
    }
    int rise, fall, gap;
    stbtt_GetFontVMetrics(&font, &rise, &fall, &gap);
    scale = stbtt_ScaleForPixelHeight(&font, fontPixels);
    ascent = static_cast<float>(rise) * scale;
    state = usable;
}

// UTF-8 decoded; a byte that starts no whole character stands for U+FFFD.
std::u32string decode(const std::string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
        char32_t code = lead & (0x7f >> more);
        size_t end = i + 1;
        while (end < text.size() && end <= i + more && (text[end] & 0xc0) == 0x80)
            code = code << 6 | (text[end++] & 0x3f);
        bool whole = lead < 0x80 || (lead >= 0xc0 && lead < 0xf8 && end == i + 1 + more);
        out += whole ? code : U'\ufffd';
        i = whole ? end : i + 1;
    }
    return out;
}

float advance(char32_t code)
{
    int width, bearing;
    stbtt_GetCodepointHMetrics(&font, static_cast<int>(code), &width, &bearing);
    return static_cast<float>(width) * scale;
}

// The text in lines of `width` pixels at most, each broken after its last
// blank that fits, or within a word longer than a line.
std::vector<std::u32string> wrap(const std::u32string& text, float width)
{
    std::vector<std::u32string> lines(1);
    float used = 0;
    size_t blank = 0; // just after the current line's last blank, or 0
    for (char32_t code : text) {
        code = code == '\t' ? ' ' : code;
        if (code == '\n' || (used + advance(code) > width && !lines.back().empty())) {
            std::u32string rest;
            if (code != '\n' && code != ' ' && blank) {
                rest = lines.back().substr(blank);
                lines.back().resize(blank - 1);
            }
            lines.push_back(rest);
            used = 0;
            for (char32_t kept : rest)
                used += advance(kept);
            blank = 0;
            if (code == '\n' || code == ' ')
                continue;
        }
        lines.back() += code;
        used += advance(code);
        blank = code == ' ' ? lines.back().size() : blank;
    }
    while (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    if (lines.size() > static_cast<size_t>(mostLines)) {
        size_t hidden = lines.size() - mostLines + 1;
        lines.resize(mostLines - 1);
        lines.push_back(decode(
            "\u2026 and " + std::to_string(hidden) + " more line" + (hidden > 1 ? "s" : "")));
    }
    return lines;
}

// One glyph's coverage mixed into the RGBA panel, its pen at x on the baseline.
void paintGlyph(std::vector<unsigned char>& panel, char32_t code, float x, int baseline)
{
    float shift = x - std::floor(x);
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBoxSubpixel(
        &font, static_cast<int>(code), scale, scale, shift, 0, &x0, &y0, &x1, &y1);
    int width = x1 - x0, height = y1 - y0;
    if (width <= 0 || height <= 0)
        return;
    std::vector<unsigned char> cover(static_cast<size_t>(width) * height);
    stbtt_MakeCodepointBitmapSubpixel(
        &font, cover.data(), width, height, width, scale, scale, shift, 0, static_cast<int>(code));
    int left = static_cast<int>(std::floor(x)) + x0, top = baseline + y0;
    for (int row = 0; row < height; row++)
        for (int column = 0; column < width; column++) {
            int px = left + column, py = top + row;
            if (px < 0 || py < 0 || px >= panelWidth || py >= panelHeight)
                continue;
            unsigned char* to = &panel[(static_cast<size_t>(py) * panelWidth + px) * 4];
            int c = cover[static_cast<size_t>(row) * width + column];
            for (int i = 0; i < 3; i++)
                to[i] = static_cast<unsigned char>(
                    panelColour[i] + (textColour[i] - panelColour[i]) * c / 255);
        }
}

// The texture and its framebuffer, as large as the viewport; false, said
// once, if GL has none to give.
bool makeTexture(const GLint* viewport)
{
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, viewport[2], viewport[3]);
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
    if (glCheckNamedFramebufferStatus(framebuffer, GL_READ_FRAMEBUFFER)
        != GL_FRAMEBUFFER_COMPLETE) {
        give_up("OpenGL cannot read the panel from a texture");
        return false;
    }
    std::memcpy(made, viewport, sizeof made);
    changed = true;
    return true;
}

// The message painted, top row first, into the texture's bottom rows.
void paint(const GLint* viewport)
{
    std::vector<std::u32string> lines
        = wrap(decode(message), static_cast<float>(viewport[2] - 2 * (margin + padding)));
    panelWidth = viewport[2] - 2 * margin;
    panelHeight
        = std::min(static_cast<GLint>(lines.size()) * lineHeight + 2 * padding, viewport[3]);
    std::vector<unsigned char> panel(static_cast<size_t>(panelWidth) * panelHeight * 4, 255);
    for (size_t i = 0; i < panel.size(); i += 4)
        std::memcpy(&panel[i], panelColour, 3);
    int baseline = padding + (lineHeight - static_cast<int>(fontPixels)) / 2
        + static_cast<int>(std::lround(ascent));
    for (const std::u32string& line : lines) {
        float x = padding;
        for (char32_t code : line) {
            paintGlyph(panel, code, x, baseline);
            x += advance(code);
        }
        baseline += lineHeight;
    }
    // Rows of 4-byte pixels, an even number of them, which every unpack
    // alignment reads as they are; the viewer sets no other pixel store
    // state and binds no unpack buffer.
    glTextureSubImage2D(
        texture, 0, 0, 0, panelWidth, panelHeight, GL_RGBA, GL_UNSIGNED_BYTE, panel.data());
    changed = false;
}

} // namespace

extern "C" void overlay_set(const char* text)
{
    message = text ? text : "";
    changed = true;
    if (state == untried && !message.empty())
        loadFont();
}

extern "C" void overlay_draw(void)
{
    if (message.empty() || state != usable)
        return;
    // Loaded once, by the watch's rebuilds or here: loading again would
    // undo what they hook.
    if (!GLAD_GL_VERSION_1_0)
        gladLoaderLoadGL();
    if (!GLAD_GL_VERSION_4_5) {
        give_up("no OpenGL 4.5 entry points");
        return;
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    if ((!texture || std::memcmp(viewport, made, sizeof made) != 0) && !makeTexture(viewport))
        return;
    if (changed)
        paint(viewport);
    // Flipped, the texture's bottom row to the panel's top.
    GLint left = viewport[0] + margin, top = viewport[1] + viewport[3] - margin;
    glBlitNamedFramebuffer(framebuffer, 0, 0, 0, panelWidth, panelHeight, left, top,
        left + panelWidth, top - panelHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}
