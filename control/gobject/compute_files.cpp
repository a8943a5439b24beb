// The GIO-style calls: files computed on a worker thread through the engine's batch, with a
// GCancellable that cancels the batch, and files-progress on the caller's main context.
//
// A quv::QUVChecksum belongs to the thread that made it, so the worker makes a control of its
// own (with a private thread-default context for its timer, which a batch never starts). The
// worker's GTask holds no reference to the object: the last reference of a task may be
// dropped on the worker thread, and the object must be finalized on its own thread. The
// caller's task (whose source object is the object) is touched on the caller's thread only.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gobject_private.h"
#include "quvchecksum/QUVChecksum.h"

namespace {

// The algorithm named as NewCheckSumFile's selection, in any case, as its bit; 0 for none.
std::uint32_t AlgorithmOf(const gchar* name) {
  static const char* const names[] = {"adler32", "crc32", "sha-256", "sha-1",
                                      "md5",     "md5_32", "quv32"};
  for (std::uint32_t i = 0; i < G_N_ELEMENTS (names); ++i) {
    if (g_ascii_strcasecmp (name, names[i]) == 0) return 1u << i;
  }
  return 0;
}

int IndexOf(std::uint32_t algorithm) { return __builtin_ctz (algorithm); }

// One call's files and what became of them; shared by the worker, the caller's task and the
// progress timer, each of which may be the last to let it go.
struct FilesRun {
  std::vector<std::string> paths;
  std::uint32_t algorithm = 0;
  bool onePath = false;  // compute_file: no files-progress, the digest or the file's error
  GCancellable* cancellable = nullptr;
  quv::BatchProgress progress;
  std::atomic<guint> filesDone{0};
  std::vector<quv::FileChecksums> results;  // the worker's, read after it returned
  GError* error = nullptr;                  // the deployment's, when it failed

  ~FilesRun() {
    g_clear_object (&cancellable);
    g_clear_error (&error);
  }
};
using SharedRun = std::shared_ptr<FilesRun>;

void CancelBatch(GCancellable*, gpointer progress) {
  static_cast<quv::BatchProgress*> (progress)->Cancel();
}

void RunOnWorker(GTask* task, gpointer, gpointer data, GCancellable*) {
  FilesRun& run = **static_cast<SharedRun*> (data);
  GMainContext* context = g_main_context_new ();
  g_main_context_push_thread_default (context);
  gulong cancelHandler = 0;
  if (run.cancellable) {
    cancelHandler = g_cancellable_connect (run.cancellable, G_CALLBACK (CancelBatch),
                                           &run.progress, nullptr);
  }
  try {
    std::vector<quv::FileToChecksum> files(run.paths.size());
    for (std::size_t i = 0; i < files.size(); ++i) files[i].path = run.paths[i];
    quv::BatchOptions options;
    options.progress = &run.progress;
    options.threads = run.onePath ? 1 : std::max (1u, std::thread::hardware_concurrency ());
    quv::RunOptions reading;
    reading.readStreams = true;  // a FIFO is read as the file methods read it
    reading.fileDone = [&run](std::size_t, const quv::FileChecksums&) {
      run.filesDone.fetch_add (1, std::memory_order_relaxed);
    };
    quv::QUVChecksum control;
    run.results = control.ChecksumFiles(files, run.algorithm, options, reading);
  } catch (const std::exception& failure) {
    quv::gobject::SetErrorFrom(failure, &run.error);
  }
  if (cancelHandler != 0) g_cancellable_disconnect (run.cancellable, cancelHandler);
  g_main_context_pop_thread_default (context);
  g_main_context_unref (context);
  g_task_return_boolean (task, TRUE);
}

// What became of one file, as a digest or a GIO error naming the file.
GError* ErrorOf(const std::string& path, const quv::FileChecksums& result) {
  using Outcome = quv::FileChecksums::Outcome;
  g_autofree gchar* name = g_filename_display_name (path.c_str());
  switch (result.outcome) {
    case Outcome::kDone: return nullptr;
    case Outcome::kChanged:
      return g_error_new (G_IO_ERROR, G_IO_ERROR_FAILED, "%s: file changed as we read it", name);
    case Outcome::kFailed:
      return g_error_new (G_IO_ERROR, g_io_error_from_errno (result.error), "%s: %s", name,
                          g_strerror (result.error));
    default:
      // Not finished although nobody cancelled the call: it was not read to its end.
      return g_error_new (G_IO_ERROR, g_io_error_from_errno (EIO), "%s: %s", name,
                          g_strerror (EIO));
  }
}

// Results that nobody took from the task.
void FreeResults(gpointer data) {
  auto* results = static_cast<GPtrArray*> (data);
  g_ptr_array_foreach (results, [](gpointer result, gpointer) { g_object_unref (result); },
                       nullptr);
  g_ptr_array_unref (results);
}

// On the caller's thread: the worker has returned; ends the caller's task with its outcome.
void WorkerDone(GObject*, GAsyncResult* workerResult, gpointer data) {
  GTask* task = static_cast<GTask*> (data);
  FilesRun& run = **static_cast<SharedRun*> (g_task_get_task_data (task));
  auto* self = QUV_CHECKSUM (g_task_get_source_object (task));
  GSource* timer = static_cast<GSource*> (g_object_get_data (G_OBJECT (task), "quv-timer"));
  if (timer != nullptr) g_source_destroy (timer);
  g_task_propagate_boolean (G_TASK (workerResult), nullptr);

  if (!run.onePath) {
    quv::gobject::EmitFilesProgress(self, run.filesDone.load (), static_cast<guint> (run.paths.size ()),
                                    run.progress.BytesDone());
  }
  if (run.error != nullptr) {
    g_task_return_error (task, std::exchange (run.error, nullptr));
  } else if (g_cancellable_is_cancelled (run.cancellable) || run.progress.CancelRequested()) {
    g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled");
  } else if (run.onePath) {
    const quv::FileChecksums& result = run.results.at (0);
    if (GError* error = ErrorOf(run.paths[0], result)) {
      g_task_return_error (task, error);
    } else {
      g_task_return_pointer (task, g_strdup (result.digests[IndexOf(run.algorithm)].c_str ()),
                             g_free);
    }
  } else {
    // Transfer full: the caller owns the array and each result in it, so the array has no
    // free function of its own (bindings unref the elements and then free the array).
    GPtrArray* results = g_ptr_array_sized_new (static_cast<guint> (run.paths.size ()));
    for (std::size_t i = 0; i < run.paths.size (); ++i) {
      const quv::FileChecksums& result = run.results.at (i);
      GError* error = ErrorOf(run.paths[i], result);
      const char* digest = error ? nullptr : result.digests[IndexOf(run.algorithm)].c_str ();
      g_ptr_array_add (results, quv::gobject::NewFileResult(run.paths[i], digest, error));
    }
    g_task_return_pointer (task, results, FreeResults);
  }
  g_object_unref (task);
}

struct ProgressTick {
  QUVChecksum* self;  // alive: the caller's task holds it until the timer is destroyed
  SharedRun run;
  guint lastFiles = G_MAXUINT;
  guint64 lastBytes = G_MAXUINT64;
};

gboolean Tick(gpointer data) {
  auto& tick = *static_cast<ProgressTick*> (data);
  const guint files = tick.run->filesDone.load ();
  const guint64 bytes = tick.run->progress.BytesDone();
  if (files != tick.lastFiles || bytes != tick.lastBytes) {
    tick.lastFiles = files;
    tick.lastBytes = bytes;
    quv::gobject::EmitFilesProgress(tick.self, files, static_cast<guint> (tick.run->paths.size ()),
                                    bytes);
  }
  return G_SOURCE_CONTINUE;
}

void DeleteTick(gpointer data) { delete static_cast<ProgressTick*> (data); }
void DeleteRun(gpointer data) { delete static_cast<SharedRun*> (data); }

void Start(QUVChecksum* self, const gchar* algorithm, std::vector<std::string> paths,
           bool onePath, GCancellable* cancellable, GAsyncReadyCallback callback,
           gpointer user_data, gpointer tag) {
  GTask* task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, tag);
  const std::uint32_t bit = AlgorithmOf(algorithm);
  if (bit == 0) {
    g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                             "No such algorithm: %s (adler32, crc32, sha-256, sha-1, md5, "
                             "md5_32 or quv32)", algorithm);
    g_object_unref (task);
    return;
  }
  auto run = std::make_shared<FilesRun>();
  run->paths = std::move (paths);
  run->algorithm = bit;
  run->onePath = onePath;
  run->cancellable = cancellable ? G_CANCELLABLE (g_object_ref (cancellable)) : nullptr;
  g_task_set_task_data (task, new SharedRun(run), DeleteRun);

  if (!onePath) {
    GSource* timer = g_timeout_source_new (100);
    g_source_set_callback (timer, Tick, new ProgressTick{self, run}, DeleteTick);
    g_source_set_static_name (timer, "QUVChecksum files-progress");
    g_source_attach (timer, g_task_get_context (task));
    g_object_set_data_full (G_OBJECT (task), "quv-timer", timer,
                            reinterpret_cast<GDestroyNotify> (g_source_unref));
  }
  // Its callback comes on the thread-default context of this thread, as the caller's does.
  GTask* worker = g_task_new (nullptr, nullptr, WorkerDone, task);
  g_task_set_task_data (worker, new SharedRun(run), DeleteRun);
  g_task_run_in_thread (worker, RunOnWorker);
  g_object_unref (worker);
}

}  // namespace

void quv_checksum_compute_file_async (QUVChecksum* self, const gchar* algorithm,
                                      const gchar* path, GCancellable* cancellable,
                                      GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail (QUV_IS_CHECKSUM (self));
  g_return_if_fail (algorithm != nullptr && path != nullptr);
  g_return_if_fail (cancellable == nullptr || G_IS_CANCELLABLE (cancellable));
  Start(self, algorithm, {path}, true, cancellable, callback, user_data,
        reinterpret_cast<gpointer> (quv_checksum_compute_file_async));
}

gchar* quv_checksum_compute_file_finish (QUVChecksum* self, GAsyncResult* result,
                                         GError** error) {
  g_return_val_if_fail (g_task_is_valid (result, self), nullptr);
  g_return_val_if_fail (g_task_get_source_tag (G_TASK (result)) ==
                            reinterpret_cast<gpointer> (quv_checksum_compute_file_async),
                        nullptr);
  return static_cast<gchar*> (g_task_propagate_pointer (G_TASK (result), error));
}

void quv_checksum_compute_files_async (QUVChecksum* self, const gchar* algorithm,
                                       const gchar* const* paths, GCancellable* cancellable,
                                       GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail (QUV_IS_CHECKSUM (self));
  g_return_if_fail (algorithm != nullptr && paths != nullptr);
  g_return_if_fail (cancellable == nullptr || G_IS_CANCELLABLE (cancellable));
  std::vector<std::string> list;
  for (const gchar* const* path = paths; *path != nullptr; ++path) list.emplace_back(*path);
  Start(self, algorithm, std::move (list), false, cancellable, callback, user_data,
        reinterpret_cast<gpointer> (quv_checksum_compute_files_async));
}

GPtrArray* quv_checksum_compute_files_finish (QUVChecksum* self, GAsyncResult* result,
                                              GError** error) {
  g_return_val_if_fail (g_task_is_valid (result, self), nullptr);
  g_return_val_if_fail (g_task_get_source_tag (G_TASK (result)) ==
                            reinterpret_cast<gpointer> (quv_checksum_compute_files_async),
                        nullptr);
  return static_cast<GPtrArray*> (g_task_propagate_pointer (G_TASK (result), error));
}
