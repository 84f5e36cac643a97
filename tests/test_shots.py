"""The installed command's pictures and readouts: --shot writes the frame the
viewer shows at the fixed clock (held against the tests' preload's frame,
read back by another reader), sequences by name and clock, bad input in one
line; --at holds the light of a plain run and of --watch; --fps counts what the tests' preload
counts, a stall's empty seconds too; the menu's command passes a failure to notify-send; the library's label
beside the pointer, set by the tests' preload, lies where it should within the window and changes nothing else; the
probe's values at pixels, its picture and summary, and its misuse."""
import itertools
import math
import os
import re
import shlex
import shutil
import signal
import statistics
import struct
import subprocess
import tempfile
import time
import zlib

import harness

TOON = os.path.join(harness.SOURCE_DIR, "examples", "toon")
# The cubes stretched over the window by SCALE, each pixel a hash of its
# place, which packs to no less than its 3 bytes: a picture that reaches every
# edge (SCALE 4), or covers half of it (1.43), 1.41 MB packed: each gives
# the PNG's data chunk a length of 3 bytes, the third even and odd.
STRETCHED = """#version 460 core
layout(location = 0) in vec3 aPos;
void main() { gl_Position = vec4(aPos.xy * SCALE, 0.0, 1.0); }
"""
NOISE = b"""#version 460 core
out vec4 FragColor;
void main() {
    uvec2 p = uvec2(gl_FragCoord.xy);
    uint h = (p.x * 1973u + p.y * 9277u) * 0x5bd1e995u;
    h ^= h >> 15;
    FragColor = vec4(vec3(h & 255u, h >> 8 & 255u, h >> 16 & 255u) / 255.0, 1.0);
}
"""
# For the probe: every pixel covered, a value worked at two lines, the bottom 100 rows returned from early, and a
# function before main.
PROBED = b"""#version 460 core
out vec4 FragColor;
void paint(float a) { FragColor = vec4(a); }
void main() {
    float a = gl_FragCoord.x * 0.1;
    a = a * 2.0 + 1.0;
    if (gl_FragCoord.y < 100.0) return;
    paint(a);
}
"""
ONE_LINE = r"viewer: [^\n]+\n"
FAULT = "viewer: %s: the frame the viewer draws, though %s; the messages above on standard output say why\n"
# The launcher's label, set by the tests' preload for one frame each: the window point, the text, and its box's left,
# top and width (None: no box). A character of DejaVu Sans Mono at 20 px is 10.34 px wide, the padding 12 px a side,
# the box 48 px high and 16 px right of and below the point unless that leaves the window; 121 characters, the
# ellipsis the last, the most of a line within 1280 px.
LABELS = [((640, 360), "x = 0.25", (656, 376, 107)), ((1157, 100), "x = 0.25", (1173, 116, 107)),
          ((1158, 100), "x = 0.25", (1035, 116, 107)), ((100, 656), "x = 0.25", (116, 672, 107)),
          ((100, 657), "x = 0.25", (116, 593, 107)), ((1279, 719), "x = 0.25, y = 1", (1083, 655, 180)),
          ((-50, -50), "w" * 200, (0, 0, 1276)), ((300, 300), "\t\x1f", (316, 316, 45)),
          ((300, 300), "!!!", (316, 316, 56)), ((640, 360), "", None)]


def group_alive(group):
    try:
        return os.killpg(group, 0) or True
    except ProcessLookupError:
        return False


def f32(value):
    """value rounded to single precision, as Python floats it again."""
    return struct.unpack("f", struct.pack("f", value))[0]


def pixels(path):
    """A PNG's RGB bytes, as ImageMagick, not the writer, reads them."""
    done = subprocess.run(["convert", "png:" + path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                          timeout=120)
    return done.stdout


class Shots(harness.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = harness.install(cls.addClassCleanup)
        cls.command = os.path.join(cls.prefix, "bin", "viewer")
        cls.references = {}

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="viewer-shots-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def reference(self, cwd, clock, out=""):
        """The viewer's own frame at that clock through the tests' preload, once per scene and clock."""
        if (cwd, clock) not in self.references:
            self.references[cwd, clock] = self.picture(cwd, out, fake_time=clock)[2]
        return self.references[cwd, clock]

    def run_command(self, *args, display=None, env=None):
        """The installed command with no X display of the test's (or a dead one), no GL override."""
        env = dict({k: v for k, v in os.environ.items() if k not in list(harness.GL_OVERRIDE) + ["DISPLAY"]},
                   **(env or {}))
        if display:
            env["DISPLAY"] = display
        done = subprocess.run([self.command, *args], env=env, capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL, cwd=self.out)
        return done.returncode, done.stdout, done.stderr

    def test_shot_is_the_viewers_frame(self):
        shipped, no_image = self.stage(), self.stage(image=False)
        broken, neither = (self.stage(fragment=b"#version 460 core\nvoid main() { nonsense }\n", **kw)
                           for kw in ({}, {"image": False}))
        noise, half = (self.stage(vertex=STRETCHED.replace("SCALE", scale).encode(), fragment=NOISE)
                       for scale in ("4.0", "1.43"))
        # Each with no X server to be had: DISPLAY unset, or naming none. A scene that does not build or load is
        # drawn all the same, and said in a line, with status 1 (None: the viewer's own messages, as they come).
        for name, scene, cwd, display, out, fault in (
                ("shipped scene", [], shipped, None, "", ""),
                ("noise to every edge, more than 64 KiB packed", [noise], noise, None, "", ""),
                ("noise over half the window", [half], half, None, "", ""),
                ("an example", ["--example", "toon"], TOON, ":9999", "", ""),
                ("a message on standard output", [no_image], no_image, None, harness.IMAGE_LINE + "\n",
                 "its image does not load"),
                ("shaders that do not build", [broken], broken, None, None, "its shaders do not build"),
                ("neither", [neither], neither, None, None, "its shaders do not build and its image does not load"),
                ("a scene named -s, after --", ["--", "-s"], harness.stage(os.path.join(self.out, "-s")), None, "",
                 "")):
            with self.subTest(name):
                status, printed, err = self.run_command("--shot", "frame.png", "--at", "2.0", *scene, display=display)
                line = FAULT % (os.path.join(self.out, "frame.png"), fault) if fault else ""
                self.assertEqual((status, printed if out is None else out, err), (int(bool(fault)), printed, line))
                # Draws with no program are refused, so the viewer's window is black.
                frame = b"\0" * (1280 * 720 * 3) if out is None else self.reference(cwd, 2.0, printed)
                self.assertTrue(pixels(os.path.join(self.out, "frame.png")) == frame,
                                "%s: the shot is another picture than the viewer's at 2.0 s" % name)
                # Its rows and nothing after: libpng and ImageMagick pass over bytes past the last.
                chunks = harness.png_chunks(os.path.join(self.out, "frame.png"))
                self.assertEqual(len(zlib.decompress(chunks[b"IDAT"])), 720 * (1 + 1280 * 3), name)
                if cwd in (noise, half):
                    self.assertGreater(len(chunks[b"IDAT"]), 1 << 16)
                os.remove(os.path.join(self.out, "frame.png"))

    def test_a_frame_past_its_deadline_ends_the_run(self):
        endless = self.stage(fragment=harness.ENDLESS)
        for deadline, status, line in (("3", 1, "viewer: %s: a frame did not finish within 3 s, so the run ends; a loop"
                                        " in a shader that never ends is the usual cause: viewer --check names it"),
                                       ("0.5", 2, 'viewer: a frame\'s deadline takes whole seconds, 1 to 3600: "0.5"'),
                                       ("0", 2, 'viewer: a frame\'s deadline takes whole seconds, 1 to 3600: "0"')):
            with self.subTest(deadline):
                started = time.monotonic()
                run = subprocess.Popen([self.command, "--shot", "frame.png", endless], cwd=self.out, text=True,
                                       env=dict(os.environ, VIEWER_LAUNCH_DEADLINE=deadline), start_new_session=True,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(lambda: run.poll() is None and os.killpg(run.pid, signal.SIGKILL))
                out, err = run.communicate(timeout=60)
                self.assertEqual((run.returncode, out, err), (status, "", line % os.path.join(self.out, "frame.png")
                                                              + "\n" if status == 1 else line + "\n"))
                self.assertLess(time.monotonic() - started, 20)
                # Its X server and viewer ended with it, before any cleanup.
                self.assertTrue(harness.poll(lambda: not group_alive(run.pid), 5), "a process is left")

    def test_sequence_frames_each_at_its_own_clock(self):
        self.assertEqual(self.run_command("--shot", "f-%02d.png", "--at", "0.5", "--until", "0.7", "--step", "0.1"),
                         (0, "", ""))
        self.assertEqual(sorted(os.listdir(self.out)), ["f-00.png", "f-01.png", "f-02.png"])
        shots = [pixels(os.path.join(self.out, "f-%02d.png" % k)) for k in range(3)]
        self.assertEqual(len(set(shots)), 3, "frames of a sequence alike")
        for k, shot in enumerate(shots):
            self.assertTrue(shot == self.reference(self.stage(), 0.5 + k * 0.1), "frame %d at another clock" % k)

    def test_sequence_lengths(self):
        # Each side of the last step, within rounding and past it; each side of the rounding's slack, a millionth
        # of a step.
        for at, until, step, count in (("0.5", "0.7", "0.1", 3), ("0.5", "0.6999", "0.1", 2), ("1", "1", "0.3", 1),
                                       ("0", "1", "0.25", 5), ("0", "1.2499", "0.25", 5), ("0", "1.25", "0.25", 6),
                                       ("0", "0.9999995", "1", 2), ("0", "0.9999985", "1", 1)):
            with self.subTest((at, until, step)):
                shutil.rmtree(self.out)
                os.mkdir(self.out)
                self.assertEqual(self.run_command("--shot", "%%-%d.png", "--at", at, "--until", until, "--step", step),
                                 (0, "", ""))
                self.assertEqual(sorted(os.listdir(self.out)), sorted("%%-%d.png" % k for k in range(count)))

    def test_label_beside_the_pointer(self):
        given = ";".join("%d,%d:%s" % (*point, text) for point, text, _ in LABELS)
        args = ["--shot", "%d.png", "--at", "2", "--until", str(2 + (len(LABELS) - 1) / 4), "--step", "0.25"]
        for env in ({}, {"VIEWER_LABEL": given}):
            self.assertEqual(self.run_command(*args, env=dict(env, LD_PRELOAD=harness.PRELOAD_LIB)), (0, "", ""))
            os.mkdir(os.path.join(self.out, str(len(env))))
            for k in range(len(LABELS)):
                os.rename(os.path.join(self.out, "%d.png" % k), os.path.join(self.out, str(len(env)), "%d.png" % k))
        for k, (point, text, box) in enumerate(LABELS):
            shot, frame = (pixels(os.path.join(self.out, run, "%d.png" % k)) for run in "10")
            rows = [y for y in range(720) if shot[y * 3840:(y + 1) * 3840] != frame[y * 3840:(y + 1) * 3840]]
            columns = [x for x in range(1280) if any(shot[y * 3840 + x * 3:y * 3840 + x * 3 + 3]
                                                     != frame[y * 3840 + x * 3:y * 3840 + x * 3 + 3] for y in rows)]
            found = (columns[0], rows[0], columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1) if rows else None
            self.assertEqual(found, box and (*box, 48), (point, text))
            inside = [shot[y * 3840 + x * 3:y * 3840 + x * 3 + 3] for y in rows for x in columns]
            edges = {shot[y * 3840 + x * 3:y * 3840 + x * 3 + 3] for y in rows for x in columns[::len(columns) - 1]}
            # Control characters drawn as blanks, and only they.
            lit, visible = sum(min(rgb) > 200 for rgb in inside), text.strip("\t\x1f")
            self.assertEqual((edges, lit > 8 * len(visible) if visible else lit),
                             ({bytes([24, 24, 32])}, True if visible else 0) if box else (set(), 0), (point, text))

    def test_bad_input_is_one_line(self):
        os.mkdir(os.path.join(self.out, "taken"))
        os.mkdir(os.path.join(self.out, "d1"))
        seq = ("--until", "1", "--step", "0.5")
        long = "none/" + "x" * (4095 - len(self.out) - len("/none/9.png")) + "%d.png"
        for args, status, line in (
                (["--at", "abc"], 2, 'viewer: --at takes seconds, 0 or more: "abc"'),
                (["--at", "-1"], 2, 'viewer: --at takes seconds, 0 or more: "-1"'),
                (["--at", "nan"], 2, 'viewer: --at takes seconds, 0 or more: "nan"'),
                (["--at", "1x"], 2, 'viewer: --at takes seconds, 0 or more: "1x"'),
                (["--at", " 1"], 2, 'viewer: --at takes seconds, 0 or more: " 1"'),
                (["--step", "0", "--until", "1"], 2, 'viewer: --step takes seconds, more than 0: "0"'),
                (["--at", "2", *seq], 2, 'viewer: --until comes before --at: "1"'),
                (["--until", "1e9", "--step", "0.001"], 2,
                 "viewer: --at, --until and --step give 1000000000001 frames, more than 100000"),
                (["--until", "1"], 2, "viewer: --until needs --step"),
                (["--at"], 2, "viewer: --at needs a number of seconds")):
            with self.subTest(args):
                result = self.run_command("--shot", "s-%d.png", *args)
                self.assertEqual(result[:2], (status, ""))
                self.assertEqual(result[2].split("\n")[0], line)
        for shot, args, status, line in (
                ("plain.png", seq, 2, 'viewer: a sequence\'s FILE holds one number, as in frame-%04d.png: "{}"'),
                ("%d-%d.png", seq, 2, 'viewer: a sequence\'s FILE holds one number, as in frame-%04d.png: "{}"'),
                ("%s.png", seq, 2, 'viewer: a sequence\'s FILE holds one number, as in frame-%04d.png: "{}"'),
                ("%123d.png", seq, 2, 'viewer: a sequence\'s FILE holds one number, as in frame-%04d.png: "{}"'),
                ("%/d.png", seq, 2, 'viewer: a sequence\'s FILE holds one number, as in frame-%04d.png: "{}"'),
                ("%:d.png", seq, 2, 'viewer: a sequence\'s FILE holds one number, as in frame-%04d.png: "{}"'),
                ("none/%012d.png", seq, 2, "viewer: cannot write %s/none/%012d.png: %s/none: No such file or directory"
                 % (self.out, 0, self.out)),
                ("none/%90d.png", seq, 2, "viewer: cannot write %s/none/%90d.png: %s/none: No such file or directory"
                 % (self.out, 0, self.out)),
                ("none/50%.png", (), 2, "viewer: cannot write {}: %s/none: No such file or directory" % self.out),
                ("none/x.png", (), 2, "viewer: cannot write {}: " + os.path.join(self.out, "none")
                 + ": No such file or directory"),
                ("taken", (), 1, "viewer: cannot write {}: Is a directory"),
                # The most frames there may be; a number in the directory; a name of 4095 bytes at the last
                # frame, 9, and of 4096 at the last, 10.
                ("plain.png", ("--until", "99999", "--step", "1"), 2, 'viewer: a sequence\'s FILE holds one number, as'
                 ' in frame-%04d.png: "{}"'),
                ("d%d/f.png", ("--until", "0", "--step", "1"), 2, "viewer: cannot write %s/d0/f.png: %s/d0: No such"
                 " file or directory" % (self.out, self.out)),
                (long, ("--until", "9", "--step", "1"), 2, "viewer: cannot write %s: %s/none: No such file or"
                 " directory" % (os.path.join(self.out, long).replace("%d", "0"), self.out)),
                (long, ("--until", "10", "--step", "1"), 2, 'viewer: FILE is too long a name: "{}"')):
            with self.subTest(shot):
                path = os.path.join(self.out, shot)
                self.assertEqual(self.run_command("--shot", shot, *args), (status, "", line.format(path) + "\n"))
        self.assertEqual(sorted(os.listdir(self.out)), ["d1", "taken"], "a failed shot left files")
        for args in (["--check", "--at", "1"], ["--new", "x", "--fps"]):
            with self.subTest(args):
                status, out, err = self.run_command(*args)
                line = "viewer: --at and --fps go with a plain run, --watch or --shot, not " + args[0]
                self.assertEqual((status, out, err.split("\n")[0]), (2, "", line))

    def test_probe_reads_the_drivers_values(self):
        probed = self.stage(vertex=STRETCHED.replace("SCALE", "4.0").encode(), fragment=PROBED)
        a = {x: f32(f32(x + 0.5) * f32(0.1)) for x in (101, 1001, 5)}
        cos, sin = f32(math.cos(2.0)), f32(math.sin(2.0))
        # (probe and options, pixels, scene) and the lines: exact values, worked out here, not by the probe.
        for args, at, scene, lines in (
                (["gl_FragCoord.xy"], [(0, 0), (1279, 719), (640, 360)], probed,
                 ["vec2(0.5, 719.5)", "vec2(1279.5, 0.5)", "vec2(640.5, 359.5)"]),
                (["a@5"], [(101, 5), (1001, 600)], probed, [a[101], a[1001]]),
                (["a@6"], [(101, 5), (1001, 600)], probed, [f32(a[101] * 2 + 1), f32(a[1001] * 2 + 1)]),
                # Taken at the early return too; past it, not reached.
                (["a"], [(5, 619), (5, 620)], probed, [f32(a[5] * 2 + 1)] * 2),
                (["a@8"], [(5, 620)], probed, [": line 8 is not reached there"]),
                (["a@9"], [(5, 619)], probed, [f32(a[5] * 2 + 1)]),
                (["int(gl_FragCoord.x) - 1000", "--range", "-1000,0"], [(3, 0)], probed, ["-997"]),
                (["uint(gl_FragCoord.y)"], [(3, 360)], probed, ["359u"]),
                (["gl_FragCoord.x < 2.0"], [(1, 0), (2, 0)], probed, ["true", "false"]),
                (["vertex:vec2(1.5, -2.0)"], [(9, 9)], probed, ["vec2(1.5, -2)"]),
                (["vec4(gl_FragCoord.xy, -1.0, 0.25)"], [(7, 9)], probed, ["vec4(7.5, 710.5, -1, 0.25)"]),
                (["1.0 / (gl_FragCoord.x - 1.5)"], [(1, 0)], probed, ["uintBitsToFloat(0x7f800000u) // infinite"]),
                (["sqrt(-1.0 - gl_FragCoord.x)"], [(9, 9)], probed,
                 [re.compile(r"uintBitsToFloat\(0x[7f]f[c-f]\w{5}u\) // NaN")]),
                # The light's place at 2 s, though the shipped fragment stage declares no lightPos; the marker's
                # pixel, where it returns early; and a pixel no cube covers.
                (["lightPos", "--at", "2.0"], [(640, 360), (0, 0)], None,
                 [(cos, 0.0, sin), ": no cube covers it"])):
            with self.subTest(args):
                status, out, err = self.run_command("--probe", *args, *sum((["--pixel", "%d,%d" % p] for p in at),
                                                                           []), *([scene] if scene else []))
                self.assertEqual((status, err), (0, ""))
                for (x, y), line, printed in itertools.zip_longest(at, lines, out.splitlines()):
                    head, _, value = printed.partition(" = ")
                    said = line if isinstance(line, str) and line[0] == ":" else ""
                    self.assertEqual(head, "%s at (%d, %d)" % (args[0], x, y) + said)
                    if isinstance(line, (float, tuple)):
                        # Bit for bit: the numbers printed read back to the floats worked out here.
                        numbers = re.sub(r"^vec\d\((.*)\)$", r"\1", value).split(", ")
                        self.assertEqual([struct.pack("f", float(n)) for n in numbers],
                                         [struct.pack("f", n) for n in (line if isinstance(line, tuple) else [line])])
                    elif isinstance(line, re.Pattern):
                        self.assertRegex(value, line)
                    elif not said:
                        self.assertEqual(value, line)

    def test_probe_shot_and_its_summary_cover_what_the_viewer_draws(self):
        flat = self.stage(fragment=b"#version 460 core\nout vec4 c;\nvoid main() { c = vec4(0.2, 0.4, 0.6, 1.0); }\n")
        self.assertEqual(self.run_command("--shot", "plain.png", "--at", "2.0", flat), (0, "", ""))
        drawn = pixels(os.path.join(self.out, "plain.png"))
        covered = sum(drawn[i:i + 3] != b"\0\0\0" for i in range(0, len(drawn), 3))
        left = sum(drawn[i:i + 3] != b"\0\0\0" for i in range(0, len(drawn), 3) if i // 3 % 1280 < 640)
        share = "%d pixels covered (%.1f%% of the frame): " % (covered, 100.0 * covered / (1280 * 720))
        for probe, scene, colour, line in (
                (["1.0"], flat, lambda x: b"\xff\xff\xff", "least 1, greatest 1, mean 1; 0 NaN, 0 infinite, 0 outside"
                 " 0..1"),
                (["vec3(-3.0, 1.0, -1.0)", "--range", "-1,1"], flat, lambda x: b"\0\xff\0", "least vec3(-3, 1, -1),"
                 " greatest vec3(-3, 1, -1), mean vec3(-3, 1, -1); 0 NaN, 0 infinite, %d outside -1..1" % covered),
                (["sqrt(-1.0 - gl_FragCoord.x)"], flat, lambda x: b"\xff\0\xff", "no finite value; %d NaN, 0 infinite,"
                 " 0 outside 0..1" % covered),
                # Each component's least and greatest, from values that differ across the frame.
                (["bvec4(true, false, gl_FragCoord.x < 640.0, true)"], flat, lambda x: bytes([255, 0, 255 * (x < 640)]),
                 "least bvec4(true, false, false, true), greatest bvec4(true, false, true, true), mean vec4(1, 0,"
                 " %.6g, 1); 0 NaN, 0 infinite, 0 outside 0..1" % (left / covered))):
            with self.subTest(probe):
                status, out, err = self.run_command("--probe", *probe, "--shot", "probe.png", "--at", "2.0", scene)
                self.assertEqual((status, out, err), (0, probe[0] + ": " + share + line + "\n", ""))
                shown = pixels(os.path.join(self.out, "probe.png"))
                self.assertEqual([drawn[i:i + 3] != b"\0\0\0" for i in range(0, len(drawn), 3)],
                                 [shown[i:i + 3] == colour(i // 3 % 1280) for i in range(0, len(shown), 3)])

    def test_probe_misuse_is_one_line_before_any_window(self):
        scene = os.path.join(harness.SOURCE_DIR, "Shaders", "OG_F.glsl")
        blank = next(n for n, text in enumerate(harness.read("Shaders/OG_F.glsl").decode().split("\n"), 1)
                     if not text.strip() and n > 14)
        for args, line in (
                (["--probe", "nothere"], "--probe 'nothere': does not compile at the end of main in %s: `nothere'"
                 " undeclared" % scene),
                (["--probe", "mat3(1.0)"], "--probe 'mat3(1.0)': does not compile at the end of main in %s: it is a"
                 " mat3, and the probe shows bool, int, uint, float and their vectors (a vertex probe, float and its"
                 " vectors): probe a component or a column" % scene),
                (["--probe", "x@46"], "--probe 'x@46': line 46 is past the end of %s, which has 45 lines" % scene),
                (["--probe", "x@13"], "--probe 'x@13': line 13 of %s is outside main, which runs from line 14 to 45"
                 % scene),
                (["--probe", "facing@%d" % blank], "--probe 'facing@%d': line %d of %s ends no statement; name the"
                 " line of a statement's last ; or }" % (blank, blank, scene)),
                (["--probe", "@3"], "--probe '@3': no expression to probe, as in --probe diff"),
                (["--probe", "x@L2"], "--probe 'x@L2': a line is a number, as in diff@42"),
                (["--probe", "1.0", "--range", " 0,1"], '--range takes LO,HI, two numbers with LO below HI, as in -1,1:'
                 ' " 0,1"'),
                (["--probe", "1.0", "--range", "1,1"], '--range takes LO,HI, two numbers with LO below HI, as in -1,1:'
                 ' "1,1"'),
                (["--probe", "1.0", "--pixel", "1280,0"], '--pixel takes X,Y, whole numbers from the frame\'s top left,'
                 ' X below 1280 and Y below 720: "1280,0"'),
                (["--probe", "1.0", "--pixel", "0,-1"], '--pixel takes X,Y, whole numbers from the frame\'s top left,'
                 ' X below 1280 and Y below 720: "0,-1"'),
                (["--probe", "1.0", "--pixel", "0.5,1"], '--pixel takes X,Y, whole numbers from the frame\'s top left,'
                 ' X below 1280 and Y below 720: "0.5,1"'),
                (["--range", "0,1"], "--range and --pixel go with --probe"),
                (["--probe", "1.0", "--check"], "--probe goes with a plain run, --watch or --shot, not --check"),
                (["--probe", "1.0", "--watch", "--pixel", "1,1"], "--pixel and --watch do not go together: under"
                 " --watch, a click prints the pixel's line"),
                (["--probe", "1.0", "--shot", "f-%d.png", "--until", "1", "--step", "1"], "--probe reads one frame:"
                 " --until and --step do not go with it")):
            with self.subTest(args):
                status, out, err = self.run_command(*args, harness.SOURCE_DIR)
                self.assertEqual((status, out, err.split("\n")[0]), (2, "", "viewer: " + line))
                self.assertEqual(os.listdir(self.out), [])

    def test_a_shot_ended_before_its_last_frame_leaves_nothing(self):
        # Ctrl-C (its group), a signal to it alone, its window closed: nothing left (KILL's files stay); no cookie: no X
        for how, sig, status in [(s.name, s, -s) for s in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM,
                                                           signal.SIGKILL)] + [("window closed", None, 1)]:
            with self.subTest(how):
                mark = "%s.%s" % (os.environ[harness.RUN_MARK], how)
                out, tmp = tempfile.mkdtemp(dir=self.out), tempfile.mkdtemp(dir=self.out)
                shot = self.viewer(out, command=[self.command, "--shot", "f-%03d.png", "--until", "999", "--step",
                                                 "1"], env={"TMPDIR": tmp, harness.RUN_MARK: mark})
                self.addCleanup(harness.end, mark)
                shot.wait_frames(2)
                x = next(dict(v.split("=", 1) for v in e.split("\0")[:-1]) for e in (harness.pathlib.Path(
                    "/proc/%d/environ" % pid).read_text() for pid in harness.marked(mark)) if "VIEWER_LAUNCH_SHOT" in e)
                x = dict(os.environ, DISPLAY=x["DISPLAY"], XAUTHORITY=x["XAUTHORITY"])
                window = shot.x("xdotool", "search", "--sync", "--name", "^title$", env=x).stdout.split()
                self.assertNotEqual(shot.x("xdpyinfo", env=dict(x, XAUTHORITY="", HOME=tmp)).returncode, 0)
                if sig is None:
                    shot.x(harness.WM_CLOSE, *window, env=x, check=True)
                else:
                    os.killpg(shot.proc.pid, sig) if sig == signal.SIGINT else shot.proc.send_signal(sig)
                self.assertEqual(shot.proc.wait(60), status)
                self.assertTrue(harness.poll(lambda: not harness.marked(mark), 10) if sig == signal.SIGKILL
                                else not harness.marked(mark), harness.marked(mark))
                closed = "viewer: the window closed after %d of 1000 frames; %s/f-%%03d.png is not whole\n" % (
                    len(os.listdir(out)), out)
                self.assertEqual((os.listdir(tmp) * (sig != signal.SIGKILL), shot.stderr()), ([], closed * (not sig)))

    def launched(self, *args, **kw):
        """The installed command on the test's display, Mesa's override set, the tests' preload counting."""
        return self.viewer(self.out, command=[self.command, *args], **kw)

    def test_at_holds_the_light(self):
        for args in (["--at", "2.0"], ["--watch", "--at", "2.0"]):
            with self.subTest(args):
                viewer = self.launched(*args)
                viewer.wait_window()
                first = viewer.steady()
                started = viewer.events()[-1][1]
                viewer.until(lambda: viewer.events()[-1][1] > started + 1e9, "a second's frames")
                viewer.more_frames(2)
                later = viewer.grab()
                viewer.escape()
                self.assertEqual(viewer.wait(), (0, "", ""))
                self.assertTrue(first == later, "the light moved within a second")
                self.assertTrue(first[2] == self.reference(self.stage(), 2.0), "held at another clock")
                self.assertFalse(first[2] == self.reference(self.stage(), 2.5), "a frame at another clock alike")

    def test_fps_counts_the_frames_shown(self):
        # Rows: a run as it comes, and one stopped for 2.5 s after its first
        # frames, whose seconds without a swap each read 0 frames.
        for stall in (0, 2.5):
            with self.subTest(stall=stall):
                viewer = self.launched("--fps")
                if stall:
                    viewer.wait_frames(3)
                    os.killpg(viewer.proc.pid, signal.SIGSTOP)
                    time.sleep(stall)  # the stall itself, the input
                    os.killpg(viewer.proc.pid, signal.SIGCONT)
                viewer.until(lambda: viewer.stderr().count("\n") >= 5, "five seconds' lines")
                viewer.kill()
                lines = viewer.stderr().split("\n")[:5]
                swaps = [e[1] / 1e9 for e in viewer.events() if e[0] == "frame"]
                if stall:
                    self.assertIn("0 frames in 1 s", lines)
                for k, line in enumerate(lines, 1):
                    times = [(b - a) * 1e3 for a, b in zip(swaps, swaps[1:]) if swaps[0] + k - 1 < b <= swaps[0] + k]
                    if not times:
                        self.assertEqual(line, "0 frames in 1 s")
                        continue
                    found = re.fullmatch(r"(\d+) frames in 1 s: median (\d+\.\d\d) ms, slowest (\d+\.\d\d) ms",
                                         line)
                    self.assertTrue(found, line)
                    for shown, counted in zip(map(float, found.groups()),
                                              (len(times), statistics.median(times), max(times))):
                        self.assertAlmostEqual(shown, counted, delta=counted / 10, msg="second %d: %s" % (k, line))

    def test_menu_entry_passes_failures_to_notify_send(self):
        with open(os.path.join(self.prefix, "share", "applications", "viewer.desktop")) as f:
            command = shlex.split(re.search(r"^Exec=(.*)$", f.read(), re.M).group(1))
        stand_in = os.path.join(self.out, "bin")
        os.mkdir(stand_in)
        record = os.path.join(self.out, "notified")
        with open(os.path.join(stand_in, "notify-send"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\0" "$@" >> %s\n' % record)
        os.chmod(os.path.join(stand_in, "notify-send"), 0o755)
        path = stand_in + ":" + os.environ["PATH"]
        for name, kw, notified in (("no 4.6 context", {"gl_override": False}, True),
                                   # Where the machine has a notify-send of its own, with no desktop to
                                   # reach, it fails: its words must not follow the line.
                                   ("no notify-send", {"gl_override": False, "path": os.environ["PATH"]}, False),
                                   ("a good start", {}, False)):
            with self.subTest(name):
                viewer = self.launched(*command[1:], gl_override=kw.get("gl_override", True),
                                       env={"PATH": kw.get("path", path)})
                if kw:
                    status, out, err = viewer.wait()
                    self.assertEqual((status, out), (1, ""))
                    self.assertRegex(err, r"\Aviewer: cannot create a 1280x720 window [^\n]+ viewer --notify\n\Z")
                else:
                    viewer.wait_window(2)
                    viewer.escape()
                    self.assertEqual(viewer.wait(), (0, "", ""))
                sent = harness.read(record).decode().split("\0")[:-1] if os.path.exists(record) else []
                self.assertEqual(sent, ["-i", "viewer", "Viewer", err.rstrip("\n")] if notified else [])
                if os.path.exists(record):
                    os.remove(record)
        # The launcher's own line, typed without --notify, stays in the terminal.
        status, out, err = self.launched("--no-such-option", env={"PATH": path}).wait()
        self.assertEqual((status, out, err.split("\n")[0]), (2, "", "viewer: unknown option --no-such-option"))
        self.assertFalse(os.path.exists(record), "notified without --notify")


if __name__ == "__main__":
    harness.main()
