"""The scene author's commands, installed from BUILD_DIR into a prefix of
one's own. --check: a table of scenes, each with one mistake (or none), and
the exact lines and status it gives, run with no display at all; its image
line is the one the real viewer prints for the same file. --watch: one run
on Xvfb through a table of saves of every kind, each the frame and messages
of a shot of the same files in the same window; under openbox the editor
keeps the focus; Ctrl-C leaves no process. --new: the copy draws
the frame of the scene it came from (phong by default), as plain files; a
DIR that holds only hidden entries (.git) is taken, one with another is
refused."""
import os
import re
import shutil
import signal
import subprocess
import tempfile

import harness

CLOCK = 1.0
NAMES = ("model, view, projection (mat4), lightPos, lightColor, objectColor, viewPos (vec3) and texture0"
         " (sampler2D)")
INPUTS = "0 (vec3 position), 1 (vec2 texture coordinate) and 2 (vec3 normal)"
V, F, IMAGE = "{dir}/Shaders/OG_V.glsl", "{dir}/Shaders/OG_F.glsl", "{dir}/test.png"
VERTEX = """#version 460 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aTex;
layout(location = 2) in vec3 aNormal;
uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
out vec3 shade;
void main() { shade = aNormal + vec3(aTex, 1.0); gl_Position = projection * view * model * vec4(aPos, 1.0); }
"""
FRAGMENT = """#version 460 core
in vec3 shade;
out vec4 FragColor;
uniform vec3 objectColor;
uniform vec3 lightColor;
uniform sampler2D texture0;
void main() { FragColor = vec4(objectColor * lightColor * shade, 1.0) * texture(texture0, shade.xy); }
"""
NEVER_SET = ": uniform %s is never set by the viewer, which sets " + NAMES + ": use one of these names, or a constant"
MISSING = (": missing; the viewer reads the %s from here: create it, or name the directory that holds Shaders/ and"
           " test.png")
NO_IMAGE = (': missing; the viewer prints "failed to load test.png" and draws the cubes without a surface: put the'
            " image there")
LEGACY = " is not in core GLSL; "
UNDECLARED = " is declared nowhere; declare it before it is used, or correct the name"
TWO_TYPES = (": the vertex stage's out shade is a vec3, but the fragment stage's in shade a vec4; declare both of one"
             " type: ")
VERSION = (" is not one for the viewer's OpenGL 4.6 core context, and the driver's other errors follow from it; a"
           " 4.6 core shader begins with: `#version 460 core`")
NO_TEXTURE = (": warning: the fragment stage never reads texture0, so the image (test.png) does not show on the cubes;"
              " read it in main with texture(texture0, the texture coordinate the vertex stage passes on)")
BIG = (": larger than 1 MiB, the most the check reads of a shader, so it is not read; a shader is text of a few"
       " kilobytes: make it one")
MAIN = "void main() { FragColor = vec4(objectColor * lightColor * shade, 1.0) * texture(texture0, shade.xy); }"
UNFINISHED = (": a frame does not finish within 2 s; a loop that never ends is the usual cause: give each loop an end"
              " it reaches")
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"


def swap(text, *pairs):
    """text with each (old, new) pair replaced, as bytes."""
    for old, new in pairs:
        assert old in text, old
        text = text.replace(old, new)
    return text.encode()


# name: (files as harness.stage takes them, or "pipe", "directory" or "loop" in a file's place, the directory checked
# below the staged one, expected lines).
# "…" in a line stands for the driver's own words; "{viewer}" for the line the viewer prints.
CHECKS = {
    "sound": ({}, "", []),
    "misspelled uniform": ({"fragment": swap(FRAGMENT, ("lightColor", "lightColour"))}, "",
                           [F + ":5" + NEVER_SET % "lightColour"]),
    "vec4 where the viewer sends vec3": (
        {"fragment": swap(FRAGMENT, ("vec3 lightColor", "vec4 lightColor"), ("lightColor *", "lightColor.rgb *"))},
        "", [F + ":5: uniform lightColor is declared vec4, but the viewer sends a vec3: declare it as vec3"
             " lightColor"]),
    "a matrix of another size, in the vertex stage": (
        {"vertex": swap(VERTEX, ("mat4 model;", "mat3 model;"), ("model * vec4(aPos, 1.0)", "vec4(model * aPos, 1)"))},
        "", [V + ":5: uniform model is declared mat3, but the viewer sends a mat4: declare it as mat4 model"]),
    "a uniform of its own": (
        {"fragment": swap(FRAGMENT, ("out vec4", "uniform float iTime;\nout vec4"), ("shade, 1.0)", "shade, iTime)"))},
        "", [F + ":3" + NEVER_SET % "iTime"]),
    "a uniform of its own, a parameter of its name above it": (
        {"fragment": swap(FRAGMENT, ("void main() {", "float f(float iTime) { return iTime; }\nuniform float iTime;\n"
                                     "void main() {"), ("shade, 1.0)", "shade, f(iTime))"))},
        "", [F + ":8" + NEVER_SET % "iTime"]),
    "a uniform array of its own": ({"fragment": swap(FRAGMENT, ("out vec4", "uniform float w[2];\nout vec4"),
                                                     ("shade, 1.0)", "shade, w[1])"))}, "",
                                   [F + ":3" + NEVER_SET % "w"]),
    "a uniform of its own, named by a macro": (
        {"fragment": swap(FRAGMENT, ("out vec4", "#define NAME(x) my##x\nuniform float NAME(Time);\nout vec4"),
                          ("shade, 1.0)", "shade, NAME(Time))"))}, "", [F + NEVER_SET % "myTime"]),
    "a uniform of its own, 300 letters long": (
        {"fragment": swap(FRAGMENT, ("out vec4", "uniform float %s;\nout vec4" % ("u" * 300)),
                          ("shade, 1.0)", "shade, %s)" % ("u" * 300)))}, "", [F + ":3" + NEVER_SET % ("u" * 300)]),
    "uniforms of its own, declared in both stages, each used in one": (
        {"vertex": swap(VERTEX, ("out vec3", "uniform float onlyV, onlyF;\nout vec3"), ("aTex, 1.0", "aTex, onlyV")),
         "fragment": swap(FRAGMENT, ("out vec4", "uniform float onlyV, onlyF;\nout vec4"),
                          ("shade, 1.0)", "shade, onlyF)"))}, "",
        [V + ":8" + NEVER_SET % "onlyV", F + ":3" + NEVER_SET % "onlyF"]),
    "built-ins read: gl_DepthRange, gl_VertexID": (
        {"vertex": swap(VERTEX, ("vec3(aTex, 1.0)", "vec3(aTex, gl_VertexID)")),
         "fragment": swap(FRAGMENT, ("shade, 1.0)", "shade, gl_DepthRange.far)"))}, "", []),
    "a colour output whose name begins with gl": ({"fragment": swap(FRAGMENT, ("FragColor", "glow"))}, "", []),
    "the sampler under another name": ({"fragment": swap(FRAGMENT, ("texture0", "tex"))}, "",
                                       [F + ":6" + NEVER_SET % "tex"]),
    "the sampler of another kind": (
        {"fragment": swap(FRAGMENT, ("sampler2D texture0", "sampler3D texture0"), ("shade.xy", "shade"))}, "",
        [F + ":6: uniform texture0 is declared sampler3D, but the viewer sends a sampler2D: declare it as sampler2D"
         " texture0"]),
    "an input at location 3": ({"vertex": swap(VERTEX, ("location = 2", "location = 3"))}, "",
                               [V + ": input aNormal at location 3 is never fed; the viewer feeds locations " + INPUTS
                                + ": give it one of these with layout(location = N)"]),
    "a uniform of one type in one stage, of another in the other": (
        {"vertex": swap(VERTEX, ("out vec3", "uniform vec4 lightColor;\nout vec3"),
                        ("aTex, 1.0", "aTex, lightColor.x"))},
        "", [F + ": does not link with " + V + ": error: …; make the two stages' declarations agree"]),
    "a position of another type": ({"vertex": swap(VERTEX, ("vec3 aPos", "vec4 aPos"), ("vec4(aPos, 1.0)", "aPos"))},
                                   "", [V + ": input aPos at location 0 is declared vec4, but the viewer feeds a vec3"
                                        " position there: declare it as vec3"]),
    "an input of another type": ({"vertex": swap(VERTEX, ("vec2 aTex;", "vec3 aTex;"), ("aTex, 1.0", "aTex"))}, "",
                                 [V + ": input aTex at location 1 is declared vec3, but the viewer feeds a vec2 texture"
                                  " coordinate there: declare it as vec2"]),
    "a missing fragment file": ({"fragment": False}, "", [F + MISSING % "fragment shader"]),
    "an unknown error on line 7": ({"fragment": swap(FRAGMENT, ("void main() {", "void main() { 1 = 2;"))}, "",
                                   [F + ":7: does not compile: …; correct the fragment shader there"]),
    "thirty errors, a log longer than the viewer's 1024 characters": (
        {"fragment": swap(FRAGMENT, ("void main() {", "void main() {" + "\n1 = 2;" * 30))}, "",
        [F + ":%d: does not compile: error: non-lvalue in assignment; correct the fragment shader there" % line
         for line in range(8, 38)]),
    "an error about a name that reads warning": ({"fragment": swap(FRAGMENT, ("main() {", "main() { warning;"))}, "",
                                                 [F + ":7: warning" + UNDECLARED]),
    "an input the vertex stage never writes": (
        {"fragment": swap(FRAGMENT, ("in vec3 shade;", "in vec3 shade;\nin vec3 other;"), ("* shade", "* other"))},
        "", [F + ":3: the fragment stage's in other is never written by the vertex stage; declare it out, of the same"
             " type, in the vertex shader and write it there"]),
    "stages of two types": ({"fragment": swap(FRAGMENT, ("in vec3", "in vec4"), ("r * shade,", "r * shade.xyz,"))},
                            "", [F + ":2" + TWO_TYPES + "`in vec3 shade;`"]),
    "stages of two types, the input declared over two lines": (
        {"fragment": swap(FRAGMENT, ("in vec3", "in\nvec4"), ("r * shade,", "r * shade.xyz,"))},
        "", [F + ":3" + TWO_TYPES + "`vec3 shade;`"]),
    "stages of two types, below a comment line of 300 KB that reads like an input": (
        {"fragment": swap(FRAGMENT, ("in vec3", "// in " + "x " * 150000 + "\nin vec4"),
                          ("r * shade,", "r * shade.xyz,"))},
        "", [F + ":3" + TWO_TYPES + "`in vec3 shade;`"]),
    "no #version, a comment first": ({"fragment": swap(FRAGMENT, ("#version 460 core\n", "// lit\n"))}, "", [
        F + ":1: no #version line, so the driver reads this file as GLSL 1.10; a 4.6 core shader begins with:"
        " `#version 460 core`"]),
    "#version after a line": ({"fragment": swap(FRAGMENT, ("#version 460 core\nin vec3 shade;",
                                                           "in vec3 shade;\n#version 460 core"))}, "",
                              [F + ":2: #version comes after other lines; make it the file's first line"]),
    "gl_FragColor": ({"fragment": swap(FRAGMENT, ("out vec4 FragColor;\n", ""), ("FragColor =", "gl_FragColor ="))},
                     "", [F + ":6: gl_FragColor" + LEGACY + "declare an output of your own, out vec4 FragColor;"
                          " before main, and write that: `" + MAIN + "`"]),
    "gl_FragData": ({"fragment": swap(FRAGMENT, ("out vec4 FragColor;\n", ""), ("FragColor =", "gl_FragData[0] ="))},
                    "", [F + ":6: gl_FragData" + LEGACY + "declare an output of your own, out vec4 FragColor;"
                         " before main, and write that: `" + MAIN + "`"]),
    "texture2D": ({"fragment": swap(FRAGMENT, ("texture(", "texture2D("))}, "",
                  [F + ":7: texture2D" + LEGACY + "texture() reads every kind of sampler: `" + MAIN + "`"]),
    "texture2DProj": ({"fragment": swap(FRAGMENT, ("texture(texture0, shade.xy)", "texture2DProj(texture0, shade)"))},
                      "", [F + ":7: texture2DProj" + LEGACY + "textureProj() reads every kind of sampler: `"
                           + MAIN.replace("texture(texture0, shade.xy)", "textureProj(texture0, shade)") + "`"]),
    "textureCube": ({"fragment": swap(FRAGMENT, ("sampler2D", "samplerCube"),
                                      ("texture(texture0, shade.xy)", "textureCube(texture0, shade)"))},
                    "", [F + ":7: textureCube" + LEGACY + "texture() reads every kind of sampler: `"
                         + MAIN.replace("shade.xy)", "shade)") + "`"]),
    "attribute": ({"vertex": swap(VERTEX, ("layout(location = 0) in", "attribute"))}, "",
                  [V + ":2: attribute" + LEGACY + "a vertex input is declared in, at the location the viewer feeds (0"
                   " position, 1 texture coordinate, 2 normal): `layout(location = N) in vec3 aPos;`"]),
    "varying": ({"vertex": swap(VERTEX, ("out vec3", "varying vec3"))}, "",
                [V + ":8: varying" + LEGACY + "what the vertex stage passes on is declared out: `out vec3 shade;`"]),
    "a missing semicolon": ({"fragment": swap(FRAGMENT, ("texture0;", "texture0"))}, "", [
        F + ":6: this statement lacks its closing semicolon; end it with one: `uniform sampler2D texture0;`"]),
    "a missing semicolon, the next statement after a blank and a comment, over two lines": (
        {"fragment": swap(FRAGMENT, ("texture0;\nvoid main() { ", "texture0\n /* lit */ void main() {\n"))}, "",
        [F + ":6: this statement lacks its closing semicolon; end it with one: `uniform sampler2D texture0;`"]),
    "a missing semicolon, the next statement after a character of this one": (
        {"fragment": swap(FRAGMENT, ("lightColor;\nuniform sampler2D texture0;\nvoid", "lightColor[1\n] void"))}, "",
        [F + ":6: this statement lacks its closing semicolon; end it with one: `…`"]),
    "a missing semicolon, a blank and a comment before the last line": (
        {"fragment": swap(FRAGMENT, ("texture0;", "texture0 // the image\n\n  // lit"))}, "",
        [F + ":6: this statement lacks its closing semicolon; end it with one: `uniform sampler2D texture0;`"]),
    "a warning and an error": ({"fragment": swap(FRAGMENT, ("main() {", "main() { float u; FragColor = vec4(u); x;"))},
                               "", [F + ":7: warning: `u' used uninitialized",
                                    F + ":7: x" + UNDECLARED]),
    "depth but no colour written": ({"fragment": swap(FRAGMENT, ("FragColor =", "gl_FragDepth = 0.5; vec4 unused ="))},
                                    "", [F + ": writes no colour, so the viewer draws whatever the GPU leaves there;"
                                         " write one in main, to an output declared before it: out vec4 FragColor;"]),
    "no gl_Position written": ({"vertex": swap(VERTEX, ("gl_Position =", "vec4 unused ="))}, "", [
        V + ": never writes gl_Position, so no cube reaches the screen; set it in main: gl_Position = projection *"
        " view * model * vec4(aPos, 1.0);"]),
    "#version 330 core": ({"vertex": swap(VERTEX, ("460", "330")), "fragment": swap(FRAGMENT, ("460", "330"))}, "",
                          []),
    "an unused uniform": ({"fragment": swap(FRAGMENT, ("out vec4", "uniform float unused;\nout vec4"))}, "", []),
    "a JPEG image": ({"image": JPEG}, "", ["{viewer}"]),
    "an image cut off": ({"image": harness.read("test.png")[:300]}, "", ["{viewer}"]),
    "a missing image": ({"image": False}, "", [IMAGE + NO_IMAGE]),
    "a frame that never ends": ({"fragment": harness.ENDLESS}, "", [F + NO_TEXTURE, F + ":5" + UNFINISHED]),
    "a missing vertex shader, the others there": ({"vertex": False}, "", [V + MISSING % "vertex shader"]),
    "a pipe and a directory where files belong": ({"fragment": "pipe", "image": "pipe", "vertex": "directory"}, "", [
        V + ": a directory, where the viewer reads the vertex shader: make it a file",
        F + ": not a regular file but a pipe or a device, on which the viewer would wait or read without end; it reads"
        " the fragment shader from here: make it a file",
        IMAGE + ": not a regular file but a pipe or a device, on which the viewer would wait or read without end: make"
        " it an image file"]),
    "a fragment shader that is a link to itself": ({"fragment": "loop"}, "", [
        F + ": cannot be read (Too many levels of symbolic links); the viewer reads the fragment shader from here:"
        " make it readable"]),
    "a directory that is not a scene": ({}, "Shaders", ["{dir}/Shaders/Shaders/OG_V.glsl" + MISSING % "vertex shader",
                                                        "{dir}/Shaders/Shaders/OG_F.glsl" + MISSING % "fragment shader",
                                                        "{dir}/Shaders/test.png" + NO_IMAGE]),
    "an escape sequence in a comment on a texture2D line": (
        {"fragment": swap(FRAGMENT, ("texture(", "texture2D("), ("}\n", "} // \x1b]0;owned\x07\x1b[2J\x9b\t\n"))}, "",
        [F + ":7: texture2D" + LEGACY + "texture() reads every kind of sampler: `" + MAIN
         + " // \\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b\t`"]),
    "texture2D, each line ended CRLF": ({"fragment": FRAGMENT.replace("\n", "\r\n").replace("texture(", "texture2D(")
                                         .encode()}, "", [F + ":7: texture2D" + LEGACY + "texture() reads every kind of"
                                                          " sampler: `" + MAIN + "`"]),
    "a missing semicolon after a quote left open": ({"fragment": swap(FRAGMENT, ("texture0;", 'texture0 "abc'))}, "", [
        F + ':6: this statement lacks its closing semicolon; end it with one: `uniform sampler2D texture0 "abc;`']),
    "a fragment shader of 1 MiB": ({"fragment": FRAGMENT.encode().ljust(1 << 20)}, "", []),
    "a fragment shader of 1 MiB and a byte": ({"fragment": FRAGMENT.encode().ljust((1 << 20) + 1)}, "", [F + BIG]),
    "a vertex shader of 64 MiB of NUL bytes": ({"vertex": bytes(64 << 20)}, "", [V + BIG]),
    "a NUL byte on line 7": ({"fragment": swap(FRAGMENT, ("void main() {", "void\0 main() {"))}, "",
                             [F + ":7: a NUL byte, where GL stops reading the shader, so nothing after it is compiled;"
                              " remove it"]),
    "a fragment shader that links to one written for GLSL 1.10": ({"fragment": "linked"}, "", [
        F + ":7: texture2D" + LEGACY + "texture() reads every kind of sampler: `" + MAIN + "`"]),
    "a vec4 given to a vec3, a vec2 to a float, a vec3 to a vec4 twice, the second over two lines": (
        {"fragment": swap(FRAGMENT, ("void main() {", "void main() {\nvec3 c = texture(texture0, shade.xy) * 2.0;\n"
                                     "float f; f = shade.xy;\nvec4 v = shade; // lit\nvec4 w = shade\n* 1.0;\n"))}, "",
        [F + ":8: a vec4 is given to a vec3 variable; take three of its four components with .rgb or .xyz: `vec3 c ="
         " (texture(texture0, shade.xy) * 2.0).rgb;`",
         F + ":9: a vec2 is given to a float variable; take one component with .x, or the length with length(): `float"
         " f; f = shade.xy.x;`",
         F + ":10: a vec3 is given to a vec4 variable; add a fourth component with vec4(x, 1.0): `vec4 v = vec4(shade,"
         " 1.0); // lit`", F + ":11: a vec3 is given to a vec4 variable; add a fourth component with vec4(x, 1.0)"]),
    "a misspelled name, used twice, and one of the viewer's uniforms, first on its line": (
        {"fragment": swap(FRAGMENT, ("void main() {", "uniform float ambientStrength;\nvoid main() {\n"
                                     "float a = ambientStrenght;\nfloat b = ambientStrenght;\nlightPoss.x;\n"))}, "",
        [F + ":9: ambientStrenght is declared nowhere; you may mean ambientStrength, named first on line 7: `float a ="
         " ambientStrength;`", F + ":11: lightPoss is declared nowhere; you may mean the viewer's uniform lightPos,"
         " declared before main as uniform vec3 lightPos;: `lightPos.x;`"]),
    "names declared nowhere, each near two declared, two letters over, of 64 letters, or too far": (
        {"fragment": swap(FRAGMENT, ("void main() {", "uniform float abmienx, ambient, mabienx, %s;\nvoid main() {\n"
                                     "float a = mabient;\nfloat b = abmient;\nfloat c = ambientxx;\nfloat d = %sb;\n"
                                     "float e = modlq;\n"
                                     % ("a" * 64, "a" * 63)))}, "",
        [F + ":%d: %s is declared nowhere; you may mean %s, named first on line 7: `float %s = %s;`" % row for row in (
            (9, "mabient", "ambient", "a", "ambient"), (10, "abmient", "abmienx", "b", "abmienx"),
            (11, "ambientxx", "ambient", "c", "ambient"), (12, "a" * 63 + "b", "a" * 64, "d", "a" * 64))]
        + [F + ":13: modlq" + UNDECLARED]),
    "a member of a uniform block named as the viewer's": (
        {"fragment": swap(FRAGMENT, ("uniform vec3 lightColor;", "uniform Light {\n vec3 lightColor;\n};"))}, "",
        [F + ":6: uniform lightColor is in a uniform block, which the viewer's writes by name never reach, so it is"
         " never set; declare it on its own, outside the block: uniform vec3 lightColor;"]),
    "texture0 never read": ({"fragment": swap(FRAGMENT, (" * texture(texture0, shade.xy)", ""))}, "",
                            [F + NO_TEXTURE]),
    "viewPos taken for the eye": (
        {"vertex": swap(VERTEX, ("out vec3", "uniform vec3 viewPos;\nout vec3"), ("= aNormal", "= viewPos - aPos"))},
        "", [V + ":10: warning: viewPos is not where the eye is: the viewer sends (0, 0, -3), the view's translation,"
             " and the eye stands at its opposite, (0, 0, 3); take the direction to the eye from -viewPos: `"
             + VERTEX.split("\n")[8].replace("= aNormal", "= -viewPos - aPos") + "`"]),
    "viewPos negated, and a local of its name": (
        {"vertex": swap(VERTEX, ("out vec3", "uniform vec3 viewPos;\nout vec3"), ("= aNormal", "= -viewPos - aPos")),
         "fragment": swap(FRAGMENT, ("void main() {", "void main() {\nvec3 viewPos = shade;\n"
                                     "vec3 d = viewPos - shade;"))},
        "", []),
    **{"#version " + version: ({"fragment": swap(FRAGMENT, ("460 core", version))}, "",
                               [F + ":1: #version " + (version or "without a number") + VERSION])
       for version in ("470 core", "4.6", "120", "300 es", "460 compatibility", "")},
    "#version of 75 characters": ({"fragment": swap(FRAGMENT, ("460 core", "460 core" + " x" * 32 + "  y"))}, "",
                                  [F + ":1: #version 460 core" + " x" * 28 + VERSION]),
}
CHECK_MISUSE = "Usage: viewer --check [DIR | --example NAME]\n"

SCENE = ["Shaders/OG_V.glsl", "Shaders/OG_F.glsl", "test.png"]
FLAT = "#version 460 core\nout vec4 FragColor;\nvoid main() { FragColor = vec4(%s, 1.0); }\n"
BROKEN = b"#version 460 core\nvoid main() { nonsense }\n"
# One run of --watch --at 2.0, started with Shaders/ away: how each save is made, the file, what it holds (None:
# the shipped file), the verdict and the check's lines ("…" the driver's words). A burst's ten are renames, each
# whole, as a save-all makes them, and read once a frame at most. A file deleted is made again only after a few
# frames, and left empty for a few more. A file not the scene's is not read. A save that does not build, load or
# finish its frame leaves the frame before it.
SHOWN, AGAIN, IMAGE_AGAIN = "reloaded", "reloaded; it builds again", "reloaded; it loads again"
NOT_BUILT, NOT_READ = "does not build, so the last good scene stays", "does not load, so the last good image stays"
NOT_FINISHED = "its frame did not finish, so the last good scene stays; a loop that never ends is the usual cause"
SAVES = [
    ("rename", "Shaders", None, AGAIN, []),
    ("in place", "Shaders/OG_F.glsl", (FLAT % "0.8, 0.2, 0.6").encode(), SHOWN, [F + NO_TEXTURE]),
    ("rename", "Shaders/OG_F.glsl", BROKEN, NOT_BUILT, [F + ":2: …"]),
    ("cp over", "Shaders/OG_F.glsl", None, AGAIN, []),
    ("rename", "Shaders/OG_V.glsl", harness.read("Shaders/OG_V.glsl").replace(b"(FragPos, 1", b"(FragPos / 2, 1"),
     SHOWN, []),
    ("in place", "Shaders/OG_V.glsl", None, SHOWN, []),
    ("cp over", "test.png", harness.png(48, 20, lambda x, y: (x * 5, 200), colour_type=4), SHOWN, []),
    ("delete and create", "test.png", JPEG, NOT_READ, [harness.IMAGE_LINE + "…"]),
    ("rename", "test.png", None, IMAGE_AGAIN, []),
    ("delete and create", "Shaders/OG_V.glsl",
     harness.read("Shaders/OG_V.glsl").replace(b"(FragPos, 1", b"(FragPos * 0.75, 1"), SHOWN, []),
    ("burst of ten", "Shaders/OG_F.glsl", (FLAT % "0.1, 0.2, 0.9").encode(), SHOWN, [F + NO_TEXTURE]),
    ("in place", "Shaders/Shaders", b"not the scene's", SHOWN, []),
    ("directory swapped", "Shaders/OG_V.glsl", None, SHOWN, [F + NO_TEXTURE]),
    # Kept open by its writer: read once still, and again when closed. Then past inotify's queue: all read again.
    ("held open", "Shaders/OG_V.glsl", harness.read("Shaders/OG_V.glsl").replace(b"(FragPos, 1", b"(FragPos * 0.6, 1"),
     SHOWN, [F + NO_TEXTURE]),
    ("rename, past a queue overflow while stopped", "Shaders/OG_F.glsl", (FLAT % "0.9, 0.6, 0.1").encode(), SHOWN,
     [F + NO_TEXTURE]),
    ("rename", "Shaders/OG_F.glsl", (FLAT % "0.5, 0.5, iTime").replace("out", "uniform float iTime;\nout").encode(),
     SHOWN, [F + ":2" + NEVER_SET % "iTime", F + NO_TEXTURE]),
    ("rename", "Shaders/OG_F.glsl", harness.ENDLESS, NOT_FINISHED, [F + NO_TEXTURE, F + ":5" + UNFINISHED]),
    ("rename", "Shaders/OG_F.glsl", None, AGAIN, []),
]


def panel(shot, frame, width=1280):
    """Whether frame is the shot but for the panel of the watch's message: a box within the window's edges and its
    upper half, dark at its edges, that holds light text; or what it is instead."""
    stride = width * 3
    rows = [y for y in range(len(shot) // stride)
            if shot[y * stride:(y + 1) * stride] != frame[y * stride:(y + 1) * stride]]
    if not rows or rows[-1] - rows[0] >= 360:
        return "a panel of %d rows" % len(rows)
    columns = [x for x in range(width) if any(shot[y * stride + x * 3:y * stride + x * 3 + 3]
                                              != frame[y * stride + x * 3:y * stride + x * 3 + 3] for y in rows)]
    box = (columns[0], rows[0], columns[-1], rows[-1])
    inside = [frame[y * stride + x * 3:y * stride + x * 3 + 3] for y in range(box[1], box[3] + 1)
              for x in range(box[0], box[2] + 1)]
    edges = [frame[y * stride + x * 3:y * stride + x * 3 + 3] for y in range(box[1], box[3] + 1) for x in box[::2]]
    edges += [frame[y * stride + x * 3:y * stride + x * 3 + 3] for y in box[1::2] for x in range(box[0], box[2] + 1)]
    light, edge = sum(min(rgb) > 200 for rgb in inside), max(max(rgb) for rgb in edges)
    # Text within a line's height of the panel's top and bottom: no empty line at either end.
    lit = sorted({i // (box[2] - box[0] + 1) for i, rgb in enumerate(inside) if min(rgb) > 200}) or [-99]
    return (0 < box[0] and box[2] < width - 1 and edge < 64 and light > 500 and lit[0] < 24
            and lit[-1] > box[3] - box[1] - 24
            or "box %s, %d light pixels, edges up to %d, text rows %d to %d" % (box, light, edge, lit[0], lit[-1]))


def no_display():
    """The environment of a machine with no display and no GL override."""
    env = dict(os.environ)
    for key in ["DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"] + list(harness.GL_OVERRIDE) + list(harness.ZINK):
        env.pop(key, None)
    return env


class Authoring(harness.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = harness.install(cls.addClassCleanup)
        cls.command = os.path.join(cls.prefix, "bin", "viewer")

    def run_command(self, *args, env=None, cwd=None):
        done = subprocess.run([self.command, *args], env=env or no_display(), capture_output=True, text=True,
                              timeout=60, cwd=cwd)
        return done.returncode, done.stdout, done.stderr

    def viewer_line(self, directory):
        """What the real viewer prints about the image in directory."""
        viewer = self.viewer(directory)
        viewer.wait_window()
        viewer.escape()
        status, out, err = viewer.wait()
        blocks = harness.message_blocks(out)
        self.assertEqual([kind for kind, _ in blocks], ["image"], out)
        return harness.IMAGE_LINE + blocks[0][1]

    def test_check_names_each_mistake(self):
        for name, (files, below, expected) in CHECKS.items():
            with self.subTest(name):
                files = dict({"vertex": VERTEX.encode(), "fragment": FRAGMENT.encode()}, **files)
                specials = {"pipe": os.mkfifo, "directory": os.mkdir, "loop": lambda path: os.symlink(path, path),
                            "linked": lambda path: os.symlink("../old/F.glsl", path)}
                directory = self.stage(**{k: False if v in specials else v for k, v in files.items()})
                for key, name in (("vertex", V), ("fragment", F), ("image", IMAGE)):
                    if files.get(key) in specials:
                        specials[files[key]](name.replace("{dir}", directory))
                if files["fragment"] == "linked":
                    os.mkdir(os.path.join(directory, "old"))
                    legacy = FRAGMENT.replace("texture(", "texture2D(")
                    harness.pathlib.Path(directory, "old", "F.glsl").write_text(legacy)
                status, out, err = self.run_command("--check", os.path.join(directory, below))
                problems = [line for line in expected if ": warning: " not in line]
                self.assertEqual((status, err), (1 if problems else 0, ""), out)
                lines = [line.replace("{dir}", directory) for line in expected]
                if lines == ["{viewer}"]:
                    lines = [self.viewer_line(directory)]
                    self.assertNotEqual(lines, [harness.IMAGE_LINE], "the image's line gives no reason")
                patterns = [".+".join(re.escape(part) for part in line.split("…")) for line in lines]
                got = out.split("\n")
                self.assertEqual(got.pop(), "", out)
                self.assertEqual(len(got), len(patterns), out)
                for line, pattern in zip(got, patterns):
                    self.assertRegex(line, "^%s$" % pattern)

    def test_check_passes_the_shipped_scene_and_every_example(self):
        examples = sorted(os.listdir(os.path.join(harness.SOURCE_DIR, "examples")))
        for args in [[]] + [["--example", name] for name in examples]:
            with self.subTest(args):
                # The normals are the colour there: the image is left out on purpose.
                said = os.path.join(self.prefix, "share", "viewer", "examples", "normals", "Shaders", "OG_F.glsl")
                said = said + NO_TEXTURE + "\n" if args[1:] == ["normals"] else ""
                self.assertEqual(self.run_command("--check", *args), (0, said, ""))

    def test_check_misuse_and_no_context(self):
        check = os.path.join(self.prefix, "libexec", "viewer", "viewer-check")
        for args, line in ((["a", "b"], "one directory at most, not 2"), (["-x"], "unknown option -x"),
                           (["/nonexistent"], "cannot enter /nonexistent: No such file or directory")):
            with self.subTest(args):
                done = subprocess.run([check, *args], env=no_display(), capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (2, "", "viewer --check: %s\n%s" % (line, CHECK_MISUSE)))
        status, out, err = self.run_command("--check", "/nonexistent")
        self.assertEqual((status, out, err.split("\n")[0]), (2, "", "viewer: /nonexistent does not exist"))
        # Where the GL will not go past 4.5, one line that names what there is.
        status, out, err = self.run_command("--check", env=dict(no_display(), MESA_GL_VERSION_OVERRIDE="4.5"))
        self.assertEqual((status, out), (3, ""))
        self.assertRegex(err, r"^viewer --check: no OpenGL 4\.6 core context here: the GL offers 4\.5 .*\n$")
        # The check run directly: a scene as its argument; "/" joined with no second slash; a path that fills
        # getcwd's 4096 bytes; a working directory removed; a software GL it starts again told 4.6 and GLSL 460.
        deep = tempfile.mkdtemp(prefix="viewer-deep-")
        self.addCleanup(shutil.rmtree, deep, True)
        while len(deep) < 4095:
            deep += "/" + "d" * min(200, 4095 - len(deep) - 1)
        os.makedirs(deep)
        gone = tempfile.mkdtemp(prefix="viewer-gone-")
        self.addCleanup(shutil.rmtree, gone, True)
        for command, env, expected in (
                ([check, os.path.join(harness.SOURCE_DIR, "examples", "toon")], {}, (0, "", "")),
                ([check, "/"], {}, (1, "/Shaders/OG_V.glsl" + MISSING % "vertex shader", "")),
                ([check, deep], {}, (1, deep + "/Shaders/OG_V.glsl" + MISSING % "vertex shader", "")),
                (["sh", "-c", 'cd "$1" && rmdir "$1" && exec "$0"', check, gone], {},
                 (2, "", "viewer --check: cannot tell the scene's directory: No such file or directory")),
                ([check], {"GALLIUM_DRIVER": "softpipe"}, (0, "", "")),
                ([check], {"MESA_GLSL_VERSION_OVERRIDE": "450"}, (0, "", ""))):
            with self.subTest(command[-1], env=env):
                done = subprocess.run(command, env=dict(no_display(), **env), capture_output=True, text=True,
                                      timeout=60, cwd=harness.SOURCE_DIR)
                self.assertEqual((done.returncode, *(text.split("\n")[0] for text in (done.stdout, done.stderr))),
                                 expected)

    def test_new_copies_plain_files_that_draw_the_same(self):
        data = os.path.join(self.prefix, "share", "viewer")
        home = tempfile.mkdtemp(prefix="viewer-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.mkdir(os.path.join(home, "empty"))
        # A fresh repository, its name a dash's, and one that holds a file beside its .git.
        for name in ("-repo/.git/HEAD", "notes/.git/HEAD", "notes/notes.txt"):
            os.makedirs(os.path.dirname(os.path.join(home, name)), exist_ok=True)
            harness.pathlib.Path(home, name).write_text(name)
        for target, args, source in (("myscene", [], ["--example", "phong"]), ("empty", [], []), ("-repo", [], []),
                                     ("mytoon", ["--from", "toon"], ["--example", "toon"])):
            with self.subTest(target):
                made = os.path.join(home, target)
                self.assertEqual(self.run_command("--new", target, *args, cwd=home), (0, "", ""))
                found = sorted(os.path.relpath(os.path.join(d, f), made) for d, _, fs in os.walk(made) for f in fs)
                self.assertEqual(found, [".git/HEAD"] * (target == "-repo")
                                 + ["Shaders/OG_F.glsl", "Shaders/OG_V.glsl", "test.png"])
                origin = os.path.join(data, "examples", args[1] if args else "phong")
                for name in found[target == "-repo":]:
                    self.assertFalse(os.path.islink(os.path.join(made, name)), name)
                    self.assertEqual(harness.pathlib.Path(made, name).read_bytes(),
                                     harness.pathlib.Path(origin, name).read_bytes(), name)
                if source:
                    self.assertTrue(self.picture("/", fake_time=CLOCK, command=[self.command, made])
                                    == self.picture("/", fake_time=CLOCK, command=[self.command, *source]),
                                    "the new scene draws another frame")
        for args, status, line in [(["--new", os.path.join(home, taken)], 1, "viewer: %s is not empty; name a new or"
                                    " empty directory (hidden entries such as .git may stay)\n"
                                    % os.path.join(home, taken)) for taken in ("myscene", "notes")] + [
                                   (["--new", os.path.join(data, "test.png")], 1, "viewer: %s exists and is not a"
                                    " directory; name a new one\n" % os.path.join(data, "test.png")),
                                   (["--new", os.path.join(home, "x"), "--from", "shiny"], 2,
                                    'viewer: no example named "shiny"; the examples are: '),
                                   (["--new", ""], 2, "viewer: --new needs the directory to make\nUsage: "),
                                   (["--new", os.path.join(home, "x"), "extra"], 2,
                                    "viewer: --new takes its directory, and --from NAME, only\nUsage: ")]:
            with self.subTest(args):
                got = self.run_command(*args)
                self.assertEqual(got[:2], (status, ""))
                # A line that ends is the whole of stderr; the others go on with the usage.
                self.assertTrue(got[2] == line if line.endswith("\n") else got[2].startswith(line), got[2])
        left = [os.path.exists(os.path.join(home, "x")), sorted(os.listdir(os.path.join(home, "notes"))),
                harness.pathlib.Path(home, "-repo/.git/HEAD").read_text()]
        self.assertEqual(left, [False, [".git", "notes.txt"], "-repo/.git/HEAD"], "the refusals, the .git kept")

    def save(self, watch, directory, how, name, content):
        """Saves as an editor would; returns the files the watch names."""
        path, saves = os.path.join(directory, name), [name] * (name in SCENE)
        if name == "Shaders":
            return os.rename(path + ".away", path) or ["Shaders/OG_V.glsl", "Shaders/OG_F.glsl"]
        if how == "directory swapped":  # the file removed, then the whole directory replaced by one that has it
            shaders, new = os.path.join(directory, "Shaders"), os.path.join(directory, "Shaders.new")
            shutil.copytree(shaders, new)
            harness.pathlib.Path(new, os.path.basename(name)).write_bytes(harness.read(name) if content is None
                                                                          else content)
            os.unlink(path)
            watch.more_frames(3)
            os.rename(shaders, shaders + ".old")
            os.rename(new, shaders)
            return SCENE[:2]
        if how.endswith("while stopped"):
            os.killpg(watch.proc.pid, signal.SIGSTOP)
            for k in range(int(harness.pathlib.Path("/proc/sys/fs/inotify/max_queued_events").read_text()) // 2 + 1):
                open(os.path.join(directory, "made-%d" % k), "w").close()  # two events each: made and closed
            os.rename(harness.pathlib.Path(path + ".new").write_bytes(content) and path + ".new", path)
            os.killpg(watch.proc.pid, signal.SIGCONT)
            return SCENE
        if how == "held open":
            with open(path, "wb", buffering=0) as held:
                before = watch.stderr(), held.write(content)  # what was shown before the write
                watch.until(lambda: watch.stderr() != before[0], "a save held open")
            return saves
        if how == "delete and create":
            os.unlink(path)
            saves = SCENE[:2] if name in SCENE[:2] else saves
            for partner in set(saves) - {name}:
                harness.pathlib.Path(directory, partner).write_bytes(harness.read(partner))
            before = watch.stdout(), watch.stderr()
            watch.more_frames(3)
            with open(path, "wb") as made:  # made, and left empty for a while
                watch.more_frames(3)
                self.assertEqual((watch.stdout(), watch.stderr()), before, "reported while %s is gone or empty" % name)
                made.write(harness.read(name) if content is None else content)
            return saves
        burst = [(FLAT % ("0.%d, 0.5, 0.5" % i)).encode() for i in range(9)] * how.startswith("burst")
        for data in burst + [harness.read(name) if content is None else content]:
            new = path + ".new" * (how not in ("in place", "delete and create"))
            harness.pathlib.Path(new).write_bytes(data)
            if new != path:
                subprocess.run(["cp" if how == "cp over" else "mv", new, path], check=True)
        return saves

    def shot(self, directory, status=0):
        """The shot's standard output and picture, its status as given."""
        self.addCleanup(harness.pathlib.Path(directory + ".png").unlink, True)
        done = self.run_command("--shot", directory + ".png", "--at", "2.0", directory)
        self.assertEqual((done[0], bool(done[2])), (status, status != 0), done[2])
        rgb = subprocess.run(["convert", directory + ".png", "-depth", "8", "rgb:-"], capture_output=True, check=True)
        return done[1], rgb.stdout

    def test_watch_reloads_each_save_in_the_same_viewer(self):
        directory = self.stage()
        os.rename(os.path.join(directory, "Shaders"), os.path.join(directory, "Shaders.away"))
        # Standard input closed, so that the watch's own descriptor may be 0.
        watch = self.viewer(directory, command=["sh", "-c", 'exec "$@" <&-', "sh", self.command, "--watch", "--at",
                                                "2.0", directory])
        window = watch.wait_window(frames=12)
        descriptors = os.listdir("/proc/%d/fd" % watch.proc.pid)  # the next check's two among them
        last = watch.grab()[2]
        self.assertEqual(self.shot(directory, 1), (watch.stdout(), last), "the first frame")
        for how, name, content, verdict, checked in SAVES:
            what, out, err, shown = "%s of %s" % (how, name), watch.stdout(), watch.stderr(), watch.frames()
            saves = self.save(watch, directory, how, name, content)
            lines = "".join("viewer: %s/%s changed: %s\n" % (directory, save, verdict) for save in saves)
            block = re.escape(lines) + "".join(".+".join(re.escape(part.replace("{dir}", directory))
                                                         for part in line.split("…")) + "\n" for line in checked)
            watch.until(lambda: watch.stderr().count("\n") >= err.count("\n") + len(saves) * bool(lines)
                        + len(checked), what)
            done = watch.frames()
            watch.more_frames(3)
            reads = watch.stderr()[len(err):].count(lines) if how.startswith(("burst", "held")) else 1
            self.assertTrue(1 <= reads <= watch.frames() - shown, "%s: %d reads" % (what, reads))
            self.assertRegex(watch.stderr()[len(err):], "^(%s){%d}$" % (block, reads), what)
            frame = watch.grab()[2]  # a frame's difference in full would take minutes to print
            if verdict == NOT_FINISHED:  # refused while the frames went on, and none printed
                self.assertEqual(watch.stdout()[len(out):], "", what)
                self.assertGreater(done - shown, 3, "frames while the check ran")
            elif verdict in (NOT_BUILT, NOT_READ):
                self.assertEqual(self.shot(directory, 1)[0], watch.stdout()[len(out):], what)
            else:
                said, last = self.shot(directory)
                self.assertEqual(said, watch.stdout()[len(out):], what)
            # The last good frame, and over it the verdict while a save failed or the check found problems.
            message = verdict not in (SHOWN, AGAIN, IMAGE_AGAIN) or any(NO_TEXTURE not in line for line in checked)
            self.assertEqual(panel(last, frame) if message else frame == last, True, what)
            self.assertEqual(watch.x("xdotool", "search", "--name", "^title$").stdout.split(), [window], what)
        watch.more_frames(12)
        self.assertEqual(len(os.listdir("/proc/%d/fd" % watch.proc.pid)), len(descriptors), "descriptors left open")
        # Escape while a check runs: the watch ends within frames, its check with it.
        self.save(watch, directory, "rename", "Shaders/OG_F.glsl", harness.ENDLESS)
        watch.more_frames(3)
        watch.escape()
        self.assertEqual(watch.wait(5)[0], 0)
        self.assertTrue(harness.poll(lambda: not self.group_alive(watch.proc.pid), 2), "a process is left")

    def test_watch_probe_follows_the_pointer_and_each_save(self):
        # Every pixel covered, its shade a ramp across the window: 0 to 1 over x = 0 to 1280 through --range 0,640.
        ramp = "#version 460 core\nout vec4 FragColor;\nvoid main() { float %s = gl_FragCoord.x * 0.5; FragColor ="
        directory = self.stage(vertex=b"#version 460 core\nlayout(location = 0) in vec3 aPos;\nvoid main() {"
                               b" gl_Position = vec4(aPos.xy * 4.0, 0.0, 1.0); }\n",
                               fragment=(ramp % "shade" + " vec4(shade); }\n").encode())
        watch = self.viewer(directory, command=[self.command, "--watch", "--probe", "shade", "--range", "0,640",
                                                directory])
        window = watch.wait_window(frames=3)
        grey = [round(255 * (x + 0.5) / 1280) for x in range(1280)]
        for saved, (name, x, y, verdict) in enumerate((("shade", 900, 300, None), ("tone", 901, 300, "shade"),
                                                      ("shade", 700, 600, None)), 1):
            if saved > 1:
                self.save(watch, directory, "rename", "Shaders/OG_F.glsl", (ramp % name + " vec4(%s); }\n" % name)
                          .encode())
                watch.until(lambda: watch.stderr().count(" changed: ") == saved - 1, "save %d" % saved)
            watch.x("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1", check=True)
            line = "shade at (%d, %d) = %r\n" % (x, y, (x + 0.5) * 0.5)
            watch.until(lambda: verdict or watch.stdout().endswith(line), "the click's line")
            watch.more_frames(3)
            frame = watch.grab()[2]
            # Beside the pointer, the label: dark, as the watch's panel, where the ramp is light (from x = 340, below
            # the verdict's panel); elsewhere the ramp.
            box = {(i // 3 % 1280, i // 3 // 1280) for i in range(0, len(frame), 3) if max(frame[i:i + 3]) < 64
                   and i // 3 % 1280 >= 340 and i // 3 // 1280 > 200}
            self.assertEqual((min(box, default=None), max(box, default=None)) if not verdict else box,
                             ((x + 16, y + 16), (max(p[0] for p in box), y + 16 + 47)) if not verdict else set())
            row = frame[10 * 3840:11 * 3840]
            self.assertLessEqual(max(abs(row[3 * i] - (255 if verdict else grey[i])) for i in range(128, 1280)),
                                 1 if not verdict else 0, "the probe's ramp")
        said = "viewer: {0}/Shaders/OG_F.glsl changed: reloaded\n%s{0}/Shaders/OG_F.glsl" + NO_TEXTURE + "\n"
        self.assertEqual(watch.stderr(), "".join(said % probe for probe in (
            "viewer: --probe 'shade': does not compile at the end of main in {0}/Shaders/OG_F.glsl: `shade' undeclared;"
            " the scene shows without it\n", "")).format(directory))
        watch.escape()
        self.assertEqual(watch.wait()[0], 0)

    def test_watch_without_its_font_says_why_once_and_each_message_in_the_terminal(self):
        for font, why in (("/nonexistent", "No such file or directory"), ("test.png", "not a TrueType font")):
            with self.subTest(font):
                directory = self.stage()
                watch = self.viewer(directory, command=[self.command, "--watch", "--at", "2.0", directory],
                                    env={"VIEWER_LAUNCH_FONT": font})
                watch.wait_window(frames=12)
                first = watch.grab()[2]
                for saved, content in enumerate((BROKEN, BROKEN, None), 1):
                    self.save(watch, directory, "rename", "Shaders/OG_F.glsl", content)
                    watch.until(lambda: watch.stderr().count(" changed: ") == saved, "save %d" % saved)
                    watch.more_frames(3)
                    self.assertTrue(watch.grab()[2] == first, "frame %d: no panel over the last good scene" % saved)
                watch.escape()
                status, out, err = watch.wait()
                self.assertEqual(status, 0)
                self.assertEqual(len(re.findall("^viewer: messages go to standard error, not the window: %s: %s\n"
                                                % (re.escape(font), why), err, re.M)), 1, err)
                self.assertEqual(err.count(" changed: does not build, so the last good scene stays\n"), 2, err)

    def test_watch_keeps_the_editor_focused_and_ends_as_asked(self):
        # A server of its own: the window manager leaves its mark on the root window when it ends.
        server = harness.Xvfb()
        self.addCleanup(server.stop)
        env = dict(os.environ, DISPLAY=server.display)
        for command in (["openbox", "--sm-disable"], ["xterm", "-fn", "fixed", "-T", "editor"]):
            process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda p=process: p.terminate() or p.wait(10))
        for end, status in (("Ctrl-C", -signal.SIGINT), ("close", 0)):
            with self.subTest(end):
                directory = self.stage()
                watch = self.viewer(directory, server.display, command=[self.command, "--watch", directory])
                watch.wait_window(frames=2)
                focused = watch.x("xdotool", "search", "--sync", "--name", "^editor$").stdout.split()[0]
                watch.x("xdotool", "windowactivate", "--sync", focused, timeout=10)
                for saved in range(1, 4):
                    self.save(watch, directory, "rename", "Shaders/OG_F.glsl", None)
                    watch.until(lambda: watch.stderr().count("\n") == saved, "save %d" % saved)
                    watch.more_frames(2)
                    self.assertEqual(watch.x("xdotool", "getwindowfocus").stdout.split(), [focused])
                os.killpg(watch.proc.pid, signal.SIGINT) if end == "Ctrl-C" else watch.close()
                self.assertEqual(watch.wait(), (status, "", "viewer: %s/Shaders/OG_F.glsl changed: reloaded\n"
                                                % directory * 3))
                self.assertTrue(harness.poll(lambda: not self.group_alive(watch.proc.pid), 10), "a process is left")

    @staticmethod
    def group_alive(group):
        try:
            os.killpg(group, 0)
            return True
        except ProcessLookupError:
            return False


if __name__ == "__main__":
    harness.main()
