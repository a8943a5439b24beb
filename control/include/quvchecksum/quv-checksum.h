/* QUVChecksum as a GObject: the control of quvchecksum.h and QUVChecksum.h for hosts that
 * speak GObject (C, Python through PyGObject, GJS, Vala, GtkBuilder UI files), in the
 * introspection namespace QUV 2.7 (QUV.Checksum, QUV.FileResult, QUV.ChecksumError).
 *
 * Link libquvchecksum-gobject (pkg-config quvchecksum-gobject). The object owns one control
 * underneath and keeps its rules: make it on the thread that will use it, call it, and drop
 * its last reference there; its signals come on the thread-default GMainContext that thread
 * had when the object was made (the global default context when none was pushed), which the
 * host must run. The _async calls work off that thread and call back on the thread-default
 * context of their caller. */
#ifndef QUVCHECKSUM_QUV_CHECKSUM_H
#define QUVCHECKSUM_QUV_CHECKSUM_H

#include <gio/gio.h>
#include <glib-object.h>

#if defined(QUV_CHECKSUM_GOBJECT_COMPILATION)
#define QUV_CHECKSUM_API __attribute__((visibility("default"))) extern
#else
#define QUV_CHECKSUM_API extern
#endif

G_BEGIN_DECLS

/**
 * QUV_CHECKSUM_ERROR:
 *
 * The domain of the errors of the control's twenty methods: the engine could not be
 * deployed. The errors the control detects itself (an empty or unreadable file, a bad
 * selection, a job already running, a cancelled job) come as #QUVChecksum::error-code
 * instead.
 */
#define QUV_CHECKSUM_ERROR (quv_checksum_error_quark ())

/**
 * QUVChecksumError:
 * @QUV_CHECKSUM_ERROR_FOLDER: the engine's private folder cannot be created, or is not the
 *   user's own; the message names the folder
 * @QUV_CHECKSUM_ERROR_UNEXPECTED: any other failure to write or check the engine
 *
 * The numbered errors of a deployment that failed; the code is the control's error number.
 */
typedef enum {
  QUV_CHECKSUM_ERROR_FOLDER = 70,
  QUV_CHECKSUM_ERROR_UNEXPECTED = 5001
} QUVChecksumError;

/**
 * quv_checksum_error_quark:
 *
 * Returns: the quark of #QUV_CHECKSUM_ERROR, "quv-checksum-error-quark"
 */
QUV_CHECKSUM_API
GQuark quv_checksum_error_quark (void);

QUV_CHECKSUM_API
GType quv_checksum_error_get_type (void) G_GNUC_CONST;
#define QUV_TYPE_CHECKSUM_ERROR (quv_checksum_error_get_type ())

/**
 * QUVFileResult:
 *
 * What became of one file of quv_checksum_compute_files_async(): its digest, or the reason
 * it has none. Immutable.
 */
#define QUV_TYPE_FILE_RESULT (quv_file_result_get_type ())
QUV_CHECKSUM_API
G_DECLARE_FINAL_TYPE (QUVFileResult, quv_file_result, QUV, FILE_RESULT, GObject)

/**
 * quv_file_result_get_path:
 * @self: a #QUVFileResult
 *
 * Returns: (transfer none) (type filename): the path, as it was given
 */
QUV_CHECKSUM_API
const gchar *quv_file_result_get_path (QUVFileResult *self);

/**
 * quv_file_result_get_digest:
 * @self: a #QUVFileResult
 *
 * Returns: (transfer none) (nullable): the digest text when the file was read to its end,
 *   else %NULL
 */
QUV_CHECKSUM_API
const gchar *quv_file_result_get_digest (QUVFileResult *self);

/**
 * quv_file_result_get_error:
 * @self: a #QUVFileResult
 *
 * Returns: (transfer none) (nullable): why the file has no digest (a %G_IO_ERROR: the
 *   system's reason for a file that cannot be read, %G_IO_ERROR_FAILED for one that changed
 *   while it was read), or %NULL when it has one
 */
QUV_CHECKSUM_API
const GError *quv_file_result_get_error (QUVFileResult *self);

/**
 * QUVChecksum:
 *
 * The checksum control: checksums of texts and files with Adler-32, CRC-32, MD5, MD5_32,
 * SHA-1, SHA-256 and QUV32, as lower-case hexadecimal text; a background job with its
 * #QUVChecksum::progress, #QUVChecksum::finished and #QUVChecksum::error-code signals; and
 * GIO-style calls that compute files on a worker thread.
 */
#define QUV_TYPE_CHECKSUM (quv_checksum_get_type ())
QUV_CHECKSUM_API
G_DECLARE_FINAL_TYPE (QUVChecksum, quv_checksum, QUV, CHECKSUM, GObject)

/**
 * QUVChecksum::progress:
 * @self: the object
 * @percentage: 0 to 100
 *
 * A background job's percentage: 0 when quv_checksum_new_check_sum_file() starts it, then
 * as it changes, and 100 at its end (100 may come twice).
 */

/**
 * QUVChecksum::finished:
 * @self: the object
 * @checksum: the checksum text, or "" after a job that was refused or ended without one
 *
 * The end of a background job, after its #QUVChecksum::error-code when it failed.
 */

/**
 * QUVChecksum::error-code:
 * @self: the object
 * @number: 3 (empty path), 5 (the file cannot be opened and read), 7 (no such algorithm),
 *   8 (a job runs already) or 9 (cancelled, or the file could not be read to its end)
 * @description: the error's fixed English description
 *
 * An error the control detected in a method or a background job.
 */

/**
 * QUVChecksum::files-progress:
 * @self: the object
 * @files_done: files of the call whose outcome is final
 * @files_total: files of the call
 * @bytes_done: bytes read so far
 *
 * How far a quv_checksum_compute_files_async() call is: on its caller's main context at most
 * every 100 ms while it runs, and once at its end, before its callback.
 */

/**
 * quv_checksum_new:
 *
 * Makes a control bound to the calling thread and its thread-default main context. The
 * engine is deployed when a method first needs it.
 *
 * Returns: (transfer full): a new #QUVChecksum
 */
QUV_CHECKSUM_API
QUVChecksum *quv_checksum_new (void);

/**
 * quv_checksum_about:
 * @self: a #QUVChecksum
 *
 * Shows the Splash screen and the About dialog, both modal, and returns when both have
 * closed; returns at once without a display.
 */
QUV_CHECKSUM_API
void quv_checksum_about (QUVChecksum *self);

/**
 * quv_checksum_crc32_string:
 * @self: a #QUVChecksum
 * @the_string: the text (UTF-8)
 * @length: how many bytes of the text to digest: limited to its byte length plus one (its
 *   NUL); 0 or less digests nothing
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The CRC-32 of the first @length bytes of @the_string. Raises no signal.
 *
 * Returns: (transfer full): the checksum text, or %NULL when the engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_crc32_string (QUVChecksum *self, const gchar *the_string, gint length,
                                  GError **error);
/**
 * quv_checksum_quv32_string:
 * @self: a #QUVChecksum
 * @the_string: the text (UTF-8)
 * @length: how many bytes of the text to digest: limited to its byte length plus one (its
 *   NUL); 0 or less digests nothing
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The QUV32 of the first @length bytes of @the_string. Raises no signal.
 *
 * Returns: (transfer full): the checksum text, or %NULL when the engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_quv32_string (QUVChecksum *self, const gchar *the_string, gint length,
                                  GError **error);
/**
 * quv_checksum_md5_32_string:
 * @self: a #QUVChecksum
 * @the_string: the text (UTF-8)
 * @length: how many bytes of the text to digest: limited to its byte length plus one (its
 *   NUL); 0 or less digests nothing
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The MD5_32 (the first 8 digits of MD5) of the first @length bytes of @the_string. Raises no signal.
 *
 * Returns: (transfer full): the checksum text, or %NULL when the engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_md5_32_string (QUVChecksum *self, const gchar *the_string, gint length,
                                   GError **error);
/**
 * quv_checksum_md5_string:
 * @self: a #QUVChecksum
 * @the_string: the text (UTF-8)
 * @length: how many bytes of the text to digest: limited to its byte length plus one (its
 *   NUL); 0 or less digests nothing
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The MD5 of the first @length bytes of @the_string. Raises no signal.
 *
 * Returns: (transfer full): the checksum text, or %NULL when the engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_md5_string (QUVChecksum *self, const gchar *the_string, gint length,
                                GError **error);
/**
 * quv_checksum_sha1_string:
 * @self: a #QUVChecksum
 * @the_string: the text (UTF-8)
 * @length: how many bytes of the text to digest: limited to its byte length plus one (its
 *   NUL); 0 or less digests nothing
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The SHA-1 of the first @length bytes of @the_string. Raises no signal.
 *
 * Returns: (transfer full): the checksum text, or %NULL when the engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_sha1_string (QUVChecksum *self, const gchar *the_string, gint length,
                                 GError **error);
/**
 * quv_checksum_sha256_string:
 * @self: a #QUVChecksum
 * @the_string: the text (UTF-8)
 * @length: how many bytes of the text to digest: limited to its byte length plus one (its
 *   NUL); 0 or less digests nothing
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The SHA-256 of the first @length bytes of @the_string. Raises no signal.
 *
 * Returns: (transfer full): the checksum text, or %NULL when the engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_sha256_string (QUVChecksum *self, const gchar *the_string, gint length,
                                   GError **error);
/**
 * quv_checksum_adler32_string:
 * @self: a #QUVChecksum
 * @the_string: the text (UTF-8)
 * @length: how many bytes of the text to digest: limited to its byte length plus one (its
 *   NUL); 0 or less digests nothing
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The Adler-32 of the first @length bytes of @the_string. Raises no signal.
 *
 * Returns: (transfer full): the checksum text, or %NULL when the engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_adler32_string (QUVChecksum *self, const gchar *the_string, gint length,
                                    GError **error);

/**
 * quv_checksum_crc32_file:
 * @self: a #QUVChecksum
 * @input_file: (type filename): the file's path
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The CRC-32 of the file, read while the caller waits. A job that runs, an empty path
 * or a file that cannot be opened and read is #QUVChecksum::error-code 8, 3 or 5 and the
 * empty text.
 *
 * Returns: (transfer full): the checksum text ("" after an error-code), or %NULL when the
 *   engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_crc32_file (QUVChecksum *self, const gchar *input_file, GError **error);
/**
 * quv_checksum_md5_file:
 * @self: a #QUVChecksum
 * @input_file: (type filename): the file's path
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The MD5 of the file, read while the caller waits. A job that runs, an empty path
 * or a file that cannot be opened and read is #QUVChecksum::error-code 8, 3 or 5 and the
 * empty text.
 *
 * Returns: (transfer full): the checksum text ("" after an error-code), or %NULL when the
 *   engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_md5_file (QUVChecksum *self, const gchar *input_file, GError **error);
/**
 * quv_checksum_sha1_file:
 * @self: a #QUVChecksum
 * @input_file: (type filename): the file's path
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The SHA-1 of the file, read while the caller waits. A job that runs, an empty path
 * or a file that cannot be opened and read is #QUVChecksum::error-code 8, 3 or 5 and the
 * empty text.
 *
 * Returns: (transfer full): the checksum text ("" after an error-code), or %NULL when the
 *   engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_sha1_file (QUVChecksum *self, const gchar *input_file, GError **error);
/**
 * quv_checksum_sha256_file:
 * @self: a #QUVChecksum
 * @input_file: (type filename): the file's path
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The SHA-256 of the file, read while the caller waits. A job that runs, an empty path
 * or a file that cannot be opened and read is #QUVChecksum::error-code 8, 3 or 5 and the
 * empty text.
 *
 * Returns: (transfer full): the checksum text ("" after an error-code), or %NULL when the
 *   engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_sha256_file (QUVChecksum *self, const gchar *input_file, GError **error);
/**
 * quv_checksum_md5_32_file:
 * @self: a #QUVChecksum
 * @input_file: (type filename): the file's path
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The MD5_32 (the first 8 digits of MD5) of the file, read while the caller waits. A job that runs, an empty path
 * or a file that cannot be opened and read is #QUVChecksum::error-code 8, 3 or 5 and the
 * empty text.
 *
 * Returns: (transfer full): the checksum text ("" after an error-code), or %NULL when the
 *   engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_md5_32_file (QUVChecksum *self, const gchar *input_file, GError **error);
/**
 * quv_checksum_quv32_file:
 * @self: a #QUVChecksum
 * @input_file: (type filename): the file's path
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The QUV32 of the file, read while the caller waits. A job that runs, an empty path
 * or a file that cannot be opened and read is #QUVChecksum::error-code 8, 3 or 5 and the
 * empty text.
 *
 * Returns: (transfer full): the checksum text ("" after an error-code), or %NULL when the
 *   engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_quv32_file (QUVChecksum *self, const gchar *input_file, GError **error);
/**
 * quv_checksum_adler32_file:
 * @self: a #QUVChecksum
 * @input_file: (type filename): the file's path
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * The Adler-32 of the file, read while the caller waits. A job that runs, an empty path
 * or a file that cannot be opened and read is #QUVChecksum::error-code 8, 3 or 5 and the
 * empty text.
 *
 * Returns: (transfer full): the checksum text ("" after an error-code), or %NULL when the
 *   engine cannot be deployed
 */
QUV_CHECKSUM_API
gchar *quv_checksum_adler32_file (QUVChecksum *self, const gchar *input_file, GError **error);

/**
 * quv_checksum_control_name:
 * @self: a #QUVChecksum
 *
 * Returns: (transfer full): the component's title, "QUV Checksum 2.7.0"
 */
QUV_CHECKSUM_API
gchar *quv_checksum_control_name (QUVChecksum *self);

/**
 * quv_checksum_new_check_sum_file:
 * @self: a #QUVChecksum
 * @check_selection: the algorithm: adler32, crc32, sha-256, sha-1, md5, md5_32 or quv32, in
 *   any case
 * @input_file: (type filename): the file's path
 * @error: return location for a #QUV_CHECKSUM_ERROR
 *
 * Starts the background job and returns at once. Its signals come from this call and from
 * the ticks of the object's main context: #QUVChecksum::progress 0, then as it goes, and
 * #QUVChecksum::finished at its end; a refusal is #QUVChecksum::error-code 8 alone, or
 * progress 0, error-code 3, 5, 7 or 8 and finished "".
 *
 * Returns: %TRUE, or %FALSE when the engine cannot be deployed (no signal then)
 */
QUV_CHECKSUM_API
gboolean quv_checksum_new_check_sum_file (QUVChecksum *self, const gchar *check_selection,
                                          const gchar *input_file, GError **error);

/**
 * quv_checksum_pause_execution:
 * @self: a #QUVChecksum
 *
 * Asks the engine to pause its background job.
 */
QUV_CHECKSUM_API
void quv_checksum_pause_execution (QUVChecksum *self);

/**
 * quv_checksum_resume_execution:
 * @self: a #QUVChecksum
 *
 * Asks the engine to resume its paused background job.
 */
QUV_CHECKSUM_API
void quv_checksum_resume_execution (QUVChecksum *self);

/**
 * quv_checksum_cancel_execution:
 * @self: a #QUVChecksum
 *
 * Asks the engine to cancel its background job; its end comes as #QUVChecksum::error-code
 * 9, #QUVChecksum::progress 100 and #QUVChecksum::finished "".
 */
QUV_CHECKSUM_API
void quv_checksum_cancel_execution (QUVChecksum *self);

/**
 * quv_checksum_compute_file_async:
 * @self: a #QUVChecksum
 * @algorithm: adler32, crc32, sha-256, sha-1, md5, md5_32 or quv32, in any case
 * @path: (type filename): the file's path
 * @cancellable: (nullable): a #GCancellable
 * @callback: (scope async) (nullable): called on the thread-default main context of the
 *   caller when the digest is ready
 * @user_data: (closure callback): data for @callback
 *
 * Computes the digest of a file on a worker thread. Raises no signal of the background job
 * and runs beside it.
 */
QUV_CHECKSUM_API
void quv_checksum_compute_file_async (QUVChecksum *self, const gchar *algorithm,
                                      const gchar *path, GCancellable *cancellable,
                                      GAsyncReadyCallback callback, gpointer user_data);
/**
 * quv_checksum_compute_file_finish:
 * @self: a #QUVChecksum
 * @result: the #GAsyncResult given to the callback
 * @error: return location for a #GError
 *
 * Errors: %G_IO_ERROR_INVALID_ARGUMENT for a name that is no algorithm,
 * %G_IO_ERROR_CANCELLED, a %G_IO_ERROR of the system's errno for a file that cannot be read,
 * %G_IO_ERROR_FAILED for a file that changed while it was read, or a #QUV_CHECKSUM_ERROR
 * when the engine cannot be deployed.
 *
 * Returns: (transfer full): the digest text, or %NULL with @error set
 */
QUV_CHECKSUM_API
gchar *quv_checksum_compute_file_finish (QUVChecksum *self, GAsyncResult *result,
                                         GError **error);

/**
 * quv_checksum_compute_files_async:
 * @self: a #QUVChecksum
 * @algorithm: adler32, crc32, sha-256, sha-1, md5, md5_32 or quv32, in any case
 * @paths: (array zero-terminated=1) (element-type filename): the files' paths
 * @cancellable: (nullable): a #GCancellable
 * @callback: (scope async) (nullable): called on the thread-default main context of the
 *   caller when every file has its result
 * @user_data: (closure callback): data for @callback
 *
 * Computes the digests of many files on worker threads, each file read once. While it runs,
 * #QUVChecksum::files-progress tells how far it is.
 */
QUV_CHECKSUM_API
void quv_checksum_compute_files_async (QUVChecksum *self, const gchar *algorithm,
                                       const gchar *const *paths, GCancellable *cancellable,
                                       GAsyncReadyCallback callback, gpointer user_data);
/**
 * quv_checksum_compute_files_finish:
 * @self: a #QUVChecksum
 * @result: the #GAsyncResult given to the callback
 * @error: return location for a #GError
 *
 * A file that cannot be read fails in its own #QUVFileResult; the call fails only with
 * %G_IO_ERROR_CANCELLED, %G_IO_ERROR_INVALID_ARGUMENT for a name that is no algorithm, or a
 * #QUV_CHECKSUM_ERROR when the engine cannot be deployed.
 *
 * The caller owns the array and every result in it; the array has no free function, so
 * in C: `g_ptr_array_set_free_func (results, g_object_unref)` and then
 * `g_ptr_array_unref (results)`.
 *
 * Returns: (transfer full) (element-type QUVFileResult): one result per path, in the order
 *   of the paths, or %NULL with @error set
 */
QUV_CHECKSUM_API
GPtrArray *quv_checksum_compute_files_finish (QUVChecksum *self, GAsyncResult *result,
                                              GError **error);

G_END_DECLS

#endif /* QUVCHECKSUM_QUV_CHECKSUM_H */
