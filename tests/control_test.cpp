// The QUVChecksum control: its synchronous methods, its background job polled by Timer1 on
// a GLib main context that the test steps, its events and error codes.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "control_fixture.h"
#include "error_codes.h"

namespace quvtest {
namespace {

using Events = std::vector<std::string>;

const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST_F(ControlTest, StringMethodsReturnTheEngineTextsAndRaiseNothing) {
  struct Case {
    std::string (quv::QUVChecksum::*method)(const std::string&, std::int32_t);
    const char* abc;
    const char* abcAndNul;  // the bytes 61 62 63 00
  };
  const Case cases[] = {
      {&quv::QUVChecksum::CRC32String, "352441c2", "a75d6850"},
      {&quv::QUVChecksum::QUV32String, "b5cf4a26", "f43f7026"},
      {&quv::QUVChecksum::MD5_32String, "90015098", "147a664a"},
      {&quv::QUVChecksum::MD5String, "900150983cd24fb0d6963f7d28e17f72",
       "147a664a2ca9410911e61986d3f0d52a"},
      {&quv::QUVChecksum::SHA1String, "a9993e364706816aba3e25717850c26c9cd0d89d",
       "686483805ac47ca14e03514f7481a7973b401762"},
      {&quv::QUVChecksum::SHA256String, kAbcSha256.c_str(),
       "dc1114cd074914bd872cc1f9a23ec910ea2203bc79779ab2e17da25782a624fc"},
      {&quv::QUVChecksum::Adler32String, "024d0127", "03740127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abc);
    quv::QUVChecksum& q = *control;
    EXPECT_EQ((q.*c.method)("abc", 3), c.abc);
    // Length covers the first bytes of the text only...
    EXPECT_EQ((q.*c.method)("abcdef", 3), c.abc);
    // ...or the text and the NUL that goes with it to the engine, never more; a negative
    // Length digests nothing.
    EXPECT_EQ((q.*c.method)("abc", 4), c.abcAndNul);
    EXPECT_EQ((q.*c.method)("abc", 1000), c.abcAndNul);
    EXPECT_EQ((q.*c.method)(std::string("abc\0", 4), 4), c.abcAndNul);
    EXPECT_EQ((q.*c.method)("abc", -5), (q.*c.method)("", 0));
  }
  EXPECT_EQ(control->CRC32String("", 0), "00000000");
  EXPECT_EQ(control->CRC32String("", 1), "d202ef8d");  // the one NUL byte
  EXPECT_EQ(control->CRC32String("", INT32_MIN), "00000000");
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_FALSE(TimerEnabled());
}

TEST_F(ControlTest, FileMethodsCheckInOrderAndReportOneError) {
  const std::string file = dir.Write("abc", "abc");
  EXPECT_EQ(control->CRC32File(file), "352441c2");
  EXPECT_EQ(control->MD5File(file), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(control->SHA1File(file), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(control->SHA256File(file), kAbcSha256);
  EXPECT_EQ(control->MD5_32file(file), "90015098");
  EXPECT_EQ(control->QUV32file(file), "b5cf4a26");
  EXPECT_EQ(control->Adler32file(file), "024d0127");
  EXPECT_TRUE(recorder.events.empty());

  EXPECT_EQ(control->SHA1File(""), "");
  EXPECT_EQ(control->SHA1File(dir.File("missing")), "");
  EXPECT_EQ(control->SHA1File(dir.path()), "");
  EXPECT_EQ(recorder.events, (Events{"ErrorCode 3 The input file is empty ",
                                     "ErrorCode 5 The input file or path is invalid",
                                     "ErrorCode 5 The input file or path is invalid"}));
}

TEST_F(ControlTest, WhileAJobRunsFileMethodsAndNewJobsGetError8) {
  HeldFifo fifo(dir.File("fifo"));
  control->NewCheckSumFile("md5", fifo.path());
  EXPECT_TRUE(TimerEnabled());
  recorder.events.clear();
  // The job status is checked first: even an empty path reports 8.
  EXPECT_EQ(control->MD5File(""), "");
  control->NewCheckSumFile("nonsense", "");
  EXPECT_EQ(recorder.events,
            (Events{"ErrorCode 8 Already executing , wait for the end or call cancel",
                    "ErrorCode 8 Already executing , wait for the end or call cancel"}));
  // String methods neither look at the job nor disturb it.
  EXPECT_EQ(control->MD5String("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  fifo.Write("abc");
  fifo.Close();
  recorder.events.clear();
  TickUntilIdle();
  EXPECT_EQ(recorder.events.back(), "Finished 900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(ControlTest, RefusedNewCheckSumFileReportsItsRow) {
  const std::string file = dir.Write("abc", "abc");
  struct Case {
    const char* selection;
    std::string path;
    Events events;
  };
  const Case cases[] = {
      {"crc32", "", {"Progress 0", "ErrorCode 3 The input file is empty ", "Finished "}},
      {"bogus", "", {"Progress 0", "ErrorCode 3 The input file is empty ", "Finished "}},
      {"crc32",
       dir.File("missing"),
       {"Progress 0", "ErrorCode 5 The input file or path is invalid", "Finished "}},
      {"sha256", file, {"Progress 0", "ErrorCode 7 Invalid checksum selection", "Finished "}},
      {" crc32", file, {"Progress 0", "ErrorCode 7 Invalid checksum selection", "Finished "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selection) + " on \"" + c.path + "\"");
    recorder.events.clear();
    control->NewCheckSumFile(c.selection, c.path);
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_FALSE(TimerEnabled());
  }
}

TEST_F(ControlTest, SmallFileJobEndsAtTheFirstTick) {
  const std::string file = dir.Write("abc", "abc");
  // Names in any case: the capital form of "sha-256" starts a SHA-256 job.
  control->NewCheckSumFile("SHA-256", file);
  EXPECT_EQ(recorder.events, Events{"Progress 0"});
  EXPECT_TRUE(TimerEnabled());
  EXPECT_EQ(LastProgress(), 0);
  Tick();
  EXPECT_EQ(recorder.events, (Events{"Progress 0", "Progress 100", "Finished " + kAbcSha256}));
  EXPECT_FALSE(TimerEnabled());
  EXPECT_EQ(LastProgress(), -1);
}

TEST_F(ControlTest, EverySelectionNameStartsItsAlgorithm) {
  const std::string file = dir.Write("abc", "abc");
  const std::pair<const char*, const char*> cases[] = {
      {"adler32", "024d0127"},
      {"crc32", "352441c2"},
      {"sha-256", kAbcSha256.c_str()},
      {"sha-1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"md5", "900150983cd24fb0d6963f7d28e17f72"},
      {"MD5_32", "90015098"},
      {"Quv32", "b5cf4a26"}};
  for (const auto& [selection, sum] : cases) {
    SCOPED_TRACE(selection);
    recorder.events.clear();
    control->NewCheckSumFile(selection, file);
    TickUntilIdle();
    EXPECT_EQ(recorder.events.back(), std::string("Finished ") + sum);
  }
}

TEST_F(ControlTest, FirstJobAndLaterJobsCompareProgressWithDifferentStarts) {
  {
    HeldFifo fifo(dir.File("first"));
    control->NewCheckSumFile("crc32", fifo.path());
    Tick();  // the job runs at 0 %: equal to LastProgress 0, nothing raised
    EXPECT_EQ(recorder.events, Events{"Progress 0"});
    fifo.Close();
    TickUntilIdle();
  }
  recorder.events.clear();
  HeldFifo fifo(dir.File("second"));
  control->NewCheckSumFile("crc32", fifo.path());
  Tick();  // LastProgress is -1 now: 0 is raised a second time
  EXPECT_EQ(recorder.events, (Events{"Progress 0", "Progress 0"}));
  EXPECT_EQ(LastProgress(), 0);
  fifo.Close();
  TickUntilIdle();
}

TEST_F(ControlTest, PauseKeepsProgressStillAndCancelEndsWithError9) {
  const std::string big = dir.Write("big", RandomBytes(64 << 20, 1));
  control->NewCheckSumFile("sha-256", big);
  control->PauseExecution();
  Tick();
  const Events afterFirstTick = recorder.events;
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(recorder.events, afterFirstTick);  // paused: the value does not move
  control->ResumeExecution();
  control->PauseExecution();
  control->CancelExecution();
  recorder.events.clear();
  TickUntilIdle();
  EXPECT_EQ(recorder.events, (Events{"ErrorCode 9 User abort", "Progress 100", "Finished "}));
  EXPECT_EQ(LastProgress(), -1);
}

TEST_F(ControlTest, HandlerThatStartsANewJobFromFinished) {
  const std::string file = dir.Write("abc", "abc");
  int started = 0;
  recorder.onFinished = [&](std::string&) {
    if (started++ == 0) control->NewCheckSumFile("crc32", file);
  };
  control->NewCheckSumFile("md5", file);
  Tick();
  EXPECT_EQ(recorder.events, (Events{"Progress 0", "Progress 100",
                                     "Finished 900150983cd24fb0d6963f7d28e17f72", "Progress 0"}));
  // The tick finished its own end after the handler: the new job runs but is not polled.
  EXPECT_FALSE(TimerEnabled());
  EXPECT_EQ(LastProgress(), -1);
}

// A handler that runs a main loop of its own (a modal dialog's, say) gets no tick of the
// same control meanwhile: the job's end is reported once.
TEST_F(ControlTest, ANestedMainLoopInAnEndHandlerGetsNoSecondEnd) {
  const std::string file = dir.Write("abc", "abc");
  recorder.onFinished = [&](std::string&) {
    const std::uint64_t ticksBefore = quv::PollTimer::TicksDelivered();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(350);
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(context, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(quv::PollTimer::TicksDelivered(), ticksBefore);
  };
  control->NewCheckSumFile("crc32", file);
  Tick();
  EXPECT_EQ(recorder.events, (Events{"Progress 0", "Progress 100", "Finished 352441c2"}));
  EXPECT_FALSE(TimerEnabled());
}

TEST_F(ControlTest, ProgressHandlerGetsError8AndItsValueIsKept) {
  HeldFifo fifo(dir.File("fifo"));
  {
    const std::string file = dir.Write("abc", "abc");
    control->NewCheckSumFile("crc32", file);
    TickUntilIdle();  // LastProgress -1 from now on
  }
  recorder.events.clear();
  std::string fromHandler = "not called";
  recorder.onProgress = [&](std::int32_t& value) {
    fromHandler = control->MD5File(dir.File("abc"));
    value = 7;  // what the tick stores as LastProgress
  };
  control->NewCheckSumFile("crc32", fifo.path());
  Tick();
  EXPECT_EQ(fromHandler, "");
  EXPECT_EQ(recorder.events,
            (Events{"Progress 0", "Progress 0",
                    "ErrorCode 8 Already executing , wait for the end or call cancel"}));
  EXPECT_EQ(LastProgress(), 7);
  recorder.onProgress = nullptr;
  fifo.Close();
  TickUntilIdle();
}

TEST_F(ControlTest, ErrorCodeHandlerChangesAreDropped) {
  recorder.onErrorCode = [](std::int32_t& number, std::string& description) {
    number = 0;
    description.clear();
  };
  control->CRC32File("");
  control->CRC32File("");
  EXPECT_EQ(recorder.events, (Events{"ErrorCode 3 The input file is empty ",
                                     "ErrorCode 3 The input file is empty "}));
}

TEST(ErrorCodes, TableAndUnexpectedCodes) {
  EXPECT_EQ(quv::ReportFor(3).description.size(), 24u);
  EXPECT_EQ(quv::ReportFor(2).description, "The input file is the same as the output");
  EXPECT_EQ(quv::ReportFor(4).description, "The outputfile file is empty ");
  EXPECT_EQ(quv::ReportFor(6).description, "The output file or path is invalid");
  for (std::int32_t code : {1, 0, 10, -1, 255}) {
    EXPECT_EQ(quv::ReportFor(code).number, 255) << code;
    EXPECT_EQ(quv::ReportFor(code).description, "Unexpected error") << code;
  }
}

TEST_F(ControlTest, TwoControlsShareTheOneJob) {
  HeldFifo fifo(dir.File("fifo"));
  EventRecorder secondEvents;
  auto second = std::make_unique<quv::QUVChecksum>();
  second->Advise(secondEvents);
  control->NewCheckSumFile("crc32", fifo.path());
  second->NewCheckSumFile("crc32", dir.Write("abc", "abc"));
  EXPECT_EQ(second->MD5File(dir.File("abc")), "");
  EXPECT_EQ(secondEvents.events,
            (Events{"ErrorCode 8 Already executing , wait for the end or call cancel",
                    "ErrorCode 8 Already executing , wait for the end or call cancel"}));
  // The second control's cancel reaches the first one's job.
  second->CancelExecution();
  fifo.Write(std::string(4096, 'x'));
  fifo.Close();
  recorder.events.clear();
  TickUntilIdle();
  EXPECT_EQ(recorder.events, (Events{"ErrorCode 9 User abort", "Progress 100", "Finished "}));

  // Destroying a control that has loaded the engine cancels the job too.
  const std::string big = dir.Write("big", RandomBytes(64 << 20, 2));
  control->NewCheckSumFile("sha-256", big);
  second.reset();
  recorder.events.clear();
  TickUntilIdle();
  EXPECT_EQ(recorder.events.front(), "ErrorCode 9 User abort");
}

// Until a control's tick has read its job's results, that job is its own: another control
// cannot start one in its place, or the first would report the second's checksum as its
// own. Nothing else is refused: a file method of another control looks at the engine's
// status alone, and runs in that gap.
TEST_F(ControlTest, AJobBelongsToItsControlUntilItsResultsAreRead) {
  const std::string mine = dir.Write("mine", "abc");
  const std::string theirs = dir.Write("theirs", "another file");
  const std::string theirsCrc = control->CRC32String("another file", 12);
  EventRecorder otherEvents;
  quv::QUVChecksum other;
  other.Advise(otherEvents);
  control->NewCheckSumFile("crc32", mine);
  // A job of 3 bytes ends in the engine long before its owner's first tick.
  while (State().Zip().CallWindowLONG("getstatus", 0, 0, 0) == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  other.NewCheckSumFile("crc32", theirs);
  EXPECT_EQ(otherEvents.events,
            Events{"ErrorCode 8 Already executing , wait for the end or call cancel"});
  // The file method resets the engine's run fields, not the job's results.
  EXPECT_EQ(other.CRC32File(theirs), theirsCrc);
  EXPECT_EQ(otherEvents.events.size(), 1u);
  Tick();
  EXPECT_EQ(recorder.events.back(), "Finished 352441c2");
  // Reported: now the other control may start its own.
  otherEvents.events.clear();
  other.NewCheckSumFile("crc32", theirs);
  EXPECT_EQ(otherEvents.events, Events{"Progress 0"});
  other.CancelExecution();
}

// Inside each handler of the end of its job the owner has already read the results, so
// another control may start a job or run a file method there; and the owner's own tick,
// when the handler returns, neither reports nor disowns the other control's job.
TEST_F(ControlTest, AnotherControlMayStartFromInsideEachEndOfJobHandler) {
  const std::string mine = dir.Write("mine", "abc");
  const std::string theirs = dir.Write("theirs", "another file");
  const std::string theirsCrc = control->CRC32String("another file", 12);
  struct Case {
    const char* handler;
    bool cancelled;  // the owner's job ends with error 9
  };
  for (const Case& c : {Case{"ErrorCode", true}, Case{"Progress", false},
                        Case{"Progress", true}, Case{"Finished", false}}) {
    SCOPED_TRACE(std::string(c.handler) + (c.cancelled ? " of a cancelled job" : ""));
    std::optional<HeldFifo> fifo;  // the input of a job that is cancelled while it waits
    EventRecorder otherEvents;
    quv::QUVChecksum other;
    other.Advise(otherEvents);
    std::string fileAnswer = "not asked";
    auto fromHandler = [&] {
      if (fileAnswer != "not asked") return;
      fileAnswer = other.CRC32File(theirs);
      other.NewCheckSumFile("crc32", theirs);
    };
    recorder.onErrorCode = [&](std::int32_t&, std::string&) {
      if (std::string(c.handler) == "ErrorCode") fromHandler();
    };
    recorder.onProgress = [&](std::int32_t& value) {
      if (std::string(c.handler) == "Progress" && value == 100) fromHandler();
    };
    recorder.onFinished = [&](std::string&) {
      if (std::string(c.handler) == "Finished") fromHandler();
    };
    if (c.cancelled) {
      fifo.emplace(dir.File(std::string("fifo-") + c.handler));
      fifo->Write("x");
      control->NewCheckSumFile("crc32", fifo->path());
      fifo->WaitUntilDrained();
      control->CancelExecution();
    } else {
      control->NewCheckSumFile("crc32", mine);
    }
    TickUntilIdle();
    recorder.onErrorCode = nullptr;
    recorder.onProgress = nullptr;
    recorder.onFinished = nullptr;
    EXPECT_EQ(fileAnswer, theirsCrc);
    EXPECT_EQ(otherEvents.events, Events{"Progress 0"});
    // The other control's job is its own until its tick has read it (that tick is still to
    // come): this control cannot start one, and the other reports its own checksum.
    recorder.events.clear();
    control->NewCheckSumFile("crc32", mine);
    EXPECT_EQ(recorder.events,
              Events{"ErrorCode 8 Already executing , wait for the end or call cancel"});
    EXPECT_FALSE(TimerEnabled());
    for (int ticks = 0; quv::ControlAccess::Of(other).Timer1.IsEnabled() && ticks < 200; ++ticks) {
      Tick();
    }
    EXPECT_EQ(otherEvents.events.back(), "Finished " + theirsCrc);
  }
}

// The job is given up whenever polling stops. A start that never reached the engine, or a
// tick whose deployment failed, leaves no other control refused with error 8: not even
// while a host runs no more of this control's main context.
TEST_F(ControlTest, AStartWithoutEngineAndAFailedTickHoldNoJob) {
  const std::string file = dir.Write("abc", "abc");
  const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
  EventRecorder otherEvents;
  quv::QUVChecksum other;  // loads the engine before any fault
  other.Advise(otherEvents);
  ASSERT_EQ(other.MD5File(file), md5);

  quv::deployment::SystemCalls failing = quv::deployment::RealSystemCalls();
  failing.open = [](const char*, int, mode_t) { return errno = EACCES, -1; };
  failing.fstat = [](int, struct stat*) { return errno = EACCES, -1; };
  failing.stat = [](const char*, struct stat*) { return errno = EACCES, -1; };
  failing.lstat = [](const char*, struct stat*) { return errno = EACCES, -1; };
  failing.mkdir = [](const char*, mode_t) { return errno = EACCES, -1; };
  {
    // The engine cannot be loaded for this control: "newexecute" is refused by the bridge,
    // and the timer still runs to report an empty end.
    quv::deployment::SystemCalls refusing = quv::deployment::RealSystemCalls();
    refusing.dlopen = [](const char*, int) -> void* { return nullptr; };
    quv::deployment::ScopedSystemCalls seam(refusing);
    control->NewCheckSumFile("crc32", file);
    ASSERT_TRUE(TimerEnabled());
  }
  EXPECT_EQ(other.MD5File(file), md5);
  {
    // Its tick deploys the engine again, and fails: said once, and polling stops.
    quv::deployment::ScopedSystemCalls seam(failing);
    messages.clear();
    Tick();
  }
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(TimerEnabled());
  EXPECT_EQ(other.MD5File(file), md5);

  // A control that owns a job and must deploy the engine again at its tick.
  auto owner = std::make_unique<quv::QUVChecksum>();
  owner->NewCheckSumFile("crc32", file);
  quv::deployment::ZipClass& ownerEngine = *quv::ControlAccess::Of(*owner).zip;
  ownerEngine.EngineLoaded = quv::deployment::kFalse;
  {
    quv::deployment::ScopedSystemCalls seam(failing);
    messages.clear();
    Tick();
  }
  ownerEngine.EngineLoaded = quv::deployment::kTrue;  // still loaded, in truth
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(quv::ControlAccess::Of(*owner).Timer1.IsEnabled());
  EXPECT_EQ(other.MD5File(file), md5);
  EXPECT_TRUE(otherEvents.events.empty());
}

// Counts the engine's "getstatus" answers while a control calls it.
struct CountingEngine {
  static inline quv::deployment::Interface1 real = nullptr;
  static inline std::atomic<int> statusQueries{0};
  static std::int32_t Call(const char* command, void* text1, void* text2, std::int32_t number) {
    if (std::strcmp(command, "getstatus") == 0) ++statusQueries;
    return real(command, text1, text2, number);
  }
  static void Wrap(quv::deployment::ZipClass& engine) {
    real = engine.EntryAddress;
    engine.EntryAddress = &Call;
  }
};

// A running job sees a cancel only after one more 50 ms pause: destruction waits for its
// end, asking the engine now and then rather than in a tight loop.
TEST_F(ControlTest, DestructionWaitsForTheJobsEndWithoutSpinning) {
  control->NewCheckSumFile("md5", "/dev/zero");  // endless: it ends only when cancelled
  Tick();
  CountingEngine::Wrap(*State().zip);
  const auto start = std::chrono::steady_clock::now();
  control.reset();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), 40);
  EXPECT_LE(CountingEngine::statusQueries.load(), waited.count() + 5);
  EXPECT_EQ(recorder.events, Events{"Progress 0"});
}

TEST_F(ControlTest, DestroyingTheControlMidJobCancelsItAndReleasesTheEngine) {
  const std::string big = dir.Write("big", RandomBytes(64 << 20, 3));
  control->NewCheckSumFile("sha-256", big);
  recorder.events.clear();
  control.reset();
  EXPECT_TRUE(recorder.events.empty());
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(mapped.find("quvsumr260.quv"), std::string::npos);
}

TEST_F(ControlTest, ControlDestroyedFromItsOwnHandler) {
  const std::string file = dir.Write("abc", "abc");
  recorder.onProgress = [&](std::int32_t& value) {
    if (value == 100) control.reset();
  };
  control->NewCheckSumFile("crc32", file);
  Tick();
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(recorder.events, (Events{"Progress 0", "Progress 100"}));
}

TEST_F(ControlTest, EngineThatCannotBeLoaded) {
  quv::deployment::SystemCalls refusing = quv::deployment::RealSystemCalls();
  refusing.dlopen = [](const char*, int) -> void* { return nullptr; };
  quv::deployment::ScopedSystemCalls seam(refusing);
  const std::string file = dir.Write("abc", "abc");
  EXPECT_EQ(control->CRC32File(file), std::string(300, ' ') + '\0');
  EXPECT_EQ(messages, Events(3, "error loading the dll"));
  EXPECT_TRUE(recorder.events.empty());

  // A job "starts", and its first tick reports the untouched buffer.
  control->NewCheckSumFile("crc32", file);
  EXPECT_TRUE(TimerEnabled());
  Tick();
  EXPECT_EQ(recorder.events,
            (Events{"Progress 0", "Progress 100", "Finished " + std::string(300, ' ')}));
  // Requests to a job are not sent while nothing is loaded.
  messages.clear();
  control->PauseExecution();
  control->CancelExecution();
  EXPECT_TRUE(messages.empty());
}

TEST_F(ControlTest, NameExtentAndRequestsNeedNoEngine) {
  EXPECT_EQ(control->ControlName(), "QUV Checksum 2.7.0");
  control->PauseExecution();
  control->ResumeExecution();
  control->CancelExecution();
  std::int32_t width = 1000, height = 20;
  control->SetExtent(width, height);
  EXPECT_EQ(width, 750);
  EXPECT_EQ(height, 750);
  // No About module beside this test program (it is a package of its own): About says which
  // package to install, as a message box, and needs no engine for that either.
  control->About();
  EXPECT_FALSE(State().zip.has_value() && State().zip->IsLoaded() != 0);
  EXPECT_EQ(messages,
            std::vector<std::string>{
                "The About screens are not installed: install the package quvchecksum-about"});
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ControlTest, SinksInConnectionOrderAndDisconnectingFromAHandler) {
  struct Named : quv::QUVChecksumEvents {
    Named(std::string n, std::vector<std::string>& log) : name(std::move(n)), calls(log) {}
    void ErrorCode(std::int32_t&, std::string&) override {
      calls.push_back(name);
      if (action) action();
    }
    std::string name;
    std::vector<std::string>& calls;
    std::function<void()> action;
  };
  std::vector<std::string> calls;
  Named a("a", calls), b("b", calls), c("c", calls);
  const auto cookieA = control->Advise(a);
  const auto cookieB = control->Advise(b);
  control->Advise(c);
  a.action = [&] {
    control->Unadvise(cookieA);
    control->Unadvise(cookieB);
  };
  control->CRC32File("");
  control->CRC32File("");
  EXPECT_EQ(calls, (Events{"a", "c", "c"}));
}

}  // namespace
}  // namespace quvtest
