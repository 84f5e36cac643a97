// viewer --check: holds a scene to what the viewer gives it, in an offscreen
// GL context, and prints one line for each problem, compiler style:
// FILE[:LINE]: what is wrong; what to do. The scene is read with the
// viewer's own shader and image code, so the check sees what the viewer
// sees. Exit status: 0 sound, 1 problems, 2 misuse, 3 no 4.6 context.
#include <glad/gl.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#define STB_IMAGE_IMPLEMENTATION
#include "image.h"
#include "shader.h"

#include "source.h"
#include "probe.h"

#include <glm/gtc/matrix_transform.hpp>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

const char* const uniformList = "model, view, projection (mat4), lightPos, lightColor, "
                                "objectColor, viewPos (vec3) and texture0 (sampler2D)";

// What the viewer feeds the vertex stage, by location.
struct Input {
    GLenum type;
    const char* meaning;
};
const Input inputs[] = {
    { GL_FLOAT_VEC3, "position" },
    { GL_FLOAT_VEC2, "texture coordinate" },
    { GL_FLOAT_VEC3, "normal" },
};
const char* const inputList = "0 (vec3 position), 1 (vec2 texture coordinate) and 2 (vec3 normal)";

// GLSL's names for the types a scene is likely to declare.
struct TypeName {
    GLenum type;
    const char* name;
};
const TypeName typeNames[] = {
    { GL_FLOAT, "float" },
    { GL_FLOAT_VEC2, "vec2" },
    { GL_FLOAT_VEC3, "vec3" },
    { GL_FLOAT_VEC4, "vec4" },
    { GL_INT, "int" },
    { GL_INT_VEC2, "ivec2" },
    { GL_INT_VEC3, "ivec3" },
    { GL_INT_VEC4, "ivec4" },
    { GL_UNSIGNED_INT, "uint" },
    { GL_UNSIGNED_INT_VEC2, "uvec2" },
    { GL_UNSIGNED_INT_VEC3, "uvec3" },
    { GL_UNSIGNED_INT_VEC4, "uvec4" },
    { GL_BOOL, "bool" },
    { GL_BOOL_VEC2, "bvec2" },
    { GL_BOOL_VEC3, "bvec3" },
    { GL_BOOL_VEC4, "bvec4" },
    { GL_DOUBLE, "double" },
    { GL_DOUBLE_VEC2, "dvec2" },
    { GL_DOUBLE_VEC3, "dvec3" },
    { GL_DOUBLE_VEC4, "dvec4" },
    { GL_FLOAT_MAT2, "mat2" },
    { GL_FLOAT_MAT3, "mat3" },
    { GL_FLOAT_MAT4, "mat4" },
    { GL_FLOAT_MAT2x3, "mat2x3" },
    { GL_FLOAT_MAT2x4, "mat2x4" },
    { GL_FLOAT_MAT3x2, "mat3x2" },
    { GL_FLOAT_MAT3x4, "mat3x4" },
    { GL_FLOAT_MAT4x2, "mat4x2" },
    { GL_FLOAT_MAT4x3, "mat4x3" },
    { GL_SAMPLER_1D, "sampler1D" },
    { GL_SAMPLER_2D, "sampler2D" },
    { GL_SAMPLER_3D, "sampler3D" },
    { GL_SAMPLER_CUBE, "samplerCube" },
    { GL_SAMPLER_2D_SHADOW, "sampler2DShadow" },
    { GL_SAMPLER_2D_ARRAY, "sampler2DArray" },
    { GL_SAMPLER_2D_RECT, "sampler2DRect" },
    { GL_SAMPLER_BUFFER, "samplerBuffer" },
    { GL_SAMPLER_2D_MULTISAMPLE, "sampler2DMS" },
    { GL_INT_SAMPLER_2D, "isampler2D" },
    { GL_UNSIGNED_INT_SAMPLER_2D, "usampler2D" },
};

// A learner's mistakes, as the driver's log words them, each with what it
// means and what a 4.6 core shader writes instead. The patterns are Mesa's
// GLSL compiler's and linker's words, the same in Mesa 22.3 (Debian 12) and
// Mesa 25.0 (Debian 13), matched against a message without its location and
// kind. In what a row says, $1... are the pattern's groups. `from` names the
// tokens of the blamed line that `to` replaces, alternatives split by |,
// and the line then quoted so written; "$end" is the end of its last token,
// "$expr" the value given after its =, made of the type wanted (conversions).
enum class Blame {
    Reported, // the line the driver names
    CodeBefore, // the line before it, when the driver names the next statement
    NoVersion, // line 1, where the source lacks a #version line first
    Version, // the #version line, where it names one a 4.6 core context does not take
    Declaration, // the fragment shader's line that declares $2 as an input
    Undeclared, // the line named, once for the name $1, with the name it may mean
};
struct Mistake {
    const char* stage; // "VERTEX", "FRAGMENT", "PROGRAM", or "" for either stage
    Blame blame;
    const char* pattern;
    const char* wrong;
    const char* instead;
    const char* from;
    const char* to;
};
const Mistake mistakes[] = {
    // Without a #version line the driver reads GLSL 1.10, and with one it
    // does not take for a core context (1.20, an ES version, a compatibility
    // profile, 4.6 written with a dot), every error follows from that.
    { "", Blame::NoVersion, "", "no #version line, so the driver reads this file as GLSL 1.10",
        "a 4.6 core shader begins with", "", "#version 460 core" },
    { "", Blame::Version, "",
        "#version $1 is not one for the viewer's OpenGL 4.6 core context, and the driver's "
        "other errors follow from it",
        "a 4.6 core shader begins with", "", "#version 460 core" },
    { "", Blame::Reported, "#version must appear on the first line",
        "#version comes after other lines", "make it the file's first line", "", "" },
    { "FRAGMENT", Blame::Reported, "`(gl_FragColor|gl_FragData)' undeclared",
        "$1 is not in core GLSL",
        "declare an output of your own, out vec4 FragColor; before main, and write that",
        "gl_FragData [ 0 ]|gl_FragColor", "FragColor" },
    { "", Blame::Undeclared, "`(\\w+)' undeclared", "$1 is declared nowhere", "", "$1", "" },
    { "", Blame::Reported, "no function with name '(texture2D|textureCube)'",
        "$1 is not in core GLSL", "texture() reads every kind of sampler", "$1", "texture" },
    { "", Blame::Reported, "no function with name '(texture2DProj)'", "$1 is not in core GLSL",
        "textureProj() reads every kind of sampler", "$1", "textureProj" },
    { "VERTEX", Blame::Reported, "illegal use of reserved word `attribute'",
        "attribute is not in core GLSL",
        "a vertex input is declared in, at the location the viewer feeds (0 position, 1 texture "
        "coordinate, 2 normal)",
        "attribute", "layout(location = N) in" },
    { "VERTEX", Blame::Reported, "illegal use of reserved word `varying'",
        "varying is not in core GLSL", "what the vertex stage passes on is declared out", "varying",
        "out" },
    { "FRAGMENT", Blame::Reported, "illegal use of reserved word `varying'",
        "varying is not in core GLSL", "what the fragment stage receives is declared in", "varying",
        "in" },
    { "", Blame::Reported,
        "(?:initializer|value) of type (\\w+) cannot be assigned to variable of "
        "type (\\w+)",
        "a $1 is given to a $2 variable", "", "$expr", "" },
    { "", Blame::CodeBefore, "syntax error, unexpected .*expecting .*';'",
        "this statement lacks its closing semicolon", "end it with one", "$end", ";" },
    { "PROGRAM", Blame::Declaration,
        "(\\w+) shader output `(\\w+)' declared as type `(\\w+)', but (\\w+) shader input "
        "declared as type `(\\w+)'",
        "the $1 stage's out $2 is a $3, but the $4 stage's in $2 a $5", "declare both of one type",
        "$5", "$3" },
    { "PROGRAM", Blame::Declaration,
        "(\\w+) shader output `(\\w+)' (.*) qualifier, but (\\w+) shader input (.*) qualifier",
        "the $1 stage's out $2 and the $4 stage's in $2 disagree: the output $3, the input $5",
        "give both the same qualifiers", "", "" },
    { "PROGRAM", Blame::Declaration,
        "(\\w+) shader input `(\\w+)' has no matching output in the previous stage",
        "the $1 stage's in $2 is never written by the vertex stage",
        "declare it out, of the same type, in the vertex shader and write it there", "", "" },
};

// A value of one type given to a variable of another: what turns the one
// into the other, written around the value.
struct Conversion {
    const char* from;
    const char* to;
    const char* advice;
    const char* before;
    const char* after;
};
const char* const oneOfMany = "take one component with .x, or the length with length()";
const Conversion conversions[] = {
    { "vec4", "vec3", "take three of its four components with .rgb or .xyz", "", ".rgb" },
    { "vec3", "vec4", "add a fourth component with vec4(x, 1.0)", "vec4(", ", 1.0)" },
    { "vec2", "vec3", "add a third component with vec3(x, 0.0)", "vec3(", ", 0.0)" },
    { "vec4", "vec2", "take two components with .xy", "", ".xy" },
    { "vec3", "vec2", "take two components with .xy", "", ".xy" },
    { "vec4", "float", oneOfMany, "", ".x" },
    { "vec3", "float", oneOfMany, "", ".x" },
    { "vec2", "float", oneOfMany, "", ".x" },
    { "float", "vec3", "repeat it in each component with vec3(x)", "vec3(", ")" },
    { "float", "vec4", "make it a colour with vec4(vec3(x), 1.0)", "vec4(vec3(", "), 1.0)" },
    { "int", "float", "make it a float with float(x)", "float(", ")" },
};

// The desktop GLSL versions a 4.6 core context takes with in and out; 1.10
// and 1.20 compile, but know neither.
const long versionsTaken[] = { 130, 140, 150, 330, 400, 410, 420, 430, 440, 450, 460 };

// Names a shader may mean when it misspells one: GLSL's built-ins a
// learner's scene uses (the viewer's uniforms and the file's own names are
// the others).
const char* const builtins[] = { "gl_Position", "gl_FragCoord", "gl_FragDepth", "gl_FrontFacing",
    "gl_VertexID", "gl_InstanceID", "gl_PointCoord", "texture", "textureProj", "normalize",
    "length", "distance", "dot", "cross", "reflect", "refract", "max", "min", "clamp", "mix", "pow",
    "sqrt", "abs", "sin", "cos", "floor", "fract", "step", "smoothstep", "transpose", "inverse",
    "vec2", "vec3", "vec4", "mat3", "mat4", "float", "sampler2D" };

// The most the check reads of a shader file: real shaders are a few
// kilobytes, and a larger file is refused before it is read, so that a
// mistaken file cannot hold the check for long.
const std::size_t shaderLimit = 1 << 20;
const char* const shaderLimitText = "1 MiB";

// How many names declared nowhere a log's lines suggest another name for:
// each suggestion looks through the whole file.
const std::size_t nearNames = 8;

// The longest driver's log line matched against the mistakes: longer ones
// are quoted as they are.
const std::size_t logLineLimit = 4096;

// The shader files, as the viewer opens them from the scene's directory.
const char* const vertexShader = "Shaders/OG_V.glsl";
const char* const fragmentShader = "Shaders/OG_F.glsl";

const char* const separator = "\n -- --------------------------------------------------- -- \n";

// What the check finds, in the order found: lines for the report, and how
// many of them are problems rather than warnings.
struct Scene {
    std::string vertexFile;
    std::string fragmentFile;
    std::string imageFile;
    Source vertex;
    Source fragment;
    std::vector<std::string> lines;
    int problems = 0;
    std::optional<Shader> shader;
    GLint program = 0;
    bool sampled = false; // the fragment stage reads a sampler
};
static void problem(Scene& scene, const std::string& line)
{
    scene.lines.push_back(line);
    scene.problems++;
}

static std::string typeName(GLenum type)
{
    for (const TypeName& known : typeNames)
        if (known.type == type)
            return known.name;
    std::ostringstream other;
    other << "the GL type 0x" << std::hex << type;
    return other.str();
}

// Fatal lines before any scene is looked at.
static int misuse(const std::string& why)
{
    std::cerr << "viewer --check: " << why << "\nUsage: viewer --check [DIR | --example NAME]"
              << std::endl;
    return 2;
}
static int noContext(const std::string& why)
{
    std::cerr << "viewer --check: no OpenGL 4.6 core context here: " << why << std::endl;
    return 3;
}

static GLADapiproc eglLoad(const char* name)
{
    return reinterpret_cast<GLADapiproc>(eglGetProcAddress(name));
}

static std::string glString(GLenum name)
{
    auto getString = reinterpret_cast<PFNGLGETSTRINGPROC>(eglGetProcAddress("glGetString"));
    const GLubyte* text = getString ? getString(name) : nullptr;
    return text ? reinterpret_cast<const char*>(text) : "an unknown version";
}

// A file the viewer reads, by its path from the scene's directory as the
// viewer opens it, as a line that names it by its whole path when it
// cannot: missing, or not a readable file.
static std::string unreadable(const char* file, const std::string& path, const char* what)
{
    struct stat status;
    if (stat(file, &status) != 0 && errno == ENOENT)
        return path + ": missing; the viewer reads " + what
            + " from here: create it, or name the directory that holds Shaders/ and test.png";
    if (stat(file, &status) == 0 && S_ISDIR(status.st_mode))
        return path + ": a directory, where the viewer reads " + what + ": make it a file";
    if (stat(file, &status) == 0 && !S_ISREG(status.st_mode))
        return path + ": not a regular file but a pipe or a device, on which the viewer would wait"
            + " or read without end; it reads " + what + " from here: make it a file";
    std::FILE* opened = std::fopen(file, "rb");
    if (!opened)
        return path + ": cannot be read (" + std::strerror(errno) + "); the viewer reads " + what
            + " from here: make it readable";
    std::fclose(opened);
    return "";
}

// A line's text, 1-based, without its end of line (a carriage return too).
static std::string lineText(const Source& source, std::size_t line)
{
    std::size_t begin = source.lineStarts[line - 1];
    std::size_t end
        = line < source.lineStarts.size() ? source.lineStarts[line] - 1 : source.text.size();
    if (end > begin && source.text[end - 1] == '\r')
        end--;
    return source.text.substr(begin, end - begin);
}

// The tokens of a line, as indices [first, last).
static std::pair<std::size_t, std::size_t> lineTokens(const Source& source, std::size_t line)
{
    auto before = [](const Token& token, std::size_t wanted) { return token.line < wanted; };
    auto first = std::lower_bound(source.tokens.begin(), source.tokens.end(), line, before);
    auto last = std::lower_bound(first, source.tokens.end(), line + 1, before);
    return { static_cast<std::size_t>(first - source.tokens.begin()),
        static_cast<std::size_t>(last - source.tokens.begin()) };
}

// A line quoted from its first character that is not blank, with the text
// from begin to end (offsets in the file) put as `with`.
static std::string quoted(const Source& source, std::size_t line, std::size_t begin,
    std::size_t end, const std::string& with)
{
    std::size_t start = source.lineStarts[line - 1];
    std::string text = lineText(source, line);
    // A token the lexer could not end (a comment left open) runs past it.
    std::size_t from = std::min(begin - start, text.size());
    text.replace(from, std::min(end - start, text.size()) - from, with);
    return text.substr(std::min(text.size(), text.find_first_not_of(" \t")));
}

// Whether a stage's source names something, as a word. Mesa 25 calls a
// uniform of the default block referenced by both stages when one alone
// declares it, so GL's answer alone would name a file that never mentions it.
static bool mentions(const Source& source, const std::string& name)
{
    for (const Token& token : source.tokens)
        if (token.kind == CLEX_id && is(source, token, name))
            return true;
    return false;
}

// The line of a declaration of name at file scope, a statement holding the
// keyword (uniform, in) outside parentheses, the name in it or in its
// block's braces; 0 for none (a name a macro makes).
static std::size_t declaredAt(const Source& source, const char* keyword, const std::string& name)
{
    int braces = 0, parentheses = 0;
    bool declaring = false;
    for (const Token& token : source.tokens) {
        braces += (token.kind == '{') - (token.kind == '}');
        parentheses += (token.kind == '(') - (token.kind == ')');
        if (braces == 0 && token.kind == ';')
            declaring = false;
        else if (braces == 0 && parentheses == 0 && is(source, token, keyword))
            declaring = true;
        else if (declaring && parentheses == 0 && token.kind == CLEX_id && is(source, token, name))
            return token.line;
    }
    return 0;
}

// The #version line: its line (0 for none), what follows #version on it,
// and whether a 4.6 core context takes it.
struct Version {
    std::size_t line = 0;
    std::string text;
    bool taken = false;
};
static Version version(const Source& source)
{
    Version found;
    const std::vector<Token>& tokens = source.tokens;
    std::size_t at = 0;
    while (at + 1 < tokens.size()
        && !(tokens[at].kind == '#' && is(source, tokens[at + 1], "version")
            && tokens[at + 1].line == tokens[at].line))
        at++;
    if (at + 1 >= tokens.size())
        return found;
    found.line = tokens[at].line;
    auto [first, last] = lineTokens(source, found.line);
    first = at + 2;
    // Quoted as written, its first 64 characters: the line may be of any length.
    found.text = first < last ? source.text.substr(tokens[first].begin,
                     std::min<std::size_t>(tokens[last - 1].end - tokens[first].begin, 64))
                              : "without a number";
    bool known = first < last && tokens[first].kind == CLEX_intlit
        && std::count(std::begin(versionsTaken), std::end(versionsTaken),
            std::strtol(tokenText(source, tokens[first]).c_str(), nullptr, 10));
    found.taken = known
        && (last - first == 1 || (last - first == 2 && is(source, tokens[first + 1], "core")));
    return found;
}

// The line a mistake blames, 1-based, or 0 for none: the reported line, or
// for a statement the driver finds unfinished only at the next one, the
// line of the last token before that, when no token of the reported line
// comes before the column the driver names.
static std::size_t blamed(const Mistake& mistake, const std::smatch& said, std::size_t line,
    std::size_t column, const Source& source, const Version& version)
{
    if (mistake.blame == Blame::NoVersion)
        return 1;
    if (mistake.blame == Blame::Version)
        return version.line;
    if (mistake.blame == Blame::Declaration)
        return declaredAt(source, "in", said[2].str());
    if (mistake.blame != Blame::CodeBefore || line < 1 || line > source.lineStarts.size())
        return line;
    auto [first, last] = lineTokens(source, line);
    std::size_t start = source.lineStarts[line - 1];
    if (first < last && source.tokens[first].begin - start + 1 < column)
        return line;
    return first > 0 ? source.tokens[first - 1].line : line;
}

// Whether tokens [first, last) are one value that a swizzle can follow
// (a name, a call, a component, an element) rather than an expression.
static bool oneValue(const Source& source, std::size_t first, std::size_t last)
{
    int depth = 0;
    for (std::size_t at = first; at < last; at++) {
        long kind = source.tokens[at].kind;
        depth += (kind == '(' || kind == '[') - (kind == ')' || kind == ']');
        bool named = kind == CLEX_id && (at == first || source.tokens[at - 1].kind == '.');
        if (depth == 0 && !named && kind != ')' && kind != ']' && kind != '.'
            && !(at == first && (kind == CLEX_intlit || kind == CLEX_floatlit)))
            return false;
    }
    return first < last;
}

// The blamed line with the value after its = given as a conversion makes
// it the type wanted; "" where the line holds no = and value, or the value
// goes on past the line.
static std::string converted(const Source& source, std::size_t line, const Conversion& conversion)
{
    auto [first, last] = lineTokens(source, line);
    while (first < last && source.tokens[first].kind != '=')
        first++;
    std::size_t end = ++first;
    while (end < last && source.tokens[end].kind != ';')
        end++;
    if (first >= end || end == last)
        return "";
    std::size_t begin = source.tokens[first].begin, finish = source.tokens[end - 1].end;
    std::string value = source.text.substr(begin, finish - begin);
    if (!*conversion.before && !oneValue(source, first, end))
        value = "(" + value + ")";
    return quoted(source, line, begin, finish, conversion.before + value + conversion.after);
}

// The blamed line with its first run of tokens that matches one of `from`'s
// alternatives (token texts split by blanks, alternatives by |) put as `to`;
// "" where none matches.
static std::string rewritten(
    const Source& source, std::size_t line, const std::string& from, const std::string& to)
{
    auto [first, last] = lineTokens(source, line);
    std::size_t lineEnd = source.lineStarts[line - 1] + lineText(source, line).size();
    if (from == "$end")
        return first < last ? quoted(source, line, source.tokens[last - 1].end, lineEnd, to) : "";
    std::istringstream alternatives(from);
    for (std::string alternative; std::getline(alternatives, alternative, '|');) {
        std::vector<std::string> words;
        std::istringstream split(alternative);
        for (std::string word; split >> word;)
            words.push_back(word);
        for (std::size_t at = first; at + words.size() <= last && !words.empty(); at++) {
            std::size_t n = 0;
            while (n < words.size() && is(source, source.tokens[at + n], words[n]))
                n++;
            if (n == words.size())
                return quoted(
                    source, line, source.tokens[at].begin, source.tokens[at + n - 1].end, to);
        }
    }
    return "";
}

// Edits from one word to the other (a swap of two neighbours is one), for
// words of up to 64 characters; more than 2 is too far to matter. Names of
// six letters may be two edits from what they mean, of three one, shorter
// none.
static std::size_t distance(const std::string& a, const std::string& b)
{
    if (a.size() > 64 || b.size() > 64
        || std::max(a.size(), b.size()) - std::min(a.size(), b.size()) > 2)
        return 3;
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); i++)
        for (std::size_t j = 0; j <= b.size(); j++) {
            if (i == 0 || j == 0) {
                d[i][j] = i + j;
                continue;
            }
            d[i][j] = std::min(
                { d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]) });
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

const char* const adviceUndeclared = "declare it before it is used, or correct the name";

// What an undeclared name may mean, the nearest name near enough: the
// file's own (with the line it first appears on), the viewer's uniforms, then
// GLSL's built-ins. Gives the advice and that name, or none.
static std::pair<std::string, std::string> suggestion(const std::string& name, const Source& source)
{
    std::size_t best = name.size() >= 6 ? 3 : name.size() >= 3 ? 2 : 1, line = 0;
    std::string meant, kind;
    auto consider = [&](const std::string& other, std::size_t at, const std::string& what) {
        std::size_t edits = other == name ? 3 : distance(name, other);
        if (edits < best) {
            best = edits;
            meant = other;
            line = at;
            kind = what;
        }
    };
    for (const Token& token : source.tokens)
        if (token.kind == CLEX_id)
            consider(tokenText(source, token), token.line, "");
    for (const Uniform& uniform : uniforms)
        consider(uniform.name, 0, typeName(uniform.type));
    for (const char* builtin : builtins)
        consider(builtin, 0, "built-in");
    if (meant.empty())
        return { adviceUndeclared, "" };
    if (line)
        return { "you may mean " + meant + ", named first on line " + std::to_string(line), meant };
    if (kind == "built-in")
        return { "you may mean GLSL's built-in " + meant, meant };
    return { "you may mean the viewer's uniform " + meant + ", declared before main as uniform "
            + kind + " " + meant + ";",
        meant };
}

static const Conversion* conversion(const std::string& from, const std::string& to)
{
    for (const Conversion& known : conversions)
        if (from == known.from && to == known.to)
            return &known;
    return nullptr;
}

// One explained line: FILE[:LINE]: what is wrong; what to write instead,
// quoting the blamed line so written.
static std::string explain(const Mistake& mistake, const std::smatch& said, const std::string& file,
    std::size_t line, const Source& source, bool nearest)
{
    std::string instead = said.format(mistake.instead), to = said.format(mistake.to), written;
    bool onLine = line >= 1 && line <= source.lineStarts.size();
    if (mistake.blame == Blame::Undeclared)
        std::tie(instead, to) = nearest
            ? suggestion(said[1].str(), source)
            : std::make_pair(std::string(adviceUndeclared), std::string());
    if (std::string(mistake.from) == "$expr") {
        const Conversion* known = conversion(said[1].str(), said[2].str());
        instead = known ? known->advice : said.format("give it a $2");
        written = known && onLine ? converted(source, line, *known) : "";
    } else if (*mistake.from && !to.empty() && onLine) {
        written = rewritten(source, line, said.format(mistake.from), to);
    } else if (!*mistake.from) {
        written = to;
    }
    std::string out = file + (line ? ":" + std::to_string(line) : "") + ": "
        + said.format(mistake.wrong) + "; " + instead;
    return written.empty() ? out : out + ": `" + written + "`";
}

// The table's first row that explains a message of a stage, its groups in
// said; the patterns compiled once.
static const Mistake* knownMistake(
    const std::string& message, const std::string& stage, const Version& version, std::smatch& said)
{
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> compiled;
        for (const Mistake& mistake : mistakes)
            compiled.emplace_back(mistake.pattern);
        return compiled;
    }();
    static const std::regex whole("(.*)");
    bool unversioned = stage != "PROGRAM" && !version.line;
    bool untaken = stage != "PROGRAM" && version.line && !version.taken;
    for (const Mistake& mistake : mistakes) {
        bool applies = mistake.blame == Blame::NoVersion
            ? unversioned && std::regex_search(message.begin(), message.begin(), said, whole)
            : mistake.blame == Blame::Version
            ? untaken && std::regex_search(version.text, said, whole)
            : message.size() <= logLineLimit
                && std::regex_search(message, said, patterns[&mistake - mistakes]);
        if (applies && (!*mistake.stage || stage == mistake.stage))
            return &mistake;
    }
    return nullptr;
}

// A stage's log (or the link's, tagged PROGRAM), a line each: a known
// mistake explained, once for its line, and the driver's other errors on
// that line left out as its consequences (and, for a name declared nowhere,
// on every line that names it again, the first few with the name they may
// mean, each a search of the file); a warning as a warning; an unknown
// error in the driver's words, at FILE:LINE where the log gives a line
// (Mesa's "0:7(12): ", or "0(7) : ", or "ERROR: 0:7: "), else FILE. Only a
// line's head is matched for its place and kind, however long it is.
static void logLines(Scene& scene, const std::string& log, const std::string& stage,
    const std::string& file, const Source& source, const std::string& say, const std::string& what)
{
    static const std::regex located(R"(^\s*(?:ERROR:\s*)?\d+[:(](\d+)\)?(?:\((\d+)\))?\s*:\s*)");
    static const std::regex kind(R"(^((?:preprocessor )?(?:error|warning)):\s*)");
    Version declared = stage == "PROGRAM" ? Version() : version(source);
    std::istringstream in(log);
    std::string text;
    std::set<std::string> undeclared;
    std::size_t before = scene.lines.size(), explainedAt = 0;
    while (std::getline(in, text)) {
        std::smatch match, parts, said;
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::size_t line = 0, column = 0;
        std::string head = text.substr(0, 80);
        if (std::regex_search(head, match, located)) {
            line = std::strtoul(match[1].str().c_str(), nullptr, 10);
            column = match[2].matched ? std::strtoul(match[2].str().c_str(), nullptr, 10) : 0;
            text.erase(0, match.length());
        }
        head = text.substr(0, 80);
        bool classified = std::regex_search(head, parts, kind);
        std::string message = classified ? text.substr(parts.length()) : text;
        std::string where = file + (line ? ":" + std::to_string(line) : "") + ": ";
        if (classified && parts[1].str().find("warning") != std::string::npos) {
            scene.lines.push_back(where + "warning: " + message);
            continue;
        }
        const Mistake* known = knownMistake(message, stage, declared, said);
        if (explainedAt == std::string::npos || (line && line == explainedAt)
            || (known && known->blame == Blame::Undeclared && undeclared.count(said[1].str())))
            continue;
        if (known) {
            std::size_t to = blamed(*known, said, line, column, source, declared);
            problem(scene, explain(*known, said, file, to, source, undeclared.size() < nearNames));
            bool whole = known->blame == Blame::NoVersion || known->blame == Blame::Version;
            explainedAt = whole ? std::string::npos : line;
            if (known->blame == Blame::Undeclared)
                undeclared.insert(said[1].str());
        } else {
            problem(scene, where + say + text + "; " + what);
        }
    }
    if (scene.lines.size() == before)
        problem(scene, file + ": " + say + "the driver gives no reason; " + what);
}

// Context: EGL with no display at all, 4.6 core. Returns a status to end
// with, or 0 with the context current.
static int context(char** argv, EGLDisplay& display)
{
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless"))
        return noContext("EGL has no surfaceless platform (install libegl-mesa0)");
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLConfig config = nullptr;
    EGLint configs = 0;
    const EGLint configWanted[]
        = { EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE };
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)
        || !eglBindAPI(EGL_OPENGL_API)
        || !eglChooseConfig(display, configWanted, &config, 1, &configs) || configs < 1)
        return noContext("EGL's surfaceless platform offers no OpenGL");
    const EGLint core46[] = { EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 6,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE };
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, core46);
    if (context == EGL_NO_CONTEXT) {
        // Whatever context there is names the version. Mesa's software
        // rasteriser offers 4.5 and runs 4.6 when told to, which Mesa reads
        // once a process: so the check starts again, told, once.
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        if (context == EGL_NO_CONTEXT
            || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return noContext("EGL gives no OpenGL context at all");
        std::string renderer = glString(GL_RENDERER);
        bool software = renderer.find("llvmpipe") != std::string::npos
            || renderer.find("softpipe") != std::string::npos;
        if (software && !std::getenv("MESA_GL_VERSION_OVERRIDE")) {
            setenv("MESA_GL_VERSION_OVERRIDE", "4.6", 1);
            setenv("MESA_GLSL_VERSION_OVERRIDE", "460", 1);
            execv("/proc/self/exe", argv);
            execv(argv[0], argv);
        }
        return noContext("the GL offers " + glString(GL_VERSION) + " (" + renderer + ")");
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) || !gladLoadGL(eglLoad))
        return noContext("the 4.6 context cannot be made current or its entry points loaded");
    return 0;
}

// A shader file read once, by the relative path the viewer opens, through
// the links it follows, and tokenised: what the check quotes and builds
// again. One over the size limit is refused before it is read; a NUL byte,
// where GL's compiler stops reading, is a problem.
static Source readShader(Scene& scene, const char* file, const std::string& path)
{
    struct stat status { };
    std::string text;
    if (stat(file, &status) == 0 && static_cast<std::size_t>(status.st_size) <= shaderLimit) {
        std::ifstream in(file, std::ios::binary);
        text.resize(shaderLimit + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > shaderLimit || static_cast<std::size_t>(status.st_size) > shaderLimit) {
        problem(scene,
            path + ": larger than " + shaderLimitText + ", the most the check reads of a shader"
                + ", so it is not read; a shader is text of a few kilobytes: make it one");
        return Source();
    }
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        problem(scene,
            path + ":" + std::to_string(1 + std::count(text.begin(), text.begin() + nul, '\n'))
                + ": a NUL byte, where GL stops reading the shader, so nothing after it is"
                + " compiled; remove it");
    return tokenise(text);
}

// Files: the scene's directory becomes the working directory, as the
// launcher makes it the viewer's, and each shader file the viewer reads is
// there and readable. Returns a status to end with, or 0.
static int files(const char* directory, Scene& scene)
{
    if (directory && chdir(directory) != 0)
        return misuse(std::string("cannot enter ") + directory + ": " + std::strerror(errno));
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size()))
        return misuse(std::string("cannot tell the scene's directory: ") + std::strerror(errno));
    std::string here = cwd.data();
    if (here.back() != '/')
        here += '/';
    scene.vertexFile = here + vertexShader;
    scene.fragmentFile = here + fragmentShader;
    scene.imageFile = here + "test.png";
    std::string missing[] = { unreadable(vertexShader, scene.vertexFile, "the vertex shader"),
        unreadable(fragmentShader, scene.fragmentFile, "the fragment shader") };
    for (const std::string& line : missing)
        if (!line.empty())
            problem(scene, line);
    if (!scene.problems) {
        scene.vertex = readShader(scene, vertexShader, scene.vertexFile);
        scene.fragment = readShader(scene, fragmentShader, scene.fragmentFile);
    }
    return 0;
}

// A shader or program's whole log, however long: the viewer's own buffer
// keeps its first 1023 characters.
static std::string wholeLog(GLuint object, bool program)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? length : 1, '\0');
    if (program)
        glGetProgramInfoLog(object, length, nullptr, log.data());
    else
        glGetShaderInfoLog(object, length, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}
static GLuint compiled(GLenum kind, const Source& source)
{
    GLuint shader = glCreateShader(kind);
    const char* text = source.text.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// Build: the shaders built as the viewer builds them, its messages telling
// which step failed; each failure's whole log comes from the same sources
// built again. After a missing file both sources are empty, so the stages'
// failures would say nothing more; and a pipe would never end.
static void build(Scene& scene)
{
    if (scene.problems)
        return;
    std::ostringstream messages;
    std::streambuf* out = std::cout.rdbuf(messages.rdbuf());
    scene.shader.emplace(vertexShader, fragmentShader);
    std::cout.rdbuf(out);
    scene.shader->use();
    glGetIntegerv(GL_CURRENT_PROGRAM, &scene.program);
    // The whole logs, from the same sources built again, only where the
    // viewer's cut ones said something: a sound scene is built once.
    std::string said = messages.str();
    if (said.empty())
        return;
    GLuint vertex = compiled(GL_VERTEX_SHADER, scene.vertex);
    GLuint fragment = compiled(GL_FRAGMENT_SHADER, scene.fragment);
    GLuint linked = glCreateProgram();
    glAttachShader(linked, vertex);
    glAttachShader(linked, fragment);
    glLinkProgram(linked);
    for (std::size_t at = 0, end; (end = said.find(separator, at)) != std::string::npos;
         at = end + std::strlen(separator)) {
        std::string head = said.substr(at, said.find('\n', at) - at);
        if (head.find("of type: VERTEX") != std::string::npos)
            logLines(scene, wholeLog(vertex, false), "VERTEX", scene.vertexFile, scene.vertex,
                "does not compile: ", "correct the vertex shader there");
        else if (head.find("of type: FRAGMENT") != std::string::npos)
            logLines(scene, wholeLog(fragment, false), "FRAGMENT", scene.fragmentFile,
                scene.fragment, "does not compile: ", "correct the fragment shader there");
        else if (!scene.problems)
            logLines(scene, wholeLog(linked, true), "PROGRAM", scene.fragmentFile, scene.fragment,
                "does not link with " + scene.vertexFile + ": ",
                "make the two stages' declarations agree");
    }
    glDeleteProgram(linked);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
}

// A resource's whole name, however long: GL gives its length with the
// terminating zero.
static std::string resourceName(GLuint program, GLenum interface, GLint index)
{
    const GLenum asked = GL_NAME_LENGTH;
    GLint length = 0;
    glGetProgramResourceiv(program, interface, index, 1, &asked, 1, nullptr, &length);
    std::string name(length > 0 ? length : 1, '\0');
    glGetProgramResourceName(program, interface, index, length, nullptr, name.data());
    name.resize(std::strlen(name.c_str()));
    return name;
}

// A file, and the line in it that declares a uniform where there is one.
static std::string declaration(
    const std::string& file, const Source& source, const std::string& name)
{
    std::size_t line = declaredAt(source, "uniform", name);
    return line ? file + ":" + std::to_string(line) : file;
}

// Contract, uniforms: every active one the viewer sets, of the type it
// sends, outside any block (its writes by name never reach one), named in
// the file that mentions it, at the line that declares it.
static void uniformContract(Scene& scene)
{
    GLint count = 0;
    glGetProgramInterfaceiv(scene.program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; i++) {
        std::string name = resourceName(scene.program, GL_UNIFORM, i);
        const GLenum asked[] = { GL_TYPE, GL_BLOCK_INDEX, GL_REFERENCED_BY_VERTEX_SHADER,
            GL_REFERENCED_BY_FRAGMENT_SHADER };
        GLint got[4] = {};
        glGetProgramResourceiv(scene.program, GL_UNIFORM, i, 4, asked, 4, nullptr, got);
        std::string base = got[1] != -1 ? name.substr(name.rfind('.') + 1) : name;
        if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0)
            base.resize(base.size() - 3);
        if (base.compare(0, 3, "gl_") == 0)
            continue;
        scene.sampled
            = scene.sampled || (got[3] && typeName(got[0]).find("sampler") != std::string::npos);
        const Uniform* known = nullptr;
        for (const Uniform& uniform : uniforms)
            if (base == uniform.name)
                known = &uniform;
        std::string wrong;
        if (known && got[1] != -1)
            wrong = ": uniform " + base + " is in a uniform block, which the viewer's writes by"
                + " name never reach, so it is never set; declare it on its own, outside the"
                + " block: uniform " + typeName(known->type) + " " + base + ";";
        else if (!known)
            wrong = ": uniform " + base + " is never set by the viewer, which sets " + uniformList
                + ": use one of these names, or a constant";
        else if (static_cast<GLenum>(got[0]) != known->type)
            wrong = ": uniform " + base + " is declared " + typeName(got[0])
                + ", but the viewer sends a " + typeName(known->type) + ": declare it as "
                + typeName(known->type) + " " + base;
        bool inVertex = got[2] && mentions(scene.vertex, base);
        bool inFragment = got[3] && mentions(scene.fragment, base);
        if (!inVertex && !inFragment) {
            inVertex = got[2];
            inFragment = got[3];
        }
        if (!wrong.empty() && inVertex)
            problem(scene, declaration(scene.vertexFile, scene.vertex, base) + wrong);
        if (!wrong.empty() && inFragment)
            problem(scene, declaration(scene.fragmentFile, scene.fragment, base) + wrong);
    }
}

// Contract, vertex inputs: every active one at a location the viewer feeds,
// of its type.
static void inputContract(Scene& scene)
{
    GLint count = 0;
    glGetProgramInterfaceiv(scene.program, GL_PROGRAM_INPUT, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; i++) {
        std::string name = resourceName(scene.program, GL_PROGRAM_INPUT, i);
        const GLenum asked[] = { GL_TYPE, GL_LOCATION };
        GLint got[2] = {};
        glGetProgramResourceiv(scene.program, GL_PROGRAM_INPUT, i, 2, asked, 2, nullptr, got);
        if (got[1] < 0)
            continue;
        std::string at = ": input " + name + " at location " + std::to_string(got[1]);
        if (got[1] > 2)
            problem(scene,
                scene.vertexFile + at + " is never fed; the viewer feeds locations " + inputList
                    + ": give it one of these with layout(location = N)");
        else if (static_cast<GLenum>(got[0]) != inputs[got[1]].type)
            problem(scene,
                scene.vertexFile + at + " is declared " + typeName(got[0])
                    + ", but the viewer feeds a " + typeName(inputs[got[1]].type) + " "
                    + inputs[got[1]].meaning + " there: declare it as "
                    + typeName(inputs[got[1]].type));
    }
}

// Whether a program's stage writes the output named, as GL lists it.
static bool writes(GLuint program, const std::string& wanted)
{
    GLint count = 0;
    glGetProgramInterfaceiv(program, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; i++) {
        std::string name = resourceName(program, GL_PROGRAM_OUTPUT, i);
        if (wanted.empty() ? name.compare(0, 3, "gl_") != 0 : wanted == name)
            return true;
    }
    return false;
}

// Contract, outputs: a colour out of the fragment stage, and a position out
// of the vertex stage. The linked program lists the fragment stage's
// outputs only, so the vertex stage is linked once more on its own, as a
// separable program, which lists the built-in outputs it writes.
static void outputContract(Scene& scene)
{
    if (!writes(scene.program, ""))
        problem(scene,
            scene.fragmentFile
                + ": writes no colour, so the viewer draws whatever the GPU leaves there; write "
                  "one in main, to an output declared before it: out vec4 FragColor;");
    else if (!scene.sampled)
        scene.lines.push_back(scene.fragmentFile
            + ": warning: the fragment stage never reads texture0, so the image (test.png) does"
              " not show on the cubes; read it in main with texture(texture0, the texture"
              " coordinate the vertex stage passes on)");
    const char* text = scene.vertex.text.c_str();
    GLuint vertexOnly = glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &text);
    GLint linked = 0;
    glGetProgramiv(vertexOnly, GL_LINK_STATUS, &linked);
    if (linked && !writes(vertexOnly, "gl_Position"))
        problem(scene,
            scene.vertexFile
                + ": never writes gl_Position, so no cube reaches the screen; set it in main: "
                  "gl_Position = projection * view * model * vec4(aPos, 1.0);");
    glDeleteProgram(vertexOnly);
}

// Contract, the eye: viewPos taken for the eye's position, as in
// viewPos - FragPos, where the viewer sends the view's translation. Told
// only where viewPos is the viewer's uniform and begins the operand that
// another is taken from.
static void eyeContract(Scene& scene, const Source& source, const std::string& file)
{
    if (!declaredAt(source, "uniform", "viewPos"))
        return;
    const std::vector<Token>& tokens = source.tokens;
    std::size_t told = 0;
    for (std::size_t at = 1; at + 2 < tokens.size(); at++) {
        long before = tokens[at - 1].kind;
        bool starts = before == '(' || before == '=' || before == ','
            || is(source, tokens[at - 1], "return");
        if (!starts || !is(source, tokens[at], "viewPos") || tokens[at + 1].kind != '-'
            || tokens[at].line == told)
            continue;
        told = tokens[at].line;
        scene.lines.push_back(file + ":" + std::to_string(told)
            + ": warning: viewPos is not where the eye is: the viewer sends (0, 0, -3), the"
              " view's translation, and the eye stands at its opposite, (0, 0, 3); take the"
              " direction to the eye from -viewPos: `"
            + quoted(source, told, tokens[at].begin, tokens[at].begin, "-") + "`");
    }
}

static void contract(Scene& scene)
{
    if (!scene.program)
        return;
    uniformContract(scene);
    inputContract(scene);
    outputContract(scene);
    eyeContract(scene, scene.vertex, scene.vertexFile);
    eyeContract(scene, scene.fragment, scene.fragmentFile);
}

// Image: the viewer's own step and its own line; a missing file is named by
// its whole path, as the shaders are, and a pipe or a device, on which the
// viewer would wait, is not opened.
static void image(Scene& scene)
{
    struct stat status;
    bool special
        = stat("test.png", &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
    Image image = special ? Image() : loadImage("test.png", [] {
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        return largest;
    });
    if (special)
        problem(scene,
            scene.imageFile + ": not a regular file but a pipe or a device, on which the"
                + " viewer would wait or read without end: make it an image file");
    else if (!image.pixels && stat("test.png", &status) != 0 && errno == ENOENT)
        problem(scene,
            scene.imageFile + ": missing; the viewer prints \"" + failureLine(image)
                + "\" and draws the cubes without a surface: put the image there");
    else if (!image.pixels)
        problem(scene, failureLine(image));
    stbi_image_free(image.pixels);
}

// A line with its control characters written as \xHH, C1's too (in
// UTF-8): a shader's or the driver's text cannot move a terminal's cursor,
// colour it or retitle it. Tabs stay.
static std::string printable(const std::string& line)
{
    std::string out;
    for (std::size_t at = 0; at < line.size(); at++) {
        unsigned char c = static_cast<unsigned char>(line[at]);
        unsigned char next = at + 1 < line.size() ? static_cast<unsigned char>(line[at + 1]) : 0;
        bool control = (c < 0x20 && c != '\t') || c == 0x7f;
        bool c1 = c == 0xc2 && next >= 0x80 && next <= 0x9f;
        char hex[9];
        if (control)
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
        else if (c1)
            std::snprintf(hex, sizeof hex, "\\x%02x\\x%02x", c, line[++at] & 0xff);
        out += control || c1 ? std::string(hex) : std::string(1, line[at]);
    }
    return out;
}

// Trial: one frame of the scene's program drawn offscreen, at the window's
// size, the viewer's camera and light at clock 0, its cube drawn as many
// times as the viewer draws cubes and the marker, each turned as the viewer
// turns its cubes, at twice the first cube's distance, where together they
// cover about as much of the frame as the viewer's do; before it, one cube
// alone, so that the driver's compile of the program is not timed. A frame
// slower than slowFrame is named with its time; one not finished by the
// deadline ends the check there, as no draw can be stopped. A loop that
// never ends is what holds a frame so: Mesa's software rasteriser stops a
// loop only after 65535 turns.
const int trialWidth = 1280, trialHeight = 720, trialDraws = 11, deadline = 2;
const double slowFrame = 0.5;
const GLint cubeSizes[] = { 3, 2, 3 };

// The viewer's cube as it feeds it: each face two triangles of position,
// texture coordinate and normal.
static std::vector<float> cube()
{
    const float corners[6][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 1, 1 }, { 0, 1 }, { 0, 0 } };
    std::vector<float> data;
    for (int axis = 0; axis < 3; axis++)
        for (float side : { -0.5f, 0.5f })
            for (const auto& corner : corners) {
                float at[3], normal[3] = {};
                at[axis] = side;
                at[(axis + 1) % 3] = corner[0] - 0.5f;
                at[(axis + 2) % 3] = corner[1] - 0.5f;
                normal[axis] = 2 * side;
                data.insert(data.end(),
                    { at[0], at[1], at[2], corner[0], corner[1], normal[0], normal[1], normal[2] });
            }
    return data;
}

// The target and the viewer's per-frame state, as the program's use() finds it.
static void trialState(const Scene& scene)
{
    GLuint framebuffer = 0, buffers[2] = {}, vertexArray = 0, vertexBuffer = 0;
    const GLenum formats[] = { GL_RGBA8, GL_DEPTH_COMPONENT24 };
    const GLenum attachments[] = { GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT };
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(2, buffers);
    for (int i = 0; i < 2; i++) {
        glBindRenderbuffer(GL_RENDERBUFFER, buffers[i]);
        glRenderbufferStorage(GL_RENDERBUFFER, formats[i], trialWidth, trialHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachments[i], GL_RENDERBUFFER, buffers[i]);
    }
    glViewport(0, 0, trialWidth, trialHeight);
    glEnable(GL_DEPTH_TEST);
    std::vector<float> vertices = cube();
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
        vertices.data(), GL_STATIC_DRAW);
    for (GLuint i = 0, at = 0; i < 3; at += cubeSizes[i], i++) {
        glVertexAttribPointer(i, cubeSizes[i], GL_FLOAT, GL_FALSE, 8 * sizeof(float),
            reinterpret_cast<const void*>(at * sizeof(float)));
        glEnableVertexAttribArray(i);
    }
    const Shader& shader = *scene.shader;
    shader.use();
    shader.setInt("texture0", 0);
    shader.setMat4("view", glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -3.0f)));
    shader.setMat4("projection",
        glm::perspective(glm::radians(45.0f), float(trialWidth) / trialHeight, 0.1f, 100.0f));
    shader.setVec3("lightPos", glm::vec3(1.0f, 0.0f, 0.0f));
    shader.setVec3("lightColor", glm::vec3(1.0f));
    shader.setVec3("objectColor", glm::vec3(0.2f));
    shader.setVec3("viewPos", glm::vec3(0.0f, 0.0f, -3.0f));
}

// Draws of the cube, finished; their time in seconds.
static double drawCubes(const Scene& scene, int draws)
{
    auto start = std::chrono::steady_clock::now();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < draws; i++) {
        glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -3.0f));
        scene.shader->setMat4(
            "model", glm::rotate(model, glm::radians(20.0f * i), glm::vec3(1.0f, 0.3f, 0.5f)));
        glDrawArrays(GL_TRIANGLES, 0, 36);
    }
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where a frame that never finishes most often spins: the first line that
// holds a loop, the fragment stage's first.
static std::string firstLoop(const Scene& scene)
{
    const std::pair<const Source*, const std::string*> stages[]
        = { { &scene.fragment, &scene.fragmentFile }, { &scene.vertex, &scene.vertexFile } };
    for (const auto& [source, file] : stages)
        for (const Token& token : source->tokens)
            if (is(*source, token, "for") || is(*source, token, "while"))
                return *file + ":" + std::to_string(token.line);
    return scene.fragmentFile;
}

static void trial(Scene& scene)
{
    if (!scene.program)
        return;
    std::string unfinished = firstLoop(scene) + ": a frame does not finish within "
        + std::to_string(deadline) + " s; a loop that never ends is the usual cause: give each "
        + "loop an end it reaches";
    // The watch tells this from the check's other problems by its status,
    // and the check it runs ends with it.
    const char* asked = std::getenv("VIEWER_CHECK_UNFINISHED_STATUS");
    int status = asked ? std::atoi(asked) : 1;
    if (asked)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::mutex lock;
    std::condition_variable over;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> held(lock);
        if (over.wait_for(held, std::chrono::seconds(deadline), [&] { return finished; }))
            return;
        for (const std::string& line : scene.lines)
            std::cout << printable(line) << "\n";
        std::cout << printable(unfinished) << std::endl;
        std::_Exit(status);
    });
    trialState(scene);
    drawCubes(scene, 1);
    double seconds = drawCubes(scene, trialDraws);
    {
        std::lock_guard<std::mutex> held(lock);
        finished = true;
    }
    over.notify_one();
    watchdog.join();
    if (seconds > slowFrame)
        scene.lines.push_back(scene.fragmentFile + ": warning: a frame takes "
            + std::to_string(std::lround(seconds * 1000)) + " ms here (" + glString(GL_RENDERER)
            + "), so the picture moves in steps; a loop of many turns is the usual cause");
}

// Report: a line a problem or warning, nothing for a sound scene; warnings
// alone leave it sound.
static int report(const Scene& scene, EGLDisplay display)
{
    for (const std::string& line : scene.lines)
        std::cout << printable(line) << "\n";
    std::cout.flush();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(display);
    return scene.problems ? 1 : 0;
}

// The probe, for the launcher: tried on the scene as it builds, before any
// window; silent if it builds, one line and 2 if not, or 1 where the scene
// itself does not build.
static int tryProbe(const Scene& scene, const Probe& probe)
{
    std::string why;
    const Source sources[2] = { scene.vertex, scene.fragment };
    const std::string names[2] = { scene.vertexFile, scene.fragmentFile };
    GLint linked = 0;
    if (scene.program)
        glGetProgramiv(static_cast<GLuint>(scene.program), GL_LINK_STATUS, &linked);
    if (!linked) {
        std::cerr << "viewer: --probe '" << printable(probe.typed) << "': the scene's shaders do"
                  << " not build, so there is nothing to probe: viewer --check says why"
                  << std::endl;
        return 1;
    }
    GLuint program = probeProgram(sources, names, probe, scene.program, why);
    if (program)
        glDeleteProgram(program);
    else
        std::cerr << "viewer: " << printable(why) << std::endl;
    return program ? 0 : 2;
}

// Arguments: the probe's, for the launcher, then at most the scene's
// directory. Returns a status to end with, or 0.
static int arguments(int argc, char** argv, Probe& probe, bool& probing, const char*& directory)
{
    std::string why;
    int x = 0, y = 0;
    for (int at = 1; at < argc; at++) {
        std::string option = argv[at];
        bool valued = option == "--probe" || option == "--range" || option == "--pixel";
        if (valued && at + 1 == argc)
            return misuse(option + " needs a value");
        if (option == "--probe")
            why = parseProbe(argv[++at], probe);
        else if (option == "--range")
            why = parseRange(argv[++at], probe);
        else if (option == "--pixel")
            why = parsePixel(argv[++at], x, y);
        else if (option[0] == '-')
            return misuse("unknown option " + option);
        else if (directory)
            return misuse("one directory at most, not " + std::to_string(argc - at + 1));
        else
            directory = argv[at];
        probing = probing || option == "--probe";
        if (!why.empty()) {
            std::cerr << "viewer: " << printable(why) << std::endl;
            return 2;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    Probe probe;
    bool probing = false;
    const char* directory = nullptr;
    if (int status = arguments(argc, argv, probe, probing, directory))
        return status;
    EGLDisplay display = EGL_NO_DISPLAY;
    Scene scene;
    if (int status = context(argv, display))
        return status;
    // The watch starts its check ahead, the context made, and sends a byte
    // at the save; none comes once the watch has gone.
    char go = 0;
    if (std::getenv("VIEWER_CHECK_STANDBY") && read(0, &go, 1) != 1)
        return 0;
    if (int status = files(directory, scene))
        return status;
    build(scene);
    if (probing)
        return tryProbe(scene, probe);
    contract(scene);
    image(scene);
    trial(scene);
    return report(scene, display);
}
