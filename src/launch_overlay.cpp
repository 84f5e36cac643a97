/* The watch's message over the viewer's frame, for the launcher's preloaded
 * library: a dark panel across the top of the window, the text in light
 * DejaVu Sans Mono, wrapped to the window's width, the lines past the
 * twelfth counted in the last. And a label of one line beside the pointer,
 * in a box of the same look as wide as its text, turned to the pointer's
 * left or above it near the window's right or bottom edge.
 *
 * The panel is painted once for each message, the label once for each new
 * text, on the CPU, with stb_truetype, each into a texture of its own, and
 * copied onto the back buffer before each swap by a blit between named framebuffers. So the overlay
 * binds nothing and enables nothing: the viewer's program, vertex array,
 * textures, blending, depth test and viewport stay as it left them, even a
 * program whose last link failed while its earlier executable is in use,
 * which no glUseProgram could make current again. The price is a panel that
 * hides the frame behind it rather than shading it. A label moved costs a
 * blit to another place, no repaint.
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
// Pointer to label, on each axis: clear of the arrow, which points up and left.
const int away = 16;
// The last line shown says how many more there are; twelve leave more than
// half of the 720-pixel frame in view.
const int mostLines = 12;
const unsigned char panelColour[3] = { 24, 24, 32 };
const unsigned char textColour[3] = { 240, 240, 232 };

std::string message, labelText;
int labelX, labelY; // the point, in window pixels from the top left
enum { untried, usable, unusable } state;
std::vector<unsigned char> fontData;
stbtt_fontinfo font;
float scale, ascent;

// A texture of the library's own and its framebuffer, for the panel or the
// label: each painted only when its own text changes, so that a label set
// every frame repaints neither.
struct Layer {
    GLuint texture, framebuffer;
    GLint made[4]; // the viewport the texture was made for
    GLint width, height; // of what was painted last
    bool changed;
};
Layer panel, label;

// What is painted: RGBA rows, top row first.
struct Canvas {
    int width, height;
    std::vector<unsigned char> pixels;
};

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

// The width the line takes on its canvas, its padding left out.
float measure(const std::u32string& line)
{
    float used = 0;
    for (char32_t code : line)
        used += advance(code);
    return used;
}

// The label's text on one line of `width` pixels at most, its line ends and
// tabs as blanks; a longer one cut, its end an ellipsis.
std::u32string oneLine(const std::string& text, float width)
{
    std::u32string line = decode(text);
    for (char32_t& code : line)
        code = code < ' ' ? ' ' : code;
    float used = measure(line);
    if (used <= width)
        return line;
    used += advance(U'\u2026');
    while (!line.empty() && used > width) {
        used -= advance(line.back());
        line.pop_back();
    }
    return line + U'\u2026';
}

// A canvas of the panel's colour, opaque.
Canvas blank(int width, int height)
{
    Canvas canvas { width, height,
        std::vector<unsigned char>(static_cast<size_t>(width) * height * 4, 255) };
    for (size_t i = 0; i < canvas.pixels.size(); i += 4)
        std::memcpy(&canvas.pixels[i], panelColour, 3);
    return canvas;
}

// One glyph's coverage mixed into the canvas, its pen at x on the baseline.
void paintGlyph(Canvas& canvas, char32_t code, float x, int baseline)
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
            if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height)
                continue;
            unsigned char* to = &canvas.pixels[(static_cast<size_t>(py) * canvas.width + px) * 4];
            int c = cover[static_cast<size_t>(row) * width + column];
            for (int i = 0; i < 3; i++)
                to[i] = static_cast<unsigned char>(
                    panelColour[i] + (textColour[i] - panelColour[i]) * c / 255);
        }
}

// The lines painted from the padding's corner, a line's height apart.
void paintLines(Canvas& canvas, const std::vector<std::u32string>& lines)
{
    int baseline = padding + (lineHeight - static_cast<int>(fontPixels)) / 2
        + static_cast<int>(std::lround(ascent));
    for (const std::u32string& line : lines) {
        float x = padding;
        for (char32_t code : line) {
            paintGlyph(canvas, code, x, baseline);
            x += advance(code);
        }
        baseline += lineHeight;
    }
}

// The layer's texture and framebuffer, as wide as the viewport and `height`
// rows; false, said once, if GL has none to give.
bool makeTexture(Layer& layer, const GLint* viewport, GLint height)
{
    glDeleteFramebuffers(1, &layer.framebuffer);
    glDeleteTextures(1, &layer.texture);
    glCreateTextures(GL_TEXTURE_2D, 1, &layer.texture);
    glTextureStorage2D(layer.texture, 1, GL_RGBA8, viewport[2], height);
    glCreateFramebuffers(1, &layer.framebuffer);
    glNamedFramebufferTexture(layer.framebuffer, GL_COLOR_ATTACHMENT0, layer.texture, 0);
    if (glCheckNamedFramebufferStatus(layer.framebuffer, GL_READ_FRAMEBUFFER)
        != GL_FRAMEBUFFER_COMPLETE) {
        give_up("OpenGL cannot read the panel from a texture");
        return false;
    }
    std::memcpy(layer.made, viewport, sizeof layer.made);
    layer.changed = true;
    return true;
}

// The layer's texture made anew for a new viewport, then the canvas given
// by paint(viewport) when its text changed; false if GL has no texture.
template <typename Paint> bool ready(Layer& layer, const GLint* viewport, GLint height, Paint paint)
{
    if ((!layer.texture || std::memcmp(viewport, layer.made, sizeof layer.made) != 0)
        && !makeTexture(layer, viewport, height))
        return false;
    if (!layer.changed)
        return true;
    Canvas canvas = paint(viewport);
    layer.width = canvas.width;
    layer.height = canvas.height;
    // Top row first into the texture's bottom rows, rows of 4-byte pixels,
    // which every unpack alignment reads as they are; the viewer sets no
    // other pixel store state and binds no unpack buffer.
    glTextureSubImage2D(layer.texture, 0, 0, 0, canvas.width, canvas.height, GL_RGBA,
        GL_UNSIGNED_BYTE, canvas.pixels.data());
    layer.changed = false;
    return true;
}

// Flipped, the texture's bottom row to the layer's top, `top` rows from the
// viewport's top and `left` columns from its left.
void blit(const Layer& layer, const GLint* viewport, GLint left, GLint top)
{
    GLint x = viewport[0] + left, y = viewport[1] + viewport[3] - top;
    glBlitNamedFramebuffer(layer.framebuffer, 0, 0, 0, layer.width, layer.height, x, y,
        x + layer.width, y - layer.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// The message wrapped to the window's width, a margin from its edges.
Canvas paintPanel(const GLint* viewport)
{
    std::vector<std::u32string> lines
        = wrap(decode(message), static_cast<float>(viewport[2] - 2 * (margin + padding)));
    Canvas canvas = blank(viewport[2] - 2 * margin,
        std::min(static_cast<GLint>(lines.size()) * lineHeight + 2 * padding, viewport[3]));
    paintLines(canvas, lines);
    return canvas;
}

// The label's line, its box as wide as its text and no wider than the window.
Canvas paintLabel(const GLint* viewport)
{
    std::u32string line = oneLine(labelText, static_cast<float>(viewport[2] - 2 * padding));
    int width = static_cast<int>(std::ceil(measure(line))) + 2 * padding;
    Canvas canvas = blank(std::min(width, static_cast<int>(viewport[2])), lineHeight + 2 * padding);
    paintLines(canvas, { line });
    return canvas;
}

// Where the label's box starts along one axis of `room` pixels: `away` past
// the point, clear of the pointer's arrow, or before it where the box would
// leave the window past its end; within the window either way.
int place(int point, int size, int room)
{
    int start = point + away + size > room ? point - away - size : point + away;
    return std::max(0, std::min(start, room - size));
}

// The font read on the first text to draw, the panel's or the label's.
void wantFont(const std::string& text)
{
    if (state == untried && !text.empty())
        loadFont();
}

} // namespace

extern "C" void overlay_set(const char* text)
{
    message = text ? text : "";
    panel.changed = true;
    wantFont(message);
}

extern "C" void overlay_label(const char* text, int x, int y)
{
    labelX = x;
    labelY = y;
    text = text ? text : "";
    // Called every frame: the same text costs a comparison, not a repaint.
    if (labelText == text)
        return;
    labelText = text;
    label.changed = true;
    wantFont(labelText);
}

extern "C" void overlay_draw(void)
{
    if ((message.empty() && labelText.empty()) || state != usable)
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
    if (!message.empty() && ready(panel, viewport, viewport[3], paintPanel))
        blit(panel, viewport, margin, margin);
    // After the panel, so that the label is above it where the two meet.
    if (!labelText.empty() && ready(label, viewport, lineHeight + 2 * padding, paintLabel))
        blit(label, viewport, place(labelX, label.width, viewport[2]),
            place(labelY, label.height, viewport[3]));
}
