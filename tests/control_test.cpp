// The QUVChecksum control: its synchronous methods, its background job polled by Timer1 on
// a GLib main context that the test steps, its events and error codes.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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
  };
  const Case cases[] = {
      {&quv::QUVChecksum::CRC32String, "352441c2"},
      {&quv::QUVChecksum::QUV32String, "b5cf4a26"},
      {&quv::QUVChecksum::MD5_32String, "90015098"},
      {&quv::QUVChecksum::MD5String, "900150983cd24fb0d6963f7d28e17f72"},
      {&quv::QUVChecksum::SHA1String, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {&quv::QUVChecksum::SHA256String, kAbcSha256.c_str()},
      {&quv::QUVChecksum::Adler32String, "024d0127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abc);
    quv::QUVChecksum& q = *control;
    EXPECT_EQ((q.*c.method)("abc", 3), c.abc);
    // Length covers the first bytes of the text only...
    EXPECT_EQ((q.*c.method)("abcdef", 3), c.abc);
    // ...never more than the text has, and a negative Length digests nothing.
    EXPECT_EQ((q.*c.method)("abc", 1000), c.abc);
    EXPECT_EQ((q.*c.method)("abc", -5), (q.*c.method)("", 0));
  }
  EXPECT_EQ(control->CRC32String("", 0), "00000000");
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

// Until a control has reported its job's end, that job is its own: another control cannot
// start one in its place, or the first would report the second's checksum as its own.
TEST_F(ControlTest, AJobBelongsToItsControlUntilItsEndIsReported) {
  const std::string mine = dir.Write("mine", "abc");
  const std::string theirs = dir.Write("theirs", "another file");
  EventRecorder otherEvents;
  quv::QUVChecksum other;
  other.Advise(otherEvents);
  control->NewCheckSumFile("crc32", mine);
  // A job of 3 bytes ends in the engine long before its owner's first tick. (Were it still
  // running, the answers below would be the same.)
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  other.NewCheckSumFile("crc32", theirs);
  EXPECT_EQ(other.CRC32File(theirs), "");
  EXPECT_EQ(otherEvents.events,
            (Events{"ErrorCode 8 Already executing , wait for the end or call cancel",
                    "ErrorCode 8 Already executing , wait for the end or call cancel"}));
  Tick();
  EXPECT_EQ(recorder.events.back(), "Finished 352441c2");
  // Reported: now the other control may start its own.
  EXPECT_EQ(other.CRC32File(theirs), control->CRC32String("another file", 12));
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
  control->About();  // no display here: returns at once
  EXPECT_FALSE(State().zip.has_value() && State().zip->IsLoaded() != 0);
  EXPECT_TRUE(messages.empty());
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
