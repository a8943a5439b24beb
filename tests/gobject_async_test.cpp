// The GIO-style calls: digests on a worker thread, one result per file in order with each
// file's own reason, files-progress on the caller's context, cancels, and bad names.

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gobject_fixture.h"
#include "quvchecksum/QUVChecksum.h"

namespace quvtest {
namespace {

// The expected SHA-256 digest of the three bytes "abc". The tests compare it with compute_file and
// compute_files results for the "abc" files they write.
const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Every files-progress emission, in order, with the time it arrived. The test sets calledBack
// right after Await returns. Any emission handled after that sets emittedAfterCallback, which is
// how the tests show that the last progress came before the async callback.
struct ProgressLog {
  struct Entry {
    guint done, total;
    guint64 bytes;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Entry> entries;
  bool calledBack = false;
  bool emittedAfterCallback = false;
};

// The handler for files-progress. `data` is the ProgressLog given to g_signal_connect. The
// steady-clock time is stored so that a test can check the gap between ticks.
void OnFilesProgress(QUVChecksum*, guint done, guint total, guint64 bytes, gpointer data) {
  auto* log = static_cast<ProgressLog*>(data);
  if (log->calledBack) log->emittedAfterCallback = true;
  log->entries.push_back({done, total, bytes, std::chrono::steady_clock::now()});
}

// Adds a one-call wrapper over compute_file_async and compute_file_finish to the shared GObject
// fixture.
class GObjectAsyncTest : public GObjectTest {
 protected:
  // compute_file_async to its end: the digest, or "" with `error` set.
  std::string ComputeFile(const char* algorithm, const std::string& path, GError** error,
                          GCancellable* cancellable = nullptr) {
    // AsyncCallback stores a new reference to the result here. Await iterates the test's context
    // until the slot is no longer null.
    GAsyncResult* result = nullptr;
    quv_checksum_compute_file_async(object, algorithm, path.c_str(), cancellable,
                                    AsyncCallback, &result);
    // Finish gives either a newly allocated digest, or null with `error` set. The reference that
    // AsyncCallback took is dropped right after.
    gchar* digest = quv_checksum_compute_file_finish(object, Await(result), error);
    g_object_unref(result);
    // A null digest becomes "", so that a failure compares equal to a case whose expected digest
    // is empty.
    std::string text = digest ? digest : "";
    g_free(digest);
    return text;
  }
};

// The algorithm names differ only in letter case, which shows that matching ignores case. Where no
// fixed digest is written, the C++ control's own file method gives the expected one.
TEST_F(GObjectAsyncTest, ComputeFileGivesTheDigestOrTheFilesReason) {
  const std::string file = dir.Write("abc", "abc");
  quv::QUVChecksum reference;
  struct Case {
    const char* algorithm;
    std::string path;
    std::string digest;
    GIOErrorEnum code;  // unused when a digest is expected
  };
  // The cases cover a missing file, the directory itself, an unknown name "sha-512", and an empty
  // name. Each of these expects no digest, only an error code.
  const Case cases[] = {
      {"sha-256", file, kAbcSha256, {}},
      {"SHA-256", file, kAbcSha256, {}},
      {"Md5_32", file, reference.MD5_32file(file), {}},
      {"adler32", file, reference.Adler32file(file), {}},
      {"crc32", file, "352441c2", {}},
      {"quv32", file, reference.QUV32file(file), {}},
      {"sha-1", dir.Write("empty", ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709", {}},
      {"md5", dir.File("missing"), "", G_IO_ERROR_NOT_FOUND},
      {"md5", dir.path(), "", G_IO_ERROR_IS_DIRECTORY},
      {"sha-512", file, "", G_IO_ERROR_INVALID_ARGUMENT},
      {"", file, "", G_IO_ERROR_INVALID_ARGUMENT},
  };
  // The same fixture object is reused for every case, so a failed case must not leave a job behind
  // that breaks the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " of " + c.path);
    GError* error = nullptr;
    const std::string digest = ComputeFile(c.algorithm, c.path, &error);
    EXPECT_EQ(digest, c.digest);
    // An empty expected digest means the call must fail with the case's G_IO_ERROR code.
    if (c.digest.empty()) {
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, c.code)) << Describe(error);
      // An invalid-argument error comes from the algorithm name and not from a file, so its
      // message is not checked for the path.
      if (c.code != G_IO_ERROR_INVALID_ARGUMENT) {
        // The message names the file and the system's reason.
        EXPECT_NE(std::string(error->message).find(c.path), std::string::npos) << error->message;
      }
    } else {
      // On success, `error` must stay unset.
      EXPECT_EQ(Describe(error), "none");
    }
    g_clear_error(&error);
  }
  // The recorder connected in SetUp sees progress, finished and error-code. compute_file_async
  // must raise none of them.
  EXPECT_EQ(recorder.events, std::vector<std::string>{}) << "no signal of the job";
}

// The second half reuses the cancellable after it has been cancelled, and the final call shows the
// object still works afterwards.
TEST_F(GObjectAsyncTest, ACancelEndsComputeFile) {
  // /dev/zero is read as a stream that never ends: only the cancel ends the call.
  GCancellable* cancellable = g_cancellable_new();
  // Filled by AsyncCallback. It stays null until the call's callback has run on this context.
  GAsyncResult* result = nullptr;
  quv_checksum_compute_file_async(object, "md5", "/dev/zero", cancellable, AsyncCallback,
                                  &result);
  // This gives the worker time to start reading /dev/zero. A result that is still null shows the
  // call does not end by itself.
  RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(result, nullptr);
  // Only the cancel can end the read, so Await now returns and finish reports
  // G_IO_ERROR_CANCELLED.
  g_cancellable_cancel(cancellable);
  GError* error = nullptr;
  EXPECT_EQ(quv_checksum_compute_file_finish(object, Await(result), &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << Describe(error);
  g_clear_error(&error);
  g_object_unref(result);

  // Cancelled before it starts.
  const std::string file = dir.Write("abc", "abc");
  // The cancellable is already cancelled, so this call fails with CANCELLED even on a small
  // readable file.
  EXPECT_EQ(ComputeFile("md5", file, &error, cancellable), "");
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << Describe(error);
  g_clear_error(&error);
  // The next call is made without a cancellable. Its digest shows the cancelled calls left nothing
  // running that blocks it.
  g_object_unref(cancellable);
  // The batch is over: the next call runs.
  EXPECT_EQ(ComputeFile("sha-256", file, &error), kAbcSha256);
  EXPECT_EQ(Describe(error), "none");
}

// The paths include a missing file, the directory, and a second copy of `a`. So the results must
// keep duplicates and failures at their own index.
TEST_F(GObjectAsyncTest, ComputeFilesGivesOneResultPerPathInOrder) {
  const std::string a = dir.Write("a", "abc");
  const std::string b = dir.Write("b", std::string(100000, 'b'));
  quv::QUVChecksum reference;
  const std::string bDigest = reference.SHA256File(b);
  const std::string missing = dir.File("missing");
  // The list is NULL-terminated, so five paths produce five results.
  const char* paths[] = {a.c_str(), missing.c_str(), dir.path().c_str(), b.c_str(), a.c_str(),
                         nullptr};
  ProgressLog log;
  g_signal_connect(object, "files-progress", G_CALLBACK(OnFilesProgress), &log);
  GAsyncResult* result = nullptr;
  // No cancellable is given, so the call can only end when every path has been tried.
  quv_checksum_compute_files_async(object, "SHA-256", paths, nullptr, AsyncCallback, &result);
  Await(result);
  // Set before finish, so that any files-progress emission after this point counts as late.
  log.calledBack = true;
  GError* error = nullptr;
  // Each element is a QUV_FILE_RESULT. Setting g_object_unref as the free function lets
  // g_ptr_array_unref release them all at once.
  GPtrArray* results = quv_checksum_compute_files_finish(object, result, &error);
  g_object_unref(result);
  ASSERT_NE(results, nullptr) << Describe(error);
  g_ptr_array_set_free_func(results, g_object_unref);
  ASSERT_EQ(results->len, 5u);

  struct Expected {
    std::string digest;  // "" for none
    int code;            // G_IO_ERROR code, or -1 for none
  };
  // Indexed like `paths`: a, missing, directory, b, a.
  const Expected expected[] = {{kAbcSha256, -1},
                               {"", G_IO_ERROR_NOT_FOUND},
                               {"", G_IO_ERROR_IS_DIRECTORY},
                               {bDigest, -1},
                               {kAbcSha256, -1}};
  for (guint i = 0; i < results->len; ++i) {
    SCOPED_TRACE(paths[i]);
    auto* file = QUV_FILE_RESULT(g_ptr_array_index(results, i));
    EXPECT_STREQ(quv_file_result_get_path(file), paths[i]);
    const gchar* digest = quv_file_result_get_digest(file);
    const GError* reason = quv_file_result_get_error(file);
    EXPECT_EQ(digest ? digest : "", expected[i].digest);
    if (expected[i].code < 0) {
      EXPECT_EQ(reason, nullptr);
    } else {
      ASSERT_NE(reason, nullptr);
      EXPECT_TRUE(g_error_matches(reason, G_IO_ERROR, expected[i].code)) << Describe(reason);
      // Each failure's message must name the path it failed on.
      EXPECT_NE(std::string(reason->message).find(paths[i]), std::string::npos);
    }
    // The properties say the same as the getters.
    gchar* digestProperty = nullptr;
    GError* errorProperty = nullptr;
    // g_object_get hands out copies of the string and the error. They are freed below, and the
    // getters' values are left untouched.
    g_object_get(file, "digest", &digestProperty, "error", &errorProperty, nullptr);
    EXPECT_STREQ(digestProperty, digest);
    EXPECT_EQ(Describe(errorProperty), Describe(reason));
    g_free(digestProperty);
    g_clear_error(&errorProperty);
  }
  // This releases every result object through the free function set above.
  g_ptr_array_unref(results);

  // The last files-progress comes before the callback and counts every file and byte.
  ASSERT_FALSE(log.entries.empty());
  EXPECT_FALSE(log.emittedAfterCallback);
  EXPECT_EQ(log.entries.back().done, 5u);
  EXPECT_EQ(log.entries.back().total, 5u);
  // 3 + 100000 + 3 = 100006. The missing file and the directory add no bytes, and `a` is counted
  // once for each time it appears.
  EXPECT_EQ(log.entries.back().bytes, 3u + 100000u + 3u);
}

// The crc32 run of "abc" finishes quickly, and then /dev/zero keeps the call going until the
// cancel.
TEST_F(GObjectAsyncTest, FilesProgressTicksWhileTheCallRunsAndACancelEndsIt) {
  const std::string a = dir.Write("a", "abc");
  // The stream after the file never ends: the call runs until it is cancelled.
  const char* paths[] = {a.c_str(), "/dev/zero", nullptr};
  ProgressLog log;
  g_signal_connect(object, "files-progress", G_CALLBACK(OnFilesProgress), &log);
  GCancellable* cancellable = g_cancellable_new();
  GAsyncResult* result = nullptr;
  quv_checksum_compute_files_async(object, "crc32", paths, cancellable, AsyncCallback, &result);
  // The test waits for three progress entries before it cancels, so there are ticks to check while
  // the call is running.
  RunUntil([&] { return log.entries.size() >= 3; });
  g_cancellable_cancel(cancellable);
  Await(result);
  log.calledBack = true;
  GError* error = nullptr;
  EXPECT_EQ(quv_checksum_compute_files_finish(object, result, &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << Describe(error);
  g_clear_error(&error);
  g_object_unref(result);
  g_object_unref(cancellable);

  // The final emission comes on top of the three or more ticks seen before the cancel.
  ASSERT_GE(log.entries.size(), 4u);  // three ticks, and the one at the end
  EXPECT_FALSE(log.emittedAfterCallback);
  for (std::size_t i = 1; i < log.entries.size(); ++i) {
    const auto& previous = log.entries[i - 1];
    const auto& entry = log.entries[i];
    EXPECT_EQ(entry.total, 2u);
    EXPECT_GE(entry.bytes, previous.bytes);
    EXPECT_GE(entry.done, previous.done);
    // The last entry is the end-of-call emission, which may come at any time. Only the ticks
    // between earlier entries must be at least 90 ms apart.
    if (i + 1 < log.entries.size()) {  // the ticks, not the end
      EXPECT_GE(entry.at - previous.at, std::chrono::milliseconds(90));
    }
  }
  // More than the 3 bytes of `a` shows that bytes read from /dev/zero were counted before the
  // cancel.
  EXPECT_GT(log.entries.back().bytes, 3u) << "the stream was being read";
}

// "sha256" has no hyphen and is refused. The whole call fails, and no array of per-file results is
// returned.
TEST_F(GObjectAsyncTest, ABadAlgorithmNameFailsTheWholeCall) {
  const std::string a = dir.Write("a", "abc");
  const char* paths[] = {a.c_str(), nullptr};
  GAsyncResult* result = nullptr;
  quv_checksum_compute_files_async(object, "sha256", paths, nullptr, AsyncCallback, &result);
  GError* error = nullptr;
  EXPECT_EQ(quv_checksum_compute_files_finish(object, Await(result), &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT)) << Describe(error);
  g_clear_error(&error);
  g_object_unref(result);
}

// The test drops its own reference to the object while the call is running.
TEST_F(GObjectAsyncTest, TheObjectMayBeDroppedWhileACallRuns) {
  const std::string a = dir.Write("a", "abc");
  const char* paths[] = {a.c_str(), nullptr};
  GAsyncResult* result = nullptr;
  quv_checksum_compute_files_async(object, "md5", paths, nullptr, AsyncCallback, &result);
  QUVChecksum* caller = object;
  GWeakRef weak;
  g_weak_ref_init(&weak, caller);
  // Cleared so that TearDown's g_clear_object does not release a reference the test no longer
  // holds.
  object = nullptr;
  g_object_unref(caller);
  // The call keeps it until its callback has run, on this thread.
  Await(result);
  // The weak reference still resolves after the callback, so the call itself held the object until
  // then.
  auto* alive = static_cast<GObject*>(g_weak_ref_get(&weak));
  ASSERT_NE(alive, nullptr);
  // The object recovered through the weak reference takes the result, and finish on it still
  // returns the per-file array.
  GPtrArray* results = quv_checksum_compute_files_finish(QUV_CHECKSUM(alive), result, nullptr);
  ASSERT_NE(results, nullptr);
  g_ptr_array_set_free_func(results, g_object_unref);
  EXPECT_STREQ(quv_file_result_get_digest(QUV_FILE_RESULT(g_ptr_array_index(results, 0))),
               "900150983cd24fb0d6963f7d28e17f72");
  g_ptr_array_unref(results);
  g_object_unref(alive);
  g_object_unref(result);
  // Once the test's references are gone, iterating the context must finally let the object be
  // freed and clear the weak reference.
  RunUntil([&] {
    auto* still = static_cast<GObject*>(g_weak_ref_get(&weak));
    if (still) g_object_unref(still);
    return still == nullptr;
  });
  g_weak_ref_clear(&weak);
}

// A symbolic link at runtime/QUVSoftware makes the engine folder unusable, so even a readable
// system file fails with QUV_CHECKSUM_ERROR_FOLDER.
TEST_F(GObjectAsyncTest, AnUnsafeEngineFolderIsError70) {
  ASSERT_EQ(::symlink(dir.path().c_str(), (runtime + "/QUVSoftware").c_str()), 0);
  GError* error = nullptr;
  EXPECT_EQ(ComputeFile("md5", "/etc/hostname", &error), "");
  EXPECT_TRUE(g_error_matches(error, QUV_CHECKSUM_ERROR, QUV_CHECKSUM_ERROR_FOLDER))
      << Describe(error);
  g_clear_error(&error);
}

}  // namespace
}  // namespace quvtest
