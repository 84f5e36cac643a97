// The probe: a GLSL expression's value in place of the fragment stage's
// colour. Shared by the scene check, which tries it before any window, and
// the launcher's library, which draws it; needs source.h and a current GL.
//
// The scene's own text is rewritten, never on disk, by insertions that hold
// no line break, so the driver's lines are the file's. Before main: the
// probe's outputs and an overload of viewerProbe for every type it shows;
// the compiler picks the one for the expression's type, which it alone
// knows. At the place probed, viewerProbe((EXPR)) holds the value, its bits
// and a kind (its type: 4 times 0 float, 1 int, 2 uint or 3 bool, plus its
// components); at the end of main, the colour output is replaced by the
// value's colour and the bits and kind go to outputs 1 and 2 of the
// library's own target. A kind of 0 is a covered pixel where the place
// probed was not reached.
#ifndef PROBE_H
#define PROBE_H

#include "source.h"

#include <glad/gl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

// What the viewer sets, by name, and the GLSL type it sends.
struct Uniform {
    const char* name;
    GLenum type;
    const char* glsl;
};
const Uniform uniforms[] = {
    { "model", GL_FLOAT_MAT4, "mat4" },
    { "view", GL_FLOAT_MAT4, "mat4" },
    { "projection", GL_FLOAT_MAT4, "mat4" },
    { "lightPos", GL_FLOAT_VEC3, "vec3" },
    { "lightColor", GL_FLOAT_VEC3, "vec3" },
    { "objectColor", GL_FLOAT_VEC3, "vec3" },
    { "viewPos", GL_FLOAT_VEC3, "vec3" },
    { "texture0", GL_SAMPLER_2D, "sampler2D" },
};

// What the probe shows: the expression, the stage it is taken in, and the
// line after whose statement it is taken (0 for the end of main); LO..HI
// is mapped onto 0..1.
struct Probe {
    std::string typed, expression;
    bool vertex = false;
    std::size_t line = 0;
    double low = 0, high = 1;
};

// The colours of values no colour can hold, as GLSL writes them.
const char* const probeNaN = "vec3(1.0, 0.0, 1.0)"; // magenta
const char* const probeInfinite = "vec3(0.0, 1.0, 1.0)"; // cyan

// The types shown, by kind's base: their scalar and vector names.
const char* const probeScalars[] = { "float", "int", "uint", "bool" };
const char* const probeVectors[] = { "vec", "ivec", "uvec", "bvec" };

inline std::string probeType(int base, int components)
{
    return components == 1 ? probeScalars[base] : probeVectors[base] + std::to_string(components);
}

// A number written whole, finite; false if not.
inline bool probeNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && !std::isspace(static_cast<unsigned char>(text[0])) && *end == '\0'
        && errno == 0 && std::isfinite(value);
}

// --probe's argument: [vertex:]EXPR[@LINE]. "" or why not.
inline std::string parseProbe(const std::string& typed, Probe& probe)
{
    probe.typed = typed;
    std::string rest = typed;
    probe.vertex = rest.rfind("vertex:", 0) == 0;
    if (probe.vertex)
        rest.erase(0, 7);
    std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        std::string line = rest.substr(at + 1);
        if (line.empty() || line.size() > 9 || line.find_first_not_of("0123456789") != line.npos)
            return "--probe '" + typed + "': a line is a number, as in diff@42";
        probe.line = std::stoul(line);
        rest.erase(at);
    }
    if (rest.find_first_not_of(" \t") == std::string::npos)
        return "--probe '" + typed + "': no expression to probe, as in --probe diff";
    if (rest.find_first_of("\n\r") != std::string::npos)
        return "--probe '" + typed + "': an expression is one line";
    probe.expression = rest;
    return "";
}

// --range LO,HI: two numbers, LO below HI. "" or why not.
inline std::string parseRange(const std::string& text, Probe& probe)
{
    std::size_t comma = text.find(',');
    bool good = comma != std::string::npos && probeNumber(text.substr(0, comma), probe.low)
        && probeNumber(text.substr(comma + 1), probe.high) && probe.low < probe.high;
    return good ? ""
                : "--range takes LO,HI, two numbers with LO below HI, as in -1,1: \"" + text + "\"";
}

// --pixel X,Y: a pixel of the 1280x720 frame, from its top left. "" or why not.
inline std::string parsePixel(const std::string& text, int& x, int& y)
{
    std::size_t comma = text.find(',');
    double a = -1, b = -1;
    bool good = comma != std::string::npos && probeNumber(text.substr(0, comma), a)
        && probeNumber(text.substr(comma + 1), b) && a == std::floor(a) && b == std::floor(b)
        && a >= 0 && a < 1280 && b >= 0 && b < 720 && text.find_first_of(".eExX") == text.npos;
    x = static_cast<int>(a);
    y = static_cast<int>(b);
    return good ? ""
                : "--pixel takes X,Y, whole numbers from the frame's top left, X below 1280"
                  " and Y below 720: \""
            + text + "\"";
}

// A number as GLSL takes it back to the same float.
inline std::string probeLiteral(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<float>(value));
    std::string out = text;
    return out.find_first_of(".e") == out.npos ? out + ".0" : out;
}

// The fragment stage's declarations, one line: the outputs, what is held
// until the end of main, the colour of a value, and the overloads.
inline std::string fragmentHelpers(const Probe& probe, const std::string& colour, bool vec3Out)
{
    std::string range
        = "(v.xyz - " + probeLiteral(probe.low) + ") / " + probeLiteral(probe.high - probe.low);
    std::string text
        = "layout(location = 1) out uvec4 viewerProbeBits; "
          "layout(location = 2) out uint viewerProbeKind; "
          "uvec4 viewerProbeHeldBits; uint viewerProbeHeldKind; vec3 viewerProbeHeldColour; "
          "vec3 viewerProbeLay(vec3 c, uint n) { return n == 1u ? c.xxx : n == 2u ? "
          "vec3(c.xy, 0.0) : c; } "
          "vec3 viewerProbeShade(vec4 v, uint n) { bool nan = false, infinite = false; "
          "for (uint i = 0u; i < n; i++) { uint b = floatBitsToUint(v[i]); "
          "bool special = (b & 0x7f800000u) == 0x7f800000u; "
          "nan = nan || (special && (b & 0x7fffffu) != 0u); "
          "infinite = infinite || (special && (b & 0x7fffffu) == 0u); } "
          "if (nan) return "
        + std::string(probeNaN) + "; if (infinite) return " + probeInfinite
        + "; return viewerProbeLay(clamp(" + range
        + ", 0.0, 1.0), n); } "
          "void viewerProbeHold(uvec4 bits, uint kind, vec3 colour) { viewerProbeHeldBits = bits; "
          "viewerProbeHeldKind = kind; viewerProbeHeldColour = colour; } "
          "void viewerProbeFloats(vec4 v, uint n) { viewerProbeHold(floatBitsToUint(v), n, "
          "viewerProbeShade(v, n)); } "
          "void viewerProbeWrite() { viewerProbeBits = viewerProbeHeldBits; "
          "viewerProbeKind = viewerProbeHeldKind; if (viewerProbeHeldKind != 0u) "
        + colour + " = " + (vec3Out ? "viewerProbeHeldColour" : "vec4(viewerProbeHeldColour, 1.0)")
        + "; } ";
    if (probe.vertex)
        return text + "in vec4 viewerProbeCarried; flat in uint viewerProbeCarriedKind; ";
    for (int base = 0; base < 4; base++)
        for (int n = 1; n <= 4; n++) {
            std::string padded = probeVectors[base] + std::string("4(v");
            for (int zero = n; zero < 4; zero++)
                padded += ", 0";
            std::string kind = std::to_string(base * 4 + n) + "u";
            std::string bits = base == 0 ? "floatBitsToUint(p)" : "uvec4(p)";
            std::string shade
                = (base == 3 ? "viewerProbeLay(vec3(p.xyz), " : "viewerProbeShade(vec4(p), ")
                + std::to_string(n) + "u)";
            text += "void viewerProbe(" + probeType(base, n) + " v) { " + probeVectors[base]
                + "4 p = " + padded + "); viewerProbeHold(" + bits + ", " + kind + ", " + shade
                + "); } ";
        }
    return text;
}

// The vertex stage's declarations for a vertex probe: its floats carried to
// the fragments, interpolated, and their kind, flat.
inline std::string vertexHelpers()
{
    std::string text = "out vec4 viewerProbeCarried; flat out uint viewerProbeCarriedKind; ";
    for (int n = 1; n <= 4; n++) {
        std::string padded = "vec4(v";
        for (int zero = n; zero < 4; zero++)
            padded += ", 0.0";
        text += "void viewerProbe(" + probeType(0, n) + " v) { viewerProbeCarried = " + padded
            + "); viewerProbeCarriedKind = " + std::to_string(n) + "u; } ";
    }
    return text;
}

// The viewer's uniforms that the expression names and the stage does not,
// declared: the probe can read what the viewer sends to the other stage.
inline std::string undeclaredUniforms(const Source& source, const std::string& expression)
{
    Source named = tokenise(expression);
    std::string text;
    for (const Uniform& uniform : uniforms) {
        auto names = [&](const Source& in) {
            return std::any_of(in.tokens.begin(), in.tokens.end(),
                [&](const Token& token) { return is(in, token, uniform.name); });
        };
        if (names(named) && !names(source))
            text += std::string("uniform ") + uniform.glsl + " " + uniform.name + "; ";
    }
    return text;
}

// main's definition: the token that begins it, and its braces.
struct MainBody {
    std::size_t begin, open, close;
};
inline bool findMain(const Source& source, MainBody& body)
{
    const std::vector<Token>& tokens = source.tokens;
    for (std::size_t at = 1; at + 2 < tokens.size(); at++) {
        if (!is(source, tokens[at], "main") || !is(source, tokens[at - 1], "void")
            || tokens[at + 1].kind != '(')
            continue;
        std::size_t next = at + 2;
        while (next < tokens.size() && tokens[next].kind != ')')
            next++;
        if (next + 1 >= tokens.size() || tokens[next + 1].kind != '{')
            continue;
        body = { at - 1, next + 1, 0 };
        int depth = 0;
        for (std::size_t end = next + 1; end < tokens.size(); end++) {
            depth += tokens[end].kind == '{' ? 1 : tokens[end].kind == '}' ? -1 : 0;
            if (depth == 0) {
                body.close = end;
                return true;
            }
        }
    }
    return false;
}

// Where the value is taken: the offset just after the statement that ends
// on the line, or before main's closing brace. "" or why not.
inline std::string probePlace(const Source& source, const std::string& file, const Probe& probe,
    const MainBody& body, std::size_t& offset)
{
    const std::vector<Token>& tokens = source.tokens;
    offset = tokens[body.close].begin;
    if (!probe.line)
        return "";
    std::string head = "--probe '" + probe.typed + "': line " + std::to_string(probe.line);
    // A file's last line ends with it or with its last line break.
    std::size_t lines
        = source.lineStarts.size() - (!source.text.empty() && source.text.back() == '\n');
    if (probe.line > lines)
        return head + " is past the end of " + file + ", which has " + std::to_string(lines)
            + " lines";
    std::size_t first = tokens[body.open].line, last = tokens[body.close].line;
    if (probe.line < first || probe.line > last)
        return head + " of " + file + " is outside main, which runs from line "
            + std::to_string(first) + " to " + std::to_string(last);
    int depth = 0;
    bool found = false;
    for (std::size_t at = body.open + 1; at <= body.close; at++) {
        long kind = tokens[at].kind;
        depth += kind == '(' ? 1 : kind == ')' ? -1 : 0;
        if (tokens[at].line == probe.line && depth == 0 && (kind == ';' || kind == '}')) {
            found = true;
            offset = at == body.close ? tokens[at].begin : tokens[at].end;
        }
    }
    return found ? ""
                 : head + " of " + file
            + " ends no statement; name the line of a statement's"
              " last ; or }";
}

// The first error of a driver's log, without its place; an overload of
// viewerProbe not found says which type the expression has.
inline std::string driverReason(const std::string& log)
{
    static const std::regex unshown("viewerProbe\\(([^)]*)\\)");
    const std::string error = "error: ";
    std::size_t from = log.find(error);
    from = from == log.npos ? 0 : from + error.size();
    std::string line = log.substr(from, log.find('\n', from) - from);
    std::smatch type;
    if (std::regex_search(line, type, unshown))
        return "it is a " + type[1].str()
            + ", and the probe shows bool, int, uint, float and"
              " their vectors (a vertex probe, float and its vectors): probe"
              " a component or a column";
    return line.empty() ? "the driver gives no reason" : line;
}

// The fragment stage's colour, the output at location 0, as the program
// that linked lists it. "" or why not.
inline std::string colourOutput(GLuint program, std::string& name, bool& vec3Out)
{
    GLint outputs = 0;
    glGetProgramInterfaceiv(program, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES, &outputs);
    for (GLint i = 0; i < outputs; i++) {
        const GLenum properties[] = { GL_LOCATION, GL_TYPE, GL_NAME_LENGTH };
        const GLsizei count = sizeof properties / sizeof *properties;
        GLint values[count] = {};
        glGetProgramResourceiv(program, GL_PROGRAM_OUTPUT, static_cast<GLuint>(i), count,
            properties, count, nullptr, values);
        if (values[0] != 0)
            continue;
        name.assign(static_cast<std::size_t>(values[2] > 0 ? values[2] : 1), '\0');
        glGetProgramResourceName(
            program, GL_PROGRAM_OUTPUT, static_cast<GLuint>(i), values[2], nullptr, name.data());
        name.resize(std::strlen(name.c_str()));
        vec3Out = values[1] == GL_FLOAT_VEC3;
        if (values[1] == GL_FLOAT_VEC3 || values[1] == GL_FLOAT_VEC4)
            return "";
        return "the fragment stage's colour, " + name
            + ", is not a vec3 or vec4, which the probe"
              " writes";
    }
    return "the fragment stage writes no colour at location 0 for the probe to replace";
}

// Text with insertions at offsets, the latest first.
inline std::string inserted(std::string text, std::vector<std::pair<std::size_t, std::string>> at)
{
    // Those at one offset stay in the order given.
    std::stable_sort(
        at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = at.rbegin(); it != at.rend(); ++it)
        text.insert(it->first, it->second);
    return text;
}

// A stage compiled; "" or the first error of its log.
inline std::string probeCompile(GLuint shader, const std::string& text)
{
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0, length = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled)
        return "";
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    return driverReason(log.c_str());
}

// Every end of a stage's main, the closing brace and each return, given
// what runs there; a return becomes a block, so that one that is an if's
// whole body stays so.
inline void atEnds(const Source& source, const MainBody& body, const std::string& closing,
    const std::string& returning, std::vector<std::pair<std::size_t, std::string>>& edits)
{
    const std::vector<Token>& tokens = source.tokens;
    edits.push_back({ tokens[body.close].begin, closing });
    for (std::size_t at = body.open + 1; at < body.close && !returning.empty(); at++) {
        if (!is(source, tokens[at], "return"))
            continue;
        std::size_t end = at;
        while (end < body.close && tokens[end].kind != ';')
            end++;
        edits.push_back({ tokens[at].begin, "{" + returning });
        edits.push_back({ tokens[end].end, " }" });
    }
}

// Both stages' texts with the probe in: the stage probed takes the value,
// at the place asked or at each end of main (at a return, too, only where
// `everywhere`, as a local declared later is not there), and the fragment
// stage writes it at each end of its main. "" or why not.
inline std::string probeTexts(const Source (&sources)[2], const std::string (&files)[2],
    const Probe& probe, const std::string& colour, bool vec3Out, bool everywhere,
    std::string (&texts)[2])
{
    MainBody bodies[2] = {};
    for (int stage = 0; stage < 2; stage++)
        if (!findMain(sources[stage], bodies[stage]))
            return "--probe '" + probe.typed + "': " + files[stage] + " has no main to probe";
    int probed = probe.vertex ? 0 : 1;
    std::size_t place = 0;
    std::string why = probePlace(sources[probed], files[probed], probe, bodies[probed], place);
    if (!why.empty())
        return why;
    std::vector<std::pair<std::size_t, std::string>> edits[2];
    std::string declared[2], started[2], take = " viewerProbe((" + probe.expression + ")); ";
    declared[probed] = undeclaredUniforms(sources[probed], probe.expression);
    declared[1] += fragmentHelpers(probe, colour, vec3Out);
    started[1] = " viewerProbeHeldKind = 0u; viewerProbeHeldBits = uvec4(0u); ";
    std::string written = " viewerProbeWrite(); ";
    if (probe.vertex) {
        declared[0] += vertexHelpers();
        started[0] = " viewerProbeCarried = vec4(0.0); viewerProbeCarriedKind = 0u; ";
        written = " viewerProbeFloats(viewerProbeCarried, viewerProbeCarriedKind);" + written;
    }
    if (probe.line)
        edits[probed].push_back({ place, take });
    for (int stage = 0; stage < 2; stage++) {
        const Source& source = sources[stage];
        edits[stage].push_back({ source.tokens[bodies[stage].begin].begin, declared[stage] });
        edits[stage].push_back({ source.tokens[bodies[stage].open].end, started[stage] });
        std::string ending = stage == probed && !probe.line ? take : "";
        ending += stage == 1 ? written : "";
        atEnds(source, bodies[stage], ending, everywhere || stage != probed ? ending : written,
            edits[stage]);
        texts[stage] = inserted(source.text, edits[stage]);
    }
    return "";
}

// The program of the two texts: its name, or 0 and why.
inline GLuint probeBuild(const std::string (&texts)[2], const std::string (&files)[2],
    const Probe& probe, GLuint vertex, std::string& why)
{
    std::string head = "--probe '" + probe.typed + "': ";
    const GLenum kinds[] = { GL_VERTEX_SHADER, GL_FRAGMENT_SHADER };
    GLuint program = glCreateProgram();
    why.clear();
    for (int stage = 0; stage < 2; stage++) {
        // The vertex stage the scene linked with, where the probe leaves it
        // as it is: one compile fewer for each save under the watch.
        if (stage == 0 && vertex) {
            glAttachShader(program, vertex);
            continue;
        }
        GLuint shader = glCreateShader(kinds[stage]);
        std::string failed = probeCompile(shader, texts[stage]);
        std::string place = probe.line ? "after line " + std::to_string(probe.line) + " of "
                                       : "at the end of main in ";
        if (why.empty() && !failed.empty())
            why = head + "does not compile " + place + files[stage] + ": " + failed;
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    GLint linked = 0, length = 0;
    if (why.empty()) {
        glLinkProgram(program);
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    }
    if (why.empty() && !linked) {
        std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        glGetProgramInfoLog(program, length, nullptr, log.data());
        why = head + "does not link: " + driverReason(log.c_str());
    }
    if (why.empty())
        return program;
    glDeleteProgram(program);
    return 0;
}

// The vertex shader a program links, or 0.
inline GLuint vertexOf(GLuint program)
{
    GLuint shaders[2] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 2, &count, shaders);
    for (GLsizei i = 0; i < count; i++) {
        GLint kind = 0;
        glGetShaderiv(shaders[i], GL_SHADER_TYPE, &kind);
        if (kind == GL_VERTEX_SHADER)
            return shaders[i];
    }
    return 0;
}

// The probe's program, from the scene's two sources and the program they
// link into without it: its name, or 0 and why. The value is taken at each
// return of main too, unless the expression names what is not there yet.
inline GLuint probeProgram(const Source (&sources)[2], const std::string (&files)[2],
    const Probe& probe, GLuint plain, std::string& why)
{
    std::string colour, texts[2];
    bool vec3Out = false;
    why = colourOutput(plain, colour, vec3Out);
    if (!why.empty()) {
        why = "--probe '" + probe.typed + "': " + why;
        return 0;
    }
    for (bool everywhere : { true, false }) {
        why = probeTexts(sources, files, probe, colour, vec3Out, everywhere, texts);
        if (!why.empty())
            return 0;
        GLuint program = probeBuild(texts, files, probe, probe.vertex ? 0 : vertexOf(plain), why);
        if (program || probe.line)
            return program;
    }
    return 0;
}

#endif
