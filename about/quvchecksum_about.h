#ifndef QUVCHECKSUM_ABOUT_H
#define QUVCHECKSUM_ABOUT_H
/* The entry table of quvchecksum-about.so, the GTK 3 module that shows the About screens and
 * the modal message box. The control library loads it with dlopen on first need, looks up
 * QUV_ABOUT_MODULE_ENTRY and calls through the table; nothing else is exported.
 *
 * Every function runs on the thread that uses GTK in the process (the control's thread), is
 * modal, and returns when its windows have closed. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the table's layout or meaning changes; the loader refuses other values. */
#define QUV_ABOUT_MODULE_ABI 1u
#define QUV_ABOUT_MODULE_ENTRY "quv_about_module"

/* Only for tests: a shorter splash time, a stand-in for the desktop's URI handler, and a
 * call for each window once the display has mapped it. A zero or NULL field keeps the normal
 * behaviour. `window_shown` receives the GtkWindow and its widget name: "Splash", "Form1" or
 * "MessageBox". */
typedef struct QuvAboutTestHooks {
  uint32_t splash_delay_ms;
  void (*launch_uri)(const char* uri, void* user_data);
  void (*window_shown)(const char* name, void* gtk_window, void* user_data);
  void* user_data;
} QuvAboutTestHooks;

typedef struct QuvAboutModule {
  uint32_t abi; /* QUV_ABOUT_MODULE_ABI */
  /* Splash, then Form1 over it; returns when both have closed. 1 when shown (or when a
   * sequence is already open, which it leaves alone), 0 when no display can be opened. */
  int (*show_about)(void);
  /* `text` (UTF-8, cut at its NUL) with a single OK button. 1 when shown and closed, 0 when
   * no display can be opened. */
  int (*show_message_box)(const char* text);
  /* Copies `hooks`; NULL restores the normal behaviour. */
  void (*set_test_hooks)(const QuvAboutTestHooks* hooks);
} QuvAboutModule;

typedef const QuvAboutModule* (*QuvAboutModuleEntry)(void);

#ifdef __cplusplus
}
#endif

#endif /* QUVCHECKSUM_ABOUT_H */
