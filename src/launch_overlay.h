/* The watch's message, and a label beside the pointer, drawn by the
 * launcher's library over the viewer's frame (launch_overlay.cpp). */
#ifndef LAUNCH_OVERLAY_H
#define LAUNCH_OVERLAY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The lines drawn over every frame from now on; NULL or "" for none. */
void overlay_set(const char* text);
/* A one-line label near the window point (x, y), counted in pixels from the
 * window's top left, as the pointer's position is; NULL or "" for none.
 * Drawn over every frame from now on by overlay_draw, above the message
 * panel where the two meet. Seen outside the library, whose other names are
 * hidden, so that the tests' preload can find it by name and set it. */
__attribute__((visibility("default"))) void overlay_label(const char* text, int x, int y);
/* Called by the swap wrapper before the swap. */
void overlay_draw(void);

#ifdef __cplusplus
}
#endif

#endif
