/* The watch's message, drawn by the launcher's library over the viewer's
 * frame (launch_overlay.cpp). */
#ifndef LAUNCH_OVERLAY_H
#define LAUNCH_OVERLAY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The lines drawn over every frame from now on; NULL or "" for none. */
void overlay_set(const char* text);
/* Called by the swap wrapper before the swap. */
void overlay_draw(void);

#ifdef __cplusplus
}
#endif

#endif
