// The GObject class against the C++ control it wraps: the same results and the same events
// (as signals) for the same calls, the deployment's errors as GErrors, and the object's life
// around its background job (dropped while it runs, dropped from inside a handler).

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "gobject_fixture.h"
#include "quvchecksum/QUVChecksum.h"

namespace quvtest {
namespace {

using Lines = std::vector<std::string>;

// A sink for the C++ control's events that writes each one as the same text line SignalRecorder
// writes for the matching signal. This lets the two event lists be compared directly.
class ReferenceEvents : public quv::QUVChecksumEvents {
 public:
  void Finished(std::string& text) override { events.push_back("Finished " + text); }
  void Progress(std::int32_t& value) override {
    events.push_back("Progress " + std::to_string(value));
  }
  void ErrorCode(std::int32_t& number, std::string& description) override {
    events.push_back("ErrorCode " + std::to_string(number) + " " + description);
  }
  Lines events;
};

// Takes a gchar* that the object hands over; "(null)" for none.
std::string Take(gchar* text) {
  // Frees what the object handed over. "(null)" separates a null return from an empty string.
  std::string taken = text ? text : "(null)";
  g_free(text);
  return taken;
}

using GStringMethod = gchar* (*)(QUVChecksum*, const gchar*, gint, GError**);
using GFileMethod = gchar* (*)(QUVChecksum*, const gchar*, GError**);

// Pairs a GObject string method with the control member it wraps, so both can be called with the
// same text and length.
struct StringMethod {
  const char* name;
  GStringMethod gobject;
  std::string (quv::QUVChecksum::*control)(const std::string&, std::int32_t);
};
const StringMethod kStringMethods[] = {
    {"crc32", quv_checksum_crc32_string, &quv::QUVChecksum::CRC32String},
    {"quv32", quv_checksum_quv32_string, &quv::QUVChecksum::QUV32String},
    {"md5_32", quv_checksum_md5_32_string, &quv::QUVChecksum::MD5_32String},
    {"md5", quv_checksum_md5_string, &quv::QUVChecksum::MD5String},
    {"sha1", quv_checksum_sha1_string, &quv::QUVChecksum::SHA1String},
    {"sha256", quv_checksum_sha256_string, &quv::QUVChecksum::SHA256String},
    {"adler32", quv_checksum_adler32_string, &quv::QUVChecksum::Adler32String},
};

// The same pairing for the file methods, which take only a path.
struct FileMethod {
  const char* name;
  GFileMethod gobject;
  std::string (quv::QUVChecksum::*control)(const std::string&);
};
const FileMethod kFileMethods[] = {
    {"crc32", quv_checksum_crc32_file, &quv::QUVChecksum::CRC32File},
    {"md5", quv_checksum_md5_file, &quv::QUVChecksum::MD5File},
    {"sha1", quv_checksum_sha1_file, &quv::QUVChecksum::SHA1File},
    {"sha256", quv_checksum_sha256_file, &quv::QUVChecksum::SHA256File},
    {"md5_32", quv_checksum_md5_32_file, &quv::QUVChecksum::MD5_32file},
    {"quv32", quv_checksum_quv32_file, &quv::QUVChecksum::QUV32file},
    {"adler32", quv_checksum_adler32_file, &quv::QUVChecksum::Adler32file},
};

const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Whatever the control returns for each text and length, including 0, negative values, INT_MIN and
// INT_MAX, the wrapper must return the same, without a GError.
TEST_F(GObjectTest, StringMethodsGiveTheControlsResultForEveryLength) {
  quv::QUVChecksum reference;
  // Multibyte UTF-8: Length counts bytes, so a cut may fall inside a character.
  const std::string texts[] = {"", "abc", "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93"};
  for (const std::string& text : texts) {
    // The byte count of the text, from which the list of lengths is built.
    const int size = static_cast<int>(text.size());
    // 0, negative, shorter (inside a character for the UTF-8 text), exact, with the NUL,
    // beyond it, the largest.
    const int lengths[] = {0, -1, INT_MIN, size / 2 + 1, size, size + 1, size + 50, INT_MAX};
    for (const StringMethod& method : kStringMethods) {
      for (int length : lengths) {
        SCOPED_TRACE(std::string(method.name) + " of \"" + text + "\", Length " +
                     std::to_string(length));
        GError* error = nullptr;
        // The control's result is the expected value here, so the test holds for whatever the
        // control does with a length past the text or below zero.
        EXPECT_EQ(Take(method.gobject(object, text.c_str(), length, &error)),
                  (reference.*method.control)(text, length));
        EXPECT_EQ(Describe(error), "none");
        g_clear_error(&error);
      }
    }
  }
  // A fixed check of the wrapper alone: 3 bytes of "abc" give the known SHA-256.
  EXPECT_EQ(Take(quv_checksum_sha256_string(object, "abc", 3, nullptr)), kAbcSha256);
  // The string methods raise no signal at all.
  EXPECT_EQ(recorder.events, Lines{});
}

TEST_F(GObjectTest, FileMethodsGiveTheControlsResultsAndEvents) {
  quv::QUVChecksum reference;
  ReferenceEvents referenceEvents;
  reference.Advise(referenceEvents);
  // 300 KiB of varied bytes. Byte i is the low byte of i*131+7, so each read block differs.
  std::string large(300 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + 7);
  // Files with content, plus an empty path, a missing file and a folder. The last three make both
  // sides raise ErrorCode events that must match.
  const std::string paths[] = {
      dir.Write("abc", "abc"), dir.Write("empty", ""), dir.Write("large", large),
      "",                         // ErrorCode 3
      dir.File("missing"),        // ErrorCode 5
      dir.path(),                 // a folder: ErrorCode 5
  };
  for (const std::string& path : paths) {
    for (const FileMethod& method : kFileMethods) {
      SCOPED_TRACE(std::string(method.name) + " of \"" + path + "\"");
      // Both lists are cleared before each call, so each comparison covers that call's events
      // only.
      recorder.events.clear();
      referenceEvents.events.clear();
      GError* error = nullptr;
      EXPECT_EQ(Take(method.gobject(object, path.c_str(), &error)),
                (reference.*method.control)(path));
      EXPECT_EQ(Describe(error), "none");
      g_clear_error(&error);
      EXPECT_EQ(recorder.events, referenceEvents.events);
    }
  }
  recorder.events.clear();
  // A missing file gives an empty result and exactly one ErrorCode 5 signal, with the message
  // written here.
  EXPECT_EQ(Take(quv_checksum_sha256_file(object, dir.File("missing").c_str(), nullptr)), "");
  EXPECT_EQ(recorder.events, Lines{"ErrorCode 5 The input file or path is invalid"});
  // control_name returns a new string, which Take frees.
  EXPECT_EQ(Take(quv_checksum_control_name(object)), "QUV Checksum 2.7.0");
}

TEST_F(GObjectTest, AJobSignalsItsProgressThenItsChecksum) {
  // Large enough for the ticks to see it part way on a slow machine, small enough to be
  // quick on any.
  std::string content(4 * 1024 * 1024, 'q');
  const std::string file = dir.Write("job", content);
  quv::QUVChecksum reference;
  const std::string expected = reference.SHA256File(file);
  // The method returns TRUE once the job has started, and it emits Progress 0 before returning.
  ASSERT_TRUE(quv_checksum_new_check_sum_file(object, "SHA-256", file.c_str(), nullptr));
  ASSERT_EQ(recorder.events, Lines{"Progress 0"});
  // Progress signals keep coming until the first event that is not a progress.
  RunUntil([&] { return !recorder.events.back().starts_with("Progress"); });
  const Lines& events = recorder.events;
  ASSERT_GE(events.size(), 3u);
  // The job ends with Progress 100 followed by Finished and the control's digest.
  EXPECT_EQ(events[events.size() - 2], "Progress 100");
  EXPECT_EQ(events.back(), "Finished " + expected);
  // Starting at -1 lets the first value, 0, pass. After that, values must never fall and never
  // exceed 100.
  int last = -1;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_TRUE(events[i].starts_with("Progress ")) << events[i];
    const int value = std::stoi(events[i].substr(9));
    EXPECT_GE(value, last);
    EXPECT_LE(value, 100);
    last = value;
  }
  // Another 250 ms of dispatching must add no event after Finished.
  RunFor(std::chrono::milliseconds(250));
  EXPECT_EQ(events.back(), "Finished " + expected) << "nothing after the end";
}

TEST_F(GObjectTest, ACancelledJobEndsWithUserAbort) {
  // /dev/zero never ends: the job ends only when it is cancelled.
  ASSERT_TRUE(quv_checksum_new_check_sum_file(object, "md5", "/dev/zero", nullptr));
  // A pause and a resume before the cancel must not keep the cancel from ending the job.
  RunFor(std::chrono::milliseconds(150));
  quv_checksum_pause_execution(object);
  quv_checksum_resume_execution(object);
  quv_checksum_cancel_execution(object);
  RunUntil([&] { return recorder.events.back().starts_with("Finished"); });
  // The last three events: the abort error, then the final progress, then Finished with an empty
  // checksum.
  const Lines tail(recorder.events.end() - 3, recorder.events.end());
  EXPECT_EQ(tail, (Lines{"ErrorCode 9 User abort", "Progress 100", "Finished "}));
  EXPECT_EQ(recorder.events.front(), "Progress 0");
}

TEST_F(GObjectTest, RefusalsComeAsSignals) {
  const std::string file = dir.Write("abc", "abc");
  struct Case {
    const char* selection;
    std::string path;
    Lines events;
  };
  // An empty path is refused with error 3 even when the selection is "bogus". This shows the path
  // is checked before the selection, and error 7 only comes for an existing file.
  const Case cases[] = {
      {"md5", "", {"Progress 0", "ErrorCode 3 The input file is empty ", "Finished "}},
      {"bogus", "", {"Progress 0", "ErrorCode 3 The input file is empty ", "Finished "}},
      {"md5",
       dir.File("missing"),
       {"Progress 0", "ErrorCode 5 The input file or path is invalid", "Finished "}},
      {"md5", dir.path(), {"Progress 0", "ErrorCode 5 The input file or path is invalid", "Finished "}},
      {"sha-512", file, {"Progress 0", "ErrorCode 7 Invalid checksum selection", "Finished "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selection) + " of \"" + c.path + "\"");
    recorder.events.clear();
    GError* error = nullptr;
    // The method returns TRUE and sets no GError for these refusals. The reason comes only as a
    // signal.
    EXPECT_TRUE(quv_checksum_new_check_sum_file(object, c.selection, c.path.c_str(), &error));
    EXPECT_EQ(Describe(error), "none");
    g_clear_error(&error);
    EXPECT_EQ(recorder.events, c.events);
  }

  // 8: another object's job runs; the method's result is the empty text.
  QUVChecksum* other = quv_checksum_new();
  SignalRecorder otherEvents;
  otherEvents.Connect(other);
  ASSERT_TRUE(quv_checksum_new_check_sum_file(other, "md5", "/dev/zero", nullptr));
  recorder.events.clear();
  // Both the job start and the file method on `object` are refused with error 8. The file method
  // also returns "", and each call raises one error-code signal.
  EXPECT_TRUE(quv_checksum_new_check_sum_file(object, "md5", file.c_str(), nullptr));
  EXPECT_EQ(Take(quv_checksum_md5_file(object, file.c_str(), nullptr)), "");
  const std::string busy = "ErrorCode 8 Already executing , wait for the end or call cancel";
  EXPECT_EQ(recorder.events, (Lines{busy, busy}));
  // The test cancels and waits for Finished before dropping `other`, so the engine is free again
  // for later tests.
  quv_checksum_cancel_execution(other);
  RunUntil([&] { return otherEvents.events.back().starts_with("Finished"); });
  g_object_unref(other);
}

TEST_F(GObjectTest, AnObjectDroppedWhileItsJobRunsSignalsNothingMore) {
  const std::string file = dir.Write("abc", "abc");
  ASSERT_TRUE(quv_checksum_new_check_sum_file(object, "md5", "/dev/zero", nullptr));
  RunFor(std::chrono::milliseconds(150));
  const Lines before = recorder.events;
  // Dropping the only reference while the job runs must cancel and join the job, without emitting
  // anything more.
  g_clear_object(&object);
  RunFor(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.events, before);
  // Its job was cancelled and joined: the engine is free for the next object.
  QUVChecksum* next = quv_checksum_new();
  EXPECT_EQ(Take(quv_checksum_md5_file(next, file.c_str(), nullptr)),
            "900150983cd24fb0d6963f7d28e17f72");
  g_object_unref(next);
}

TEST_F(GObjectTest, AHandlerMayDropTheLastReference) {
  const std::string file = dir.Write("abc", "abc");
  const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
  struct Case {
    const char* selection;
    std::string path;
    std::string dropAt;  // the first event whose line starts so drops the object
    Lines events;
  };
  // Each case drops the object at a different event: inside the start call itself, or from a later
  // tick. The expected list ends at the event that dropped it.
  const Case cases[] = {
      // Raised by the method itself.
      {"md5", file, "Progress 0", {"Progress 0"}},
      {"bogus", file, "ErrorCode 7", {"Progress 0", "ErrorCode 7 Invalid checksum selection"}},
      {"md5", "", "Finished", {"Progress 0", "ErrorCode 3 The input file is empty ", "Finished "}},
      // Raised by a tick.
      {"md5", file, "Progress 100", {"Progress 0", "Progress 100"}},
      {"md5", file, "Finished", {"Progress 0", "Progress 100", "Finished " + md5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropAt + " of \"" + c.path + "\"");
    // Each case gets a new object with its own recorder, so the fixture's `object` stays intact
    // for the check after the drop.
    QUVChecksum* dropped = quv_checksum_new();
    SignalRecorder events;
    events.Connect(dropped);
    // The handler drops the object on the first event whose line starts with dropAt. Setting
    // `dropped` to null keeps later events from releasing it a second time.
    events.onEvent = [&](const std::string& line) {
      if (dropped != nullptr && line.starts_with(c.dropAt)) g_clear_object(&dropped);
    };
    EXPECT_TRUE(quv_checksum_new_check_sum_file(dropped, c.selection, c.path.c_str(), nullptr));
    // After the drop, a further 250 ms shows that no more signals arrive.
    RunUntil([&] { return dropped == nullptr; });
    RunFor(std::chrono::milliseconds(250));
    EXPECT_EQ(events.events, c.events);
    // The engine is free: no job left running or owned.
    EXPECT_EQ(Take(quv_checksum_md5_file(object, file.c_str(), nullptr)), md5);
  }
}

TEST_F(GObjectTest, AnEngineFolderThatIsNotSafeIsError70) {
  // An engine folder that is a symbolic link is never used.
  ASSERT_EQ(::symlink(dir.path().c_str(), (runtime + "/QUVSoftware").c_str()), 0);
  GError* error = nullptr;
  // The folder check fails even a string method, which reads no file. The method returns null with
  // a QUV_CHECKSUM_ERROR_FOLDER error.
  EXPECT_EQ(quv_checksum_crc32_string(object, "abc", 3, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, QUV_CHECKSUM_ERROR, QUV_CHECKSUM_ERROR_FOLDER));
  // The error domain is registered under this quark string.
  EXPECT_STREQ(g_quark_to_string(error->domain), "quv-checksum-error-quark");
  EXPECT_TRUE(g_str_has_prefix(error->message, "Unable to create the destination folder "))
      << error->message;
  g_clear_error(&error);
  EXPECT_EQ(quv_checksum_md5_file(object, "/etc/hostname", &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, QUV_CHECKSUM_ERROR, 70)) << Describe(error);
  g_clear_error(&error);
  // Unlike the refusals in RefusalsComeAsSignals, a folder error makes the job start return FALSE
  // with a GError.
  EXPECT_FALSE(quv_checksum_new_check_sum_file(object, "md5", "/etc/hostname", &error));
  EXPECT_TRUE(g_error_matches(error, QUV_CHECKSUM_ERROR, 70)) << Describe(error);
  g_clear_error(&error);
  EXPECT_EQ(recorder.events, Lines{}) << "no signal for a deployment's error";

  // The error enum is registered for the bindings.
  GEnumClass* codes = G_ENUM_CLASS(g_type_class_ref(QUV_TYPE_CHECKSUM_ERROR));
  EXPECT_STREQ(g_enum_get_value(codes, 70)->value_name, "QUV_CHECKSUM_ERROR_FOLDER");
  EXPECT_STREQ(g_enum_get_value(codes, 5001)->value_name, "QUV_CHECKSUM_ERROR_UNEXPECTED");
  g_type_class_unref(codes);
}

TEST_F(GObjectTest, TheClassIsFoundByItsTypeName) {
  const GType type = g_type_from_name("QUVChecksum");
  ASSERT_EQ(type, QUV_TYPE_CHECKSUM);
  GObject* made = G_OBJECT(g_object_new(type, nullptr));
  // A length of -1 gives the SHA-256 of no bytes, and the same holds for an object made through
  // g_object_new with the type found by name.
  EXPECT_EQ(Take(quv_checksum_sha256_string(QUV_CHECKSUM(made), "abc", -1, nullptr)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  g_object_unref(made);
  // A zero id would mean the type has no files-progress signal.
  EXPECT_EQ(g_signal_lookup("files-progress", type) != 0, true);
}

}  // namespace
}  // namespace quvtest
