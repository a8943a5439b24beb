/* The QUVChecksum control for hosts in any language: a C interface over the C++ one
 * (QUVChecksum.h tells each method and event in full).
 *
 * Create a control on the thread that will use it, call its methods by dispatch number
 * (QUVCHECKSUM_DISPID_..., or quvchecksum_method_number), connect an event callback, and run
 * that thread's GLib main context (or call quvchecksum_iterate) so that a background job's
 * events arrive. Every call on a control, and its destruction, belongs on the thread that
 * created it; its callbacks run there too, from inside quvchecksum_invoke or a tick.
 *
 * No C++ exception crosses this interface: a call that fails returns a number (the
 * QUVCHECKSUM_ERROR_... values or QUVCHECKSUM_BAD_CALL / QUVCHECKSUM_FAILED), and
 * quvchecksum_last_error tells the number and description of the control's last failure. */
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

/* A value: an integer, or a text of `length` bytes at `text` (it may hold NULs; the control
 * does not need a NUL after it). Texts that the control hands out stay valid until the next
 * call on the same control. */
typedef struct quvchecksum_variant {
  int32_t type;
  int32_t int32;
  const char* text;
  size_t length;
} quvchecksum_variant;

/* The dispatch numbers of the methods: QUVCHECKSUM_DISPID_ and the method's name in capitals.
 * Arguments, in order: the string methods a TEXT and the INT32 Length (the control limits
 * Length to the text's byte length plus one: length + 1 digests the text and its NUL, a
 * negative Length digests nothing); the file methods the TEXT path; NewCheckSumFile the
 * TEXT algorithm (adler32, crc32, sha-256, sha-1, md5, md5_32 or quv32, in any case) and the
 * TEXT path; the others none. Result: a TEXT for the string and file methods and
 * ControlName, EMPTY for the others. */
enum quvchecksum_dispatch_number {
  QUVCHECKSUM_DISPID_ABOUT = 0x60030003,           /* the About screens, modal */
  QUVCHECKSUM_DISPID_CRC32STRING = 0x60030004,     /* CRC-32 of a text */
  QUVCHECKSUM_DISPID_QUV32STRING = 0x60030005,     /* QUV32 of a text */
  QUVCHECKSUM_DISPID_MD5_32STRING = 0x60030006,    /* MD5_32 of a text */
  QUVCHECKSUM_DISPID_MD5STRING = 0x60030007,       /* MD5 of a text */
  QUVCHECKSUM_DISPID_SHA1STRING = 0x60030008,      /* SHA-1 of a text */
  QUVCHECKSUM_DISPID_SHA256STRING = 0x60030009,    /* SHA-256 of a text */
  QUVCHECKSUM_DISPID_ADLER32STRING = 0x6003000A,   /* Adler-32 of a text */
  QUVCHECKSUM_DISPID_CRC32FILE = 0x6003000B,       /* CRC-32 of a file, while the caller waits */
  QUVCHECKSUM_DISPID_MD5FILE = 0x6003000C,         /* MD5 of a file */
  QUVCHECKSUM_DISPID_SHA1FILE = 0x6003000D,        /* SHA-1 of a file */
  QUVCHECKSUM_DISPID_SHA256FILE = 0x6003000E,      /* SHA-256 of a file */
  QUVCHECKSUM_DISPID_MD5_32FILE = 0x6003000F,      /* MD5_32 of a file */
  QUVCHECKSUM_DISPID_QUV32FILE = 0x60030010,       /* QUV32 of a file */
  QUVCHECKSUM_DISPID_ADLER32FILE = 0x60030011,     /* Adler-32 of a file */
  QUVCHECKSUM_DISPID_CONTROLNAME = 0x60030013,     /* "QUV Checksum 2.7.0" */
  QUVCHECKSUM_DISPID_NEWCHECKSUMFILE = 0x60030015, /* starts the background job */
  QUVCHECKSUM_DISPID_PAUSEEXECUTION = 0x60030016,  /* pauses the engine's job */
  QUVCHECKSUM_DISPID_RESUMEEXECUTION = 0x60030017, /* resumes it */
  QUVCHECKSUM_DISPID_CANCELEXECUTION = 0x60030018  /* cancels it */
};

/* The dispatch numbers of the events, as the callback receives them, with their arguments. */
enum quvchecksum_event_number {
  QUVCHECKSUM_EVENT_FINISHED = 1, /* TEXT: the job's checksum, or empty after an error */
  QUVCHECKSUM_EVENT_PROGRESS = 2, /* INT32: the job's percentage, 0 to 100 */
  QUVCHECKSUM_EVENT_ERRORCODE = 3 /* INT32 number, TEXT description: an error, below */
};

/* Results of the calls, and the numbers of quvchecksum_last_error. */
enum quvchecksum_error_number {
  QUVCHECKSUM_OK = 0,
  QUVCHECKSUM_BAD_CALL = -1, /* no such method, or arguments that do not fit */
  QUVCHECKSUM_FAILED = -2,   /* anything else (no memory, a null or destroyed control) */

  /* What the control detects itself, with its ErrorCode event (fixed descriptions in
   * quvchecksum/ErrorNumbers.h; 2, 4, 6 and 255 are never raised). */
  QUVCHECKSUM_ERROR_SAME_INPUT_AND_OUTPUT = 2,
  QUVCHECKSUM_ERROR_INPUT_FILE_EMPTY = 3,   /* the path is the empty text */
  QUVCHECKSUM_ERROR_OUTPUT_FILE_EMPTY = 4,
  QUVCHECKSUM_ERROR_INPUT_FILE_INVALID = 5, /* the file cannot be opened and read */
  QUVCHECKSUM_ERROR_OUTPUT_FILE_INVALID = 6,
  QUVCHECKSUM_ERROR_INVALID_SELECTION = 7,  /* NewCheckSumFile: no such algorithm */
  QUVCHECKSUM_ERROR_ALREADY_EXECUTING = 8,  /* the engine runs a background job */
  QUVCHECKSUM_ERROR_USER_ABORT = 9,         /* a job ended without its checksum (a tick) */
  QUVCHECKSUM_ERROR_UNEXPECTED = 255,

  /* The engine could not be deployed (no event). */
  QUVCHECKSUM_ERROR_FOLDER = 70,      /* its private folder cannot be created, or is not the
                                         user's own */
  QUVCHECKSUM_ERROR_DEPLOYMENT = 5001 /* any other failure to write or check it */
};

/* An event of a control: `dispatch_number` is a QUVCHECKSUM_EVENT_..., `args` its arguments.
 * The callback may change the integers, or point a text at bytes of its own that stay valid
 * until it returns; the control reads back only Progress's value. Called on the control's
 * thread, from inside quvchecksum_invoke or a tick of the GLib main context. */
typedef void (*quvchecksum_event_callback)(void* user, int32_t dispatch_number,
                                           quvchecksum_variant* args, size_t count);

/* A new control, bound to the calling thread's default GLib main context; NULL when there is
 * no memory. The engine is deployed by the first call that needs it. */
QUVCHECKSUM_C_API quvchecksum* quvchecksum_create(void);

/* Cancels the control's job, waits for its end and frees the control. A callback may call it
 * for its own control, from inside any event: no event follows, and the call that raised the
 * event (quvchecksum_invoke, or a tick) returns without touching the control. Pass the
 * control to no call after this one. NULL is ignored. */
QUVCHECKSUM_C_API void quvchecksum_destroy(quvchecksum* control);

/* Calls the method `dispatch_number` with `count` arguments; `result` (may be NULL) receives
 * what it returns. Returns:
 *   QUVCHECKSUM_OK (0)             done; `result` holds the method's result
 *   3, 5, 7 or 8                   the method raised an ErrorCode event with that number
 *                                  during the call (also when no callback is connected):
 *                                  a file method that fails returns its number here, never
 *                                  0 with an empty result. NewCheckSumFile's refusals are
 *                                  reported so too, after their events (Progress 0,
 *                                  ErrorCode, an empty Finished).
 *   70 or 5001                     the engine could not be deployed; no event was raised
 *   QUVCHECKSUM_BAD_CALL           no such method, or arguments that do not fit
 *   QUVCHECKSUM_FAILED             anything else
 * Any failure is kept for quvchecksum_last_error. When a callback destroyed the control
 * during the call, the call returns QUVCHECKSUM_OK and `result` is EMPTY: the method's
 * result, and any error, went with the control. */
QUVCHECKSUM_C_API int32_t quvchecksum_invoke(quvchecksum* control, int32_t dispatch_number,
                                             const quvchecksum_variant* args, size_t count,
                                             quvchecksum_variant* result);

/* The number and description of the last failure on this control, whether or not a callback
 * is connected: the last failed quvchecksum_invoke (the numbers above, with the ErrorCode
 * event's description or the deployment's), or the ErrorCode 9 ("User abort") that a tick
 * raised when the control's background job ended without its checksum. A call that succeeds
 * resets it to 0 and the empty description. `description` (may be NULL) receives a text that
 * stays valid until the next call on the control. Returns QUVCHECKSUM_FAILED for a NULL or
 * destroyed control. */
QUVCHECKSUM_C_API int32_t quvchecksum_last_error(quvchecksum* control, const char** description);

/* Connects a callback, called with `user`; callbacks are called in the order they were
 * connected. Returns its cookie (0 on failure). */
QUVCHECKSUM_C_API uint32_t quvchecksum_advise(quvchecksum* control,
                                              quvchecksum_event_callback callback, void* user);
/* Disconnects a callback by its cookie; allowed from inside a callback. */
QUVCHECKSUM_C_API void quvchecksum_unadvise(quvchecksum* control, uint32_t cookie);

/* The dispatch number of a method by name (any case); -1 when there is none. */
QUVCHECKSUM_C_API int32_t quvchecksum_method_number(const char* name);

/* Replaces the message box of the process (a text and an OK button: the control shows it when
 * the engine cannot be loaded, or a tick fails), called on the thread that shows it, with
 * `user`; NULL restores the default (a GTK dialog on a display, else "quvchecksum: TEXT" on
 * standard error). */
QUVCHECKSUM_C_API void quvchecksum_set_message_box(void (*show)(void* user, const char* text),
                                                   void* user);

/* Runs one iteration of the calling thread's default GLib main context; returns nonzero when
 * something was dispatched. For hosts that run no GLib loop of their own: call it, with
 * may_block nonzero to wait, until the job's Finished event has come. */
QUVCHECKSUM_C_API int quvchecksum_iterate(int may_block);

/* Checksums of many files in one call (QUVChecksum::ChecksumFiles): each file opened, read
 * and digested once by the engine with every algorithm of `algorithms` (bit selector - 1:
 * QUVCHECKSUM_ALGORITHM_...). `results` has room for `count` entries and receives each
 * file's outcome in the place of its path. Files of `large_from` bytes or more are left
 * unread (QUVCHECKSUM_FILE_LARGE; 0 reads every file). `progress` may be NULL; another thread
 * may read its bytes and cancel it while the call runs. Raises no event. Returns
 * QUVCHECKSUM_OK, QUVCHECKSUM_BAD_CALL (no algorithm or one beyond the seven, NULL arrays),
 * 70 or 5001 (the engine could not be deployed), or QUVCHECKSUM_FAILED; the failure is kept
 * for quvchecksum_last_error. */
enum quvchecksum_algorithm_bit {
  QUVCHECKSUM_ALGORITHM_ADLER32 = 1 << 0,
  QUVCHECKSUM_ALGORITHM_CRC32 = 1 << 1,
  QUVCHECKSUM_ALGORITHM_SHA256 = 1 << 2,
  QUVCHECKSUM_ALGORITHM_SHA1 = 1 << 3,
  QUVCHECKSUM_ALGORITHM_MD5 = 1 << 4,
  QUVCHECKSUM_ALGORITHM_MD5_32 = 1 << 5,
  QUVCHECKSUM_ALGORITHM_QUV32 = 1 << 6,
  QUVCHECKSUM_ALGORITHM_ALL = (1 << 7) - 1
};

enum quvchecksum_file_outcome {
  QUVCHECKSUM_FILE_NOT_RUN = 0,     /* the batch was cancelled before it finished this file */
  QUVCHECKSUM_FILE_DONE = 1,        /* `digests` hold its checksums */
  QUVCHECKSUM_FILE_FAILED = 2,      /* not opened or read: `error` is the errno */
  QUVCHECKSUM_FILE_CHANGED = 3,     /* changed while it was read: no digests */
  QUVCHECKSUM_FILE_NOT_REGULAR = 4, /* a FIFO, device or socket: not read */
  QUVCHECKSUM_FILE_LARGE = 5        /* large_from bytes or more: not read */
};

typedef struct quvchecksum_file_result {
  int32_t outcome; /* a quvchecksum_file_outcome */
  int32_t error;
  uint64_t size; /* bytes read (LARGE: the size it had) */
  /* By selector - 1 (as the ALGORITHM bits): each digest asked, NUL-terminated, else "". */
  char digests[7][65];
} quvchecksum_file_result;

typedef struct quvchecksum_batch_progress quvchecksum_batch_progress;

/* A progress record for one batch at a time; NULL when there is no memory. */
QUVCHECKSUM_C_API quvchecksum_batch_progress* quvchecksum_batch_progress_create(void);
QUVCHECKSUM_C_API void quvchecksum_batch_progress_destroy(quvchecksum_batch_progress* progress);
/* Any thread: the bytes the batch has read so far; a cancel, which stops the batch within a
 * round of its reads (the files it did not finish are QUVCHECKSUM_FILE_NOT_RUN). */
QUVCHECKSUM_C_API uint64_t
quvchecksum_batch_progress_bytes(const quvchecksum_batch_progress* progress);
QUVCHECKSUM_C_API void quvchecksum_batch_progress_cancel(quvchecksum_batch_progress* progress);

QUVCHECKSUM_C_API int32_t quvchecksum_checksum_files(quvchecksum* control,
                                                     const char* const* paths, size_t count,
                                                     uint32_t algorithms, uint64_t large_from,
                                                     quvchecksum_batch_progress* progress,
                                                     quvchecksum_file_result* results);

/* The same, with up to `threads` threads reading and digesting the files side by side, each a
 * run of neighbouring files (0 or 1: the calling thread alone; a batch of a few dozen files
 * or fewer stays on fewer threads, and 16 is the most used): for many small files, whose
 * opening and reading cost more than their digests. */
QUVCHECKSUM_C_API int32_t quvchecksum_checksum_files_on_threads(
    quvchecksum* control, const char* const* paths, size_t count, uint32_t algorithms,
    uint64_t large_from, uint32_t threads, quvchecksum_batch_progress* progress,
    quvchecksum_file_result* results);

#ifdef __cplusplus
}
#endif

#endif
