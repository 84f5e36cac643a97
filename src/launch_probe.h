/* The probe, for the launcher's preloaded library (launch_probe.cpp). */
#ifndef LAUNCH_PROBE_H
#define LAUNCH_PROBE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GLFWwindow GLFWwindow;

/* VIEWER_LAUNCH_PROBE, _RANGE and _PIXELS read; a bad one ends the process
 * with one line and 2. Whether there is a probe. */
int probe_settings(void);
/* How many pixels --pixel names. */
int probe_pixels(void);
/* After each swap: the probe applied at the first, and the next frame sent
 * to its target. -1 where it cannot be applied, said on standard error. */
int probe_next(GLFWwindow* window);
/* Before each swap: the frame the probe's target holds read (whole, or the
 * pixel under the pointer) and put on the back buffer. Whether it holds
 * the probe's values. */
int probe_frame(GLFWwindow* window, int whole);
/* The pixels' lines on standard output, and the frame's summary with it. */
void probe_report(int summary);
/* The probe of the saved sources, into the program they linked into, for
 * the watch's rebuilds: its name, or 0 with probe_note saying why. */
unsigned probe_program(unsigned plain);
/* The watch's line for a save whose probe did not build, or "". */
const char* probe_note(void);
/* Whether the viewer's program now holds the probe. */
void probe_shown(int shown);

#ifdef __cplusplus
}
#endif

#endif
