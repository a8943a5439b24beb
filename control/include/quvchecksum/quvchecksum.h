/* The QUVChecksum control for hosts in any language: a C interface over the C++ one.
 *
 * Create a control on the thread that will use it, call its methods by dispatch number (see
 * QUVChecksum.h for the numbers, or quvchecksum_method_number), connect an event callback,
 * and run the thread's GLib main context (or call quvchecksum_iterate) so that a background
 * job's events arrive. No C++ exception crosses this interface: a call that fails returns
 * the number of its error, and quvchecksum_last_error tells the description. */
#ifndef QUVCHECKSUM_QUVCHECKSUM_H
#define QUVCHECKSUM_QUVCHECKSUM_H

#include <stddef.h>
#include <stdint.h>

#if defined(QUVCHECKSUM_BUILDING_LIBRARY)
#define QUVCHECKSUM_C_API __attribute__((visibility("default")))
#else
#define QUVCHECKSUM_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quvchecksum quvchecksum;

enum quvchecksum_variant_type {
  QUVCHECKSUM_EMPTY = 0,
  QUVCHECKSUM_INT32 = 1,
  QUVCHECKSUM_TEXT = 2
};

/* A value: an integer, or a text of `length` bytes at `text` (it may hold NULs). Texts that
 * the control hands out stay valid until the next call on the same control. */
typedef struct quvchecksum_variant {
  int32_t type;
  int32_t int32;
  const char* text;
  size_t length;
} quvchecksum_variant;

/* Results of the calls: 0 done; 70 or 5001 the engine could not be deployed; or: */
enum {
  QUVCHECKSUM_OK = 0,
  QUVCHECKSUM_BAD_CALL = -1, /* no such method, or arguments that do not fit */
  QUVCHECKSUM_FAILED = -2    /* anything else (no memory, a null control) */
};

/* Events: dispatch number 1 Finished (text), 2 Progress (integer), 3 ErrorCode (integer,
 * text). The callback may change the integers, or point a text at bytes of its own that stay
 * valid until it returns; the control reads them back as its events say. */
typedef void (*quvchecksum_event_callback)(void* user, int32_t dispatch_number,
                                           quvchecksum_variant* args, size_t count);

QUVCHECKSUM_C_API quvchecksum* quvchecksum_create(void);

/* Cancels the control's job, waits for its end and frees the control. A callback may call it
 * for its own control, from inside any event: no event follows, and the call that raised the
 * event (quvchecksum_invoke, or a tick) returns without touching the control. Pass the
 * control to no call after this one. */
QUVCHECKSUM_C_API void quvchecksum_destroy(quvchecksum* control);

/* Calls the method `dispatch_number` with `count` arguments; `result` (may be NULL) receives
 * what it returns. When a callback destroyed the control during the call, the call returns
 * QUVCHECKSUM_OK and `result` is EMPTY: the method's result went with the control. */
QUVCHECKSUM_C_API int32_t quvchecksum_invoke(quvchecksum* control, int32_t dispatch_number,
                                             const quvchecksum_variant* args, size_t count,
                                             quvchecksum_variant* result);

/* The number and description of the last failed call on this control. */
QUVCHECKSUM_C_API int32_t quvchecksum_last_error(quvchecksum* control, const char** description);

/* Connects a callback; returns its cookie (0 on failure). */
QUVCHECKSUM_C_API uint32_t quvchecksum_advise(quvchecksum* control,
                                              quvchecksum_event_callback callback, void* user);
QUVCHECKSUM_C_API void quvchecksum_unadvise(quvchecksum* control, uint32_t cookie);

/* The dispatch number of a method by name (any case); -1 when there is none. */
QUVCHECKSUM_C_API int32_t quvchecksum_method_number(const char* name);

/* Replaces the message box of the process: NULL restores the default. */
QUVCHECKSUM_C_API void quvchecksum_set_message_box(void (*show)(void* user, const char* text),
                                                   void* user);

/* Runs one iteration of the calling thread's default GLib main context; returns nonzero when
 * something was dispatched. For hosts that run no GLib loop of their own. */
QUVCHECKSUM_C_API int quvchecksum_iterate(int may_block);

#ifdef __cplusplus
}
#endif

#endif
