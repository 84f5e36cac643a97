/* Preloaded into the viewer by the launcher (LD_PRELOAD) for --shot, --at and
 * --fps, so that the program draws every frame itself and carries none of
 * this. Each part is off unless the launcher sets its variable:
 *   VIEWER_LAUNCH_AT=S       glfwGetTime reads S seconds (0 by default when shooting)
 *   VIEWER_LAUNCH_SHOT=FILE  each frame's back buffer, read before the swap, written as
 *                            a 1280x720 RGB PNG; the window closes after the last
 *   VIEWER_LAUNCH_UNTIL=S2   with VIEWER_LAUNCH_STEP=D: frames at S, S + D, ... up to S2,
 *                            S2 included within rounding; FILE holds one %d (flags 0
 *                            and a width allowed, %% for a percent sign)
 *   VIEWER_LAUNCH_FPS=1      once a second on standard error: "N frames in 1 s: median
 *                            M ms, slowest W ms", the intervals between swaps
 *   VIEWER_LAUNCH_WATCH=DIR  the scene's three files, in the working directory DIR, read
 *                            again after each save, between two frames (launch_rebuild.cpp);
 *                            a line on standard error names each file saved and its verdict,
 *                            the scene check's lines after it; a save that does not build,
 *                            load or draw in time leaves the last good scene
 *   VIEWER_LAUNCH_CHECK=PATH the scene check the watch runs on each save
 *   VIEWER_LAUNCH_DEADLINE=S with --shot: the seconds a frame may take (30 by default), after
 *                            which the run ends with one line and status 1
 *   VIEWER_LAUNCH_ADVISED=PID  standard error goes through the launcher's filter, process
 *                            PID, and the first standard error waits on descriptor 8: at
 *                            exit, and at SIGINT, SIGTERM or SIGHUP (unless ignored), it is
 *                            handed back and the filter waited for, so that standard error
 *                            is whole when the viewer ends; a signal then ends it as itself
 *                            and the verdict drawn in the window too (launch_overlay.cpp)
 *   VIEWER_LAUNCH_FONT=FILE  the font of that message, DejaVu Sans Mono by default
 *   VIEWER_LAUNCH_PROBE=EXPR the expression's value drawn in place of the fragment stage's
 *                            colour, with VIEWER_LAUNCH_RANGE=LO,HI (launch_probe.cpp); with
 *                            VIEWER_LAUNCH_PIXELS="X,Y ...", like a shot without a FILE:
 *                            the pixels' values on standard output, the window closed after
 *                            the frame; with a shot, the frame's summary too
 * A bad value ends the process before any window, with one line and status 2;
 * a frame that cannot be written ends it after the window, with one line and 1.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* stb's PNG writer, private to this library, through a function of ours
 * that writes with stdio, so that a failed write is seen. */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBIWDEF static inline
#include <stb/stb_image_write.h>

#include "launch_overlay.h"
#include "launch_probe.h"

typedef struct GLFWwindow GLFWwindow;

enum { WIDTH = 1280, HEIGHT = 720, MOST_FRAMES = 100000, MOST_PER_SECOND = 100000 };
/* Seconds a frame of --shot may take: a frame of the shipped scene takes
 * tens of milliseconds on a software GL, a start a second. */
enum { SHOT_DEADLINE = 30 };
/* Rounding slack, in steps, so that 0.5 to 0.7 by 0.1 reaches 0.7. */
static const double SLACK = 1e-6;
#define GL_RGB 0x1907
#define GL_UNSIGNED_BYTE 0x1401

#define NEXT(result, parameters, name)                                                             \
    static result(*next) parameters;                                                               \
    if (!next)                                                                                     \
    *(void**)&next = dlsym(RTLD_NEXT, name)

static int holding; /* the clock is held */
static double at, step;
static const char* shot; /* FILE, or NULL */
static int probing; /* --probe */
static int capturing; /* a shot, or the probe's pixels: frames read, then the window closed */
static const char* named; /* what the lines of a capture name: FILE, or --pixel */
static int sequence; /* FILE is a pattern */
static long frames; /* frames to write */
static long written;
static int failed;
static int faulty; /* the frames show a scene that did not build or load */
static char too_slow[PATH_MAX + 256]; /* the line of a frame not finished in time */
static unsigned deadline;
static int fps;
static const char* watched; /* DIR, or NULL */
static int watcher = -1; /* the inotify descriptor */
static int scene_dir, shaders_dir = -1; /* its watches */
static pid_t filter; /* the launcher's filter of standard error, or 0 */
static const char* checker; /* the scene check's program, or NULL */
/* A scene check's process, the socket to its standard input, whose byte
 * starts it, and the pipe from its standard output and error. */
typedef struct {
    pid_t pid;
    int go, out;
} Check;
static Check running = { -1, -1, -1 }; /* the check of the last saves */
static Check ahead = { -1, -1, -1 }; /* the next, started, its context made */

/* Editors replace a file as often as they write it, so the directories are
 * watched: a file is saved when written and closed, or renamed into place.
 * One written in place is cut short first, and one removed may be made anew,
 * empty at first, at any moment, even between reading the events and the
 * file; so a file modified, made or removed since its last save, or touched
 * at all since the frame before, is waited for rather than read half
 * written. */
enum {
    SAVES = IN_CLOSE_WRITE | IN_MOVED_TO,
    UNSAVED = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM,
    WATCHED = SAVES | UNSAVED | IN_MOVE_SELF | IN_DELETE_SELF
};
/* A file modified and not closed, as by a writer that keeps it open, and
 * then still for this many frames, counts as saved. */
enum { QUIET_FRAMES = 2 };

static void bad(const char* what, const char* value)
{
    fprintf(stderr, "viewer: %s: \"%s\"\n", what, value);
    exit(2);
}

/* A finite number of seconds, zero or more, written out whole. */
static double seconds(const char* name, const char* option)
{
    const char* text = getenv(name);
    char* end = NULL;
    errno = 0;
    double value = text ? strtod(text, &end) : 0;
    if (!text || !*text || *end || errno || !isfinite(value) || value < 0 || text[0] == ' ')
        bad(option, text ? text : "");
    return value;
}

/* The one %d of a sequence's pattern, with a 0 flag and a width of two
 * digits at most; every other percent sign doubled. 1 if so. */
static int one_number(const char* pattern)
{
    int numbers = 0;
    for (const char* p = pattern; *p; p++) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        p += p[1] == '0';
        for (int digits = 0; digits < 2 && p[1] >= '0' && p[1] <= '9'; digits++)
            p++;
        if (p[1] != 'd')
            return 0;
        p++;
        numbers++;
    }
    return numbers == 1;
}

/* Frame's file name; its length, which may be the size or more when cut. */
static size_t name_of(long frame, char* name, size_t size)
{
    if (!sequence)
        return (size_t)snprintf(name, size, "%s", shot);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return (size_t)snprintf(name, size, shot, (int)frame);
#pragma GCC diagnostic pop
}

/* Whether a file of that name can be made or replaced, by its directory. */
static void writable(const char* name)
{
    char directory[PATH_MAX];
    snprintf(directory, sizeof directory, "%s", name);
    char* slash = strrchr(directory, '/');
    if (!slash)
        snprintf(directory, sizeof directory, ".");
    else
        slash[slash == directory] = '\0';
    if (access(directory, W_OK) != 0)
        fprintf(stderr, "viewer: cannot write %s: %s: %s\n", name, directory, strerror(errno));
    else if (access(name, F_OK) == 0 && access(name, W_OK) != 0)
        fprintf(stderr, "viewer: cannot write %s: %s\n", name, strerror(errno));
    else
        return;
    exit(2);
}

/* Standard error back to the first one, which closes the filter's FIFO, and
 * the filter waited for, 5 s at most; safe in a signal handler. */
static void hand_back_errors(void)
{
    dup2(8, 2);
    close(8);
    struct timespec pause = { 0, 10000000 };
    for (int tries = 0; tries < 500 && waitpid(filter, NULL, WNOHANG) == 0; tries++)
        nanosleep(&pause, NULL);
}

static void at_exit(void)
{
    fflush(stderr);
    hand_back_errors();
}

static void signalled(int number)
{
    if (running.pid > 0)
        kill(running.pid, SIGKILL);
    if (ahead.pid > 0)
        kill(ahead.pid, SIGKILL);
    hand_back_errors();
    signal(number, SIG_DFL);
    raise(number);
}

static void take_signals(void)
{
    static const int numbers[] = { SIGINT, SIGTERM, SIGHUP };
    const char* pid = getenv("VIEWER_LAUNCH_ADVISED");
    if (!pid)
        return;
    filter = (pid_t)atol(pid);
    unsetenv("VIEWER_LAUNCH_ADVISED");
    atexit(at_exit);
    for (size_t i = 0; i < sizeof numbers / sizeof *numbers; i++) {
        struct sigaction was;
        /* Ignored, as in a shell's background job: it stays so. */
        if (sigaction(numbers[i], NULL, &was) == 0 && was.sa_handler != SIG_IGN)
            signal(numbers[i], signalled);
    }
}

/* The current Shaders/, watched in place of the one before, if any. */
static void watch_shaders(void)
{
    int now = inotify_add_watch(watcher, "Shaders", WATCHED);
    if (shaders_dir >= 0 && shaders_dir != now)
        inotify_rm_watch(watcher, shaders_dir);
    shaders_dir = now;
}

static void watch_scene(void)
{
    watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    scene_dir = watcher < 0 ? -1 : inotify_add_watch(watcher, ".", WATCHED);
    if (scene_dir < 0) {
        fprintf(stderr, "viewer: cannot watch %s: %s\n", watched, strerror(errno));
        exit(1);
    }
    /* Shaders/ may come later. */
    watch_shaders();
}

/* A frame that never finishes, as a shader's endless loop makes on a
 * software GL, would hold --shot for good: each frame has a deadline, from
 * the start to the first and from each to the next; the launcher's X server
 * ends with the run. */
static void out_of_time(int number)
{
    (void)number;
    ssize_t written_out = write(2, too_slow, strlen(too_slow));
    (void)written_out;
    _exit(1);
}

static void hurry(void)
{
    static const char* const range = "a frame's deadline takes whole seconds, 1 to 3600";
    double allowed = getenv("VIEWER_LAUNCH_DEADLINE") ? seconds("VIEWER_LAUNCH_DEADLINE", range)
                                                      : SHOT_DEADLINE;
    if (allowed < 1 || allowed > 3600 || allowed != floor(allowed))
        bad(range, getenv("VIEWER_LAUNCH_DEADLINE"));
    deadline = (unsigned)allowed;
    snprintf(too_slow, sizeof too_slow,
        "viewer: %s: a frame did not finish within %u s, so the run ends; a loop in a shader that"
        " never ends is the usual cause: viewer --check names it\n",
        named, deadline);
    signal(SIGALRM, out_of_time);
    alarm(deadline);
}

__attribute__((constructor)) static void settings(void)
{
    take_signals();
    fps = getenv("VIEWER_LAUNCH_FPS") != NULL;
    watched = getenv("VIEWER_LAUNCH_WATCH");
    checker = getenv("VIEWER_LAUNCH_CHECK");
    if (watched)
        watch_scene();
    shot = getenv("VIEWER_LAUNCH_SHOT");
    probing = probe_settings();
    capturing = shot || (probing && probe_pixels());
    named = shot ? shot : "--pixel";
    holding = capturing || getenv("VIEWER_LAUNCH_AT");
    if (!holding)
        return;
    at = getenv("VIEWER_LAUNCH_AT") ? seconds("VIEWER_LAUNCH_AT", "--at takes seconds, 0 or more")
                                    : 0;
    frames = 1;
    if (shot && getenv("VIEWER_LAUNCH_UNTIL")) {
        double until = seconds("VIEWER_LAUNCH_UNTIL", "--until takes seconds, 0 or more");
        step = seconds("VIEWER_LAUNCH_STEP", "--step takes seconds, more than 0");
        if (step <= 0)
            bad("--step takes seconds, more than 0", getenv("VIEWER_LAUNCH_STEP"));
        if (until < at)
            bad("--until comes before --at", getenv("VIEWER_LAUNCH_UNTIL"));
        double count = floor((until - at) / step + SLACK) + 1;
        if (count > MOST_FRAMES) {
            fprintf(stderr, "viewer: --at, --until and --step give %.0f frames, more than %d\n",
                count, MOST_FRAMES);
            exit(2);
        }
        frames = (long)count;
        if (!one_number(shot))
            bad("a sequence's FILE holds one number, as in frame-%04d.png", shot);
        sequence = 1;
    }
    if (shot) {
        char name[PATH_MAX];
        if (name_of(frames - 1, name, sizeof name) >= sizeof name)
            bad("FILE is too long a name", shot);
        name_of(0, name, sizeof name);
        writable(name);
    }
    if (capturing)
        hurry();
}

double glfwGetTime(void)
{
    NEXT(double, (void), "glfwGetTime");
    return holding ? at + (double)written * step : next();
}

/* Reload, for --watch: the scene's files, and what a save of each makes the
 * viewer read again. */
enum { SHADERS = 1, IMAGE = 2 };
static const struct {
    const char* name;
    int rebuild;
} scene_files[]
    = { { "Shaders/OG_V.glsl", SHADERS }, { "Shaders/OG_F.glsl", SHADERS }, { "test.png", IMAGE } };
enum { SCENE_FILES = sizeof scene_files / sizeof *scene_files };
static int saved[SCENE_FILES]; /* saved since last read */
static int writing[SCENE_FILES]; /* modified since last saved */
static int stirred[SCENE_FILES]; /* named by an event since the frame before */
static int modified[SCENE_FILES]; /* its last event a modification */
static int quiet[SCENE_FILES]; /* frames since its last event */

int rebuild_begin(void);
int rebuild_shaders(void);
void rebuild_apply(void);
void rebuild_drop(void);
int rebuild_image(void);
int scene_faults(void);
enum { NO_PROGRAM = 1, NO_IMAGE = 2 }; /* scene_faults' bits */

/* Files of that rebuild (or all, for 0) saved, to be read at the next
 * still frame as they are. */
static void all_saved(int rebuild)
{
    for (int i = 0; i < SCENE_FILES; i++) {
        if (rebuild && scene_files[i].rebuild != rebuild)
            continue;
        saved[i] = 1;
        writing[i] = 0;
    }
}

static void take_event(const struct inotify_event* event)
{
    /* Events were lost: any file may have been saved. */
    if (event->mask & IN_Q_OVERFLOW) {
        watch_shaders();
        all_saved(0);
        memset(stirred, 1, sizeof stirred);
        return;
    }
    /* Shaders/ moved or removed: its watch goes; one put in its place is
     * watched when its name shows. */
    if (event->wd == shaders_dir && (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))) {
        inotify_rm_watch(watcher, shaders_dir);
        shaders_dir = -1;
        return;
    }
    if (!event->len || (event->wd != scene_dir && event->wd != shaders_dir))
        return;
    if (event->wd == scene_dir && (event->mask & IN_ISDIR) && strcmp(event->name, "Shaders") == 0) {
        watch_shaders();
        all_saved(SHADERS);
        return;
    }
    char name[NAME_MAX + 16];
    snprintf(name, sizeof name, "%s%s", event->wd == shaders_dir ? "Shaders/" : "", event->name);
    for (int i = 0; i < SCENE_FILES; i++) {
        if (strcmp(name, scene_files[i].name) != 0)
            continue;
        stirred[i] = 1;
        quiet[i] = 0;
        saved[i] |= (event->mask & SAVES) != 0;
        writing[i] = (event->mask & UNSAVED) != 0;
        modified[i] = (event->mask & IN_MODIFY) != 0;
    }
}

/* A file modified and then still for QUIET_FRAMES frames is saved. */
static void settle(void)
{
    for (int i = 0; i < SCENE_FILES; i++)
        if (writing[i] && modified[i] && ++quiet[i] >= QUIET_FRAMES) {
            saved[i] = 1;
            writing[i] = modified[i] = 0;
        }
}

/* Whether every file of that rebuild has been saved, is still, and is there
 * to read: a file deleted and not yet written again, or being written, is
 * waited for. */
static int ready(int rebuild)
{
    int any = 0, waiting = 0;
    struct stat file;
    for (int i = 0; i < SCENE_FILES; i++)
        any |= scene_files[i].rebuild == rebuild && saved[i];
    for (int i = 0; any && i < SCENE_FILES; i++)
        waiting |= scene_files[i].rebuild == rebuild
            && (writing[i] || stirred[i] || stat(scene_files[i].name, &file) != 0);
    return any && !waiting;
}

/* The scene check, for --watch: the check's program (VIEWER_LAUNCH_CHECK)
 * run on the files as saved, in a process of its own, so that a shader whose
 * frame never ends holds the check rather than the window; it draws the new
 * program's trial frame, ending itself at its deadline with the status
 * UNFINISHED. The window goes on drawing the last good scene meanwhile: the
 * check's lines are read through a pipe once a frame, and its end noticed
 * there. A save before it ends starts it again on the files as they are. */
enum { UNFINISHED = 4, MOST_CHECK_TEXT = 16384, SPAWN_AFTER = 10 };
static int spawn_after = 1; /* frames until the next check is started ahead */
static char check_text[MOST_CHECK_TEXT];
static size_t check_length;
static int judged[SCENE_FILES]; /* saved, its verdict awaiting the check */
static int built = -1; /* the shaders saved: 1 linked, 0 not, -1 not saved */
static int image_read = -1; /* the image saved: 1 read, 0 not, -1 not saved */
static int broken[IMAGE + 1]; /* by rebuild: what the viewer shows is not what was saved */

static void end_check(Check* check)
{
    if (check->pid > 0) {
        kill(check->pid, SIGKILL);
        waitpid(check->pid, NULL, 0);
    }
    if (check->go >= 0)
        close(check->go);
    if (check->out >= 0)
        close(check->out);
    *check = (Check) { -1, -1, -1 };
}

/* The viewer's environment without the preloads, which are the viewer's
 * alone; told to wait for its go, to set an unfinished frame apart, and
 * Mesa's override set, as the launcher sets it for --shot, so that a
 * software GL does not make the check start itself again. NULL if there is
 * no room. */
static char** check_environment(void)
{
    static char unfinished[] = "VIEWER_CHECK_UNFINISHED_STATUS=4",
                standby[] = "VIEWER_CHECK_STANDBY=1";
    static char gl[] = "MESA_GL_VERSION_OVERRIDE=4.6", glsl[] = "MESA_GLSL_VERSION_OVERRIDE=460";
    extern char** environ;
    size_t count = 0, kept = 0;
    while (environ[count])
        count++;
    char** made = calloc(count + 5, sizeof *made);
    for (size_t i = 0; made && i < count; i++)
        if (strncmp(environ[i], "LD_PRELOAD=", 11) != 0)
            made[kept++] = environ[i];
    if (made) {
        made[kept++] = unfinished;
        made[kept++] = standby;
        if (!getenv("MESA_GL_VERSION_OVERRIDE"))
            made[kept++] = gl;
        if (!getenv("MESA_GLSL_VERSION_OVERRIDE"))
            made[kept++] = glsl;
    }
    return made;
}

/* Starts a check ahead of the save it is for: its start and its context,
 * most of its time, are over by then. An error number, or 0. */
static int spawn_check(Check* check)
{
    int in[2], out[2];
    char* argv[] = { (char*)checker, NULL };
    char** environment = check_environment();
    if (!environment)
        return ENOMEM;
    int error = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ? errno : 0;
    if (!error && pipe2(out, O_CLOEXEC) != 0) {
        error = errno;
        close(in[0]);
        close(in[1]);
    }
    if (!error) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        error = posix_spawn(&check->pid, checker, &actions, NULL, argv, environment);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        *check = (Check) { error ? -1 : check->pid, in[1], out[0] };
        fcntl(check->out, F_SETFL, O_NONBLOCK);
    }
    free(environment);
    if (error)
        end_check(check);
    return error;
}

/* Starts the check of the files as they are now, in place of one running;
 * whether it runs. One that cannot start says why in its place; one that
 * ended before its go has its lines read all the same. */
static int start_check(void)
{
    end_check(&running);
    check_length = 0;
    spawn_after = 0; /* the next ahead waits for this one's verdict */
    if (!checker)
        return 0;
    int error = ahead.pid > 0 ? 0 : spawn_check(&ahead);
    running = ahead;
    ahead = (Check) { -1, -1, -1 };
    if (error) {
        check_length = (size_t)snprintf(check_text, sizeof check_text,
            "viewer: cannot run the scene check %s: %s\n", checker, strerror(error));
        return 0;
    }
    ssize_t sent = send(running.go, "", 1, MSG_NOSIGNAL);
    (void)sent;
    close(running.go);
    running.go = -1;
    return 1;
}

/* The check's lines so far; what does not fit is left out. */
static void read_check(void)
{
    char buffer[4096];
    ssize_t got;
    while ((got = read(running.out, buffer, sizeof buffer)) > 0) {
        size_t room = sizeof check_text - 1 - check_length;
        size_t taken = (size_t)got < room ? (size_t)got : room;
        memcpy(check_text + check_length, buffer, taken);
        check_length += taken;
    }
}

/* What a save of a file of that rebuild shows, in words. */
static const char* outcome(int rebuild, int unfinished)
{
    if (rebuild == IMAGE && !image_read)
        return "does not load, so the last good image stays";
    if (rebuild == IMAGE)
        return broken[IMAGE] ? "reloaded; it loads again" : "reloaded";
    if (unfinished)
        return "its frame did not finish, so the last good scene stays; a loop that never ends"
               " is the usual cause";
    if (!built)
        return "does not build, so the last good scene stays";
    return broken[SHADERS] ? "reloaded; it builds again" : "reloaded";
}

/* What the saves show: a line for each file saved, naming it, and the
 * check's lines, on standard error at once. The new program is drawn from
 * here on only if it linked and its trial frame finished. The text is all
 * the window is to show of it. */
static void verdict(int status)
{
    static char text[SCENE_FILES * (PATH_MAX + 256) + MOST_CHECK_TEXT];
    int unfinished = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == UNFINISHED;
    int shown = built == 1 && !unfinished;
    if (shown)
        rebuild_apply();
    else
        rebuild_drop();
    size_t at = 0;
    for (int i = 0; i < SCENE_FILES; i++) {
        if (judged[i])
            at += (size_t)snprintf(text + at, sizeof text - at, "viewer: %s/%s changed: %s\n",
                watched, scene_files[i].name, outcome(scene_files[i].rebuild, unfinished));
        judged[i] = 0;
    }
    if (status != -1 && WIFSIGNALED(status))
        at += (size_t)snprintf(text + at, sizeof text - at,
            "viewer: the scene check ended by signal %d\n", WTERMSIG(status));
    if (shown && *probe_note())
        at += (size_t)snprintf(text + at, sizeof text - at, "%s\n", probe_note());
    snprintf(text + at, sizeof text - at, "%.*s", (int)check_length, check_text);
    fputs(text, stderr);
    broken[SHADERS] = built == -1 ? broken[SHADERS] : !shown;
    broken[IMAGE] = image_read == -1 ? broken[IMAGE] : !image_read;
    /* The window says it too while a save failed or the check found
     * problems (its status 1; a warning alone leaves it 0), until a sound
     * save. */
    int problems = status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int unprobed = shown && *probe_note();
    overlay_set(broken[SHADERS] || broken[IMAGE] || problems || unprobed ? text : "");
    built = image_read = -1;
    check_length = 0;
}

/* Once a frame while the check runs: its lines, and its verdict once it
 * has ended, all it wrote being in the pipe by then; the next check is
 * started ahead a few frames later, so that its start does not slow the
 * first frames of the new scene. */
static void poll_check(void)
{
    int status = 0;
    if (running.pid < 0)
        return;
    int ended = waitpid(running.pid, &status, WNOHANG) == running.pid;
    read_check();
    if (!ended)
        return;
    running.pid = -1;
    end_check(&running);
    verdict(status);
    spawn_after = SPAWN_AFTER;
}

/* After a swap: the saves since the last, each rebuild once at most, reading
 * the files as they are now, so that a burst settles on its last content. */
static void reload(void)
{
    static int begun;
    if (watcher < 0)
        return;
    if (!begun) {
        begun = 1;
        int faults = scene_faults();
        broken[SHADERS] = (faults & NO_PROGRAM) != 0;
        broken[IMAGE] = (faults & NO_IMAGE) != 0;
        if (!rebuild_begin()) {
            fprintf(stderr, "viewer: cannot watch %s: no OpenGL entry points\n", watched);
            watcher = -1;
            return;
        }
    }
    union {
        struct inotify_event event;
        char bytes[4096];
    } buffer;
    ssize_t length;
    memset(stirred, 0, sizeof stirred);
    while ((length = read(watcher, &buffer, sizeof buffer)) > 0)
        for (char* p = buffer.bytes; p < buffer.bytes + length;) {
            const struct inotify_event* event = (const struct inotify_event*)(void*)p;
            take_event(event);
            p += sizeof *event + event->len;
        }
    settle();
    int shaders = ready(SHADERS), image = ready(IMAGE);
    if (!shaders && !image) {
        poll_check();
        /* One ahead at most: a second would hold its descriptors, and wait
         * for a go that never comes, as long as the viewer runs. */
        if (checker && ahead.pid < 0 && spawn_after > 0 && --spawn_after == 0)
            spawn_check(&ahead);
        return;
    }
    /* The check first, which runs beside the viewer's own rebuilds. */
    int running = start_check();
    if (shaders)
        built = rebuild_shaders();
    if (image)
        image_read = rebuild_image();
    for (int i = 0; i < SCENE_FILES; i++) {
        int rebuild = scene_files[i].rebuild;
        judged[i] |= saved[i] && (rebuild == SHADERS ? shaders : image);
        saved[i] &= !(rebuild == SHADERS ? shaders : image);
    }
    if (!running)
        verdict(-1);
}

static void write_out(void* out, void* data, int size)
{
    fwrite(data, 1, (size_t)size, out);
}

/* RGB rows, bottom first as GL reads them, written as a PNG top first. */
static int write_png(const char* name, const unsigned char* rgb)
{
    FILE* out = fopen(name, "wbe");
    if (!out)
        return 0;
    stbi_flip_vertically_on_write(1);
    if (!stbi_write_png_to_func(write_out, out, WIDTH, HEIGHT, 3, rgb, WIDTH * 3)) {
        fclose(out);
        errno = ENOMEM;
        return 0;
    }
    int error = ferror(out);
    return (fclose(out) == 0) & !error;
}

static void shoot(void)
{
    static void (*read_pixels)(int, int, int, int, unsigned, unsigned, void*);
    static unsigned char rgb[WIDTH * HEIGHT * 3];
    if (!read_pixels) {
        void* gl = dlopen("libGL.so.1", RTLD_LAZY);
        *(void**)&read_pixels = gl ? dlsym(gl, "glReadPixels") : NULL;
    }
    char name[PATH_MAX];
    name_of(written, name, sizeof name);
    if (!read_pixels) {
        fprintf(stderr, "viewer: cannot write %s: glReadPixels not found\n", name);
        failed = 1;
        return;
    }
    /* Rows of 3840 bytes, a multiple of GL's default pack alignment, 4. */
    read_pixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    if (!write_png(name, rgb)) {
        fprintf(stderr, "viewer: cannot write %s: %s\n", name, strerror(errno));
        failed = 1;
    }
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int earlier(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Swaps in (start, start + 1 s] are that second's frames, each timed from the
 * swap before it; the first swap only starts the clock. */
static void count_frame(void)
{
    static double start, last, times[MOST_PER_SECOND];
    static int count;
    double t = now();
    if (start == 0) {
        start = last = t;
        return;
    }
    while (t > start + 1) {
        qsort(times, (size_t)count, sizeof *times, earlier);
        if (count == 0)
            fprintf(stderr, "0 frames in 1 s\n");
        else
            fprintf(stderr, "%d frames in 1 s: median %.2f ms, slowest %.2f ms\n", count,
                1e3 * (times[(count - 1) / 2] + times[count / 2]) / 2, 1e3 * times[count - 1]);
        count = 0;
        start += 1;
    }
    if (count < MOST_PER_SECOND)
        times[count++] = t - last;
    last = t;
}

/* A shot of a scene that did not build or load is the viewer's frame all
 * the same, but not a sound run: one line at the first frame says why. */
static void judge_shot(void)
{
    int faults = scene_faults();
    const char* what = faults == (NO_PROGRAM | NO_IMAGE)
        ? "its shaders do not build and its image does not load"
        : faults == NO_PROGRAM ? "its shaders do not build"
                               : "its image does not load";
    faulty = faults != 0;
    if (faulty)
        fprintf(stderr,
            "viewer: %s: the frame the viewer draws, though %s; the messages above on standard"
            " output say why\n",
            named, what);
}

/* With a probe, the frames to read are those it drew: from the second on,
 * as it is applied after the first. One it cannot be applied to ends a
 * capture. */
void glfwSwapBuffers(GLFWwindow* window)
{
    NEXT(void, (GLFWwindow*), "glfwSwapBuffers");
    int probed = probing && probe_frame(window, capturing);
    int reading = capturing && (!probing || probed) && written < frames && !failed;
    overlay_draw();
    if (reading) {
        if (written == 0)
            judge_shot();
        if (shot)
            shoot();
        if (probing)
            probe_report(shot != NULL);
    }
    next(window);
    reload();
    if (probing && probe_next(window) < 0 && capturing)
        failed = 1;
    if (fps)
        count_frame();
    if (!capturing || written >= frames || (!reading && !failed))
        return;
    written += reading;
    alarm(deadline);
    if (written == frames || failed) {
        static void (*set_close)(GLFWwindow*, int);
        if (!set_close)
            *(void**)&set_close = dlsym(RTLD_NEXT, "glfwSetWindowShouldClose");
        set_close(window, 1);
    }
}

/* A frame not written, a window closed before the last frame, or a scene
 * that did not build or load, is a failed run, though the viewer ends as
 * usual; the watch's check ends with it. */
void glfwTerminate(void)
{
    NEXT(void, (void), "glfwTerminate");
    end_check(&running);
    end_check(&ahead);
    next();
    if (capturing && !failed && written < frames) {
        fprintf(stderr, "viewer: the window closed after %ld of %ld frames; %s is not whole\n",
            written, frames, named);
        failed = 1;
    }
    if (failed || faulty)
        exit(1);
}
