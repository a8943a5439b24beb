// The C interface as a C host uses it, through the shared library and its C header alone.
// A callback may destroy the control from inside any event, raised by a call or by a tick:
// the call that raised it returns without touching what was freed, no event follows, and
// the engine is free for the next control.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quvchecksum/quvchecksum.h"
#include "test_files.h"

namespace quvtest {
namespace {

using Events = std::vector<std::string>;

const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

struct Host {
  quvchecksum* control = nullptr;
  Events events;
  std::string destroyAt;  // the first event whose line starts with this destroys the control
};

std::string Line(int32_t number, const quvchecksum_variant* args, size_t count) {
  std::string line = number == 1 ? "Finished" : number == 2 ? "Progress" : "ErrorCode";
  for (size_t i = 0; i < count; ++i) {
    line += ' ';
    if (args[i].type == QUVCHECKSUM_INT32) line += std::to_string(args[i].int32);
    if (args[i].type == QUVCHECKSUM_TEXT) line.append(args[i].text, args[i].length);
  }
  return line;
}

void OnEvent(void* user, int32_t number, quvchecksum_variant* args, size_t count) {
  Host& host = *static_cast<Host*>(user);
  host.events.push_back(Line(number, args, count));
  if (host.control != nullptr && !host.destroyAt.empty() &&
      host.events.back().starts_with(host.destroyAt)) {
    quvchecksum_destroy(host.control);
    host.control = nullptr;
  }
}

quvchecksum_variant Text(const std::string& text) {
  return {QUVCHECKSUM_TEXT, 0, text.c_str(), text.size()};
}

class CInterfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string runtime = dir.path() + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    quvchecksum_set_message_box(
        [](void* user, const char* text) { static_cast<Events*>(user)->push_back(text); },
        &messages);
  }
  void TearDown() override {
    if (host.control != nullptr) quvchecksum_destroy(host.control);
    quvchecksum_set_message_box(nullptr, nullptr);
  }

  void Connect() {
    host = Host();
    host.control = quvchecksum_create();
    ASSERT_NE(host.control, nullptr);
    ASSERT_NE(quvchecksum_advise(host.control, &OnEvent, &host), 0u);
  }

  int32_t Invoke(const char* method, const std::vector<quvchecksum_variant>& args,
                 quvchecksum_variant* result) {
    return quvchecksum_invoke(host.control, quvchecksum_method_number(method), args.data(),
                              args.size(), result);
  }

  // A new control finds the engine free: no job left running, none left owned.
  void ExpectTheEngineFree(const std::string& file) {
    quvchecksum* next = quvchecksum_create();
    const quvchecksum_variant args[] = {Text(file)};
    quvchecksum_variant sum{};
    EXPECT_EQ(quvchecksum_invoke(next, quvchecksum_method_number("MD5File"), args, 1, &sum),
              QUVCHECKSUM_OK);
    EXPECT_EQ(std::string(sum.text, sum.length), kAbcMd5);
    quvchecksum_destroy(next);
  }

  // Runs the main context for a while: a control that still ticked would raise events.
  static void RunMainContext(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      quvchecksum_iterate(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  TempDir dir;
  Host host;
  Events messages;
};

TEST_F(CInterfaceTest, ACallbackDestroysTheControlDuringTheCallThatRaisedTheEvent) {
  const std::string file = dir.Write("abc", "abc");
  struct Case {
    const char* method;
    std::vector<std::string> texts;
    const char* destroyAt;
    Events events;
  };
  const Case cases[] = {
      {"MD5File", {""}, "ErrorCode 3", {"ErrorCode 3 The input file is empty "}},
      {"NewCheckSumFile", {"md5", file}, "Progress 0", {"Progress 0"}},
      {"NewCheckSumFile",
       {"bogus", file},
       "ErrorCode 7",
       {"Progress 0", "ErrorCode 7 Invalid checksum selection"}},
      {"NewCheckSumFile",
       {"md5", ""},
       "Finished",
       {"Progress 0", "ErrorCode 3 The input file is empty ", "Finished "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " destroyed at " + c.destroyAt);
    Connect();
    host.destroyAt = c.destroyAt;
    std::vector<quvchecksum_variant> args;
    for (const std::string& text : c.texts) args.push_back(Text(text));
    quvchecksum_variant result{QUVCHECKSUM_TEXT, 7, "stale", 5};
    EXPECT_EQ(Invoke(c.method, args, &result), QUVCHECKSUM_OK);
    EXPECT_EQ(host.control, nullptr);
    EXPECT_EQ(result.type, QUVCHECKSUM_EMPTY);
    EXPECT_EQ(result.text, nullptr);
    RunMainContext(std::chrono::milliseconds(250));
    EXPECT_EQ(host.events, c.events);
    ExpectTheEngineFree(file);
  }
}

TEST_F(CInterfaceTest, ACallbackDestroysTheControlDuringATick) {
  const std::string file = dir.Write("abc", "abc");
  struct Case {
    const char* destroyAt;
    std::string path;  // /dev/zero never ends: the job ends only when it is cancelled
    Events events;
  };
  const Case cases[] = {
      {"Progress 100", file, {"Progress 0", "Progress 100"}},
      {"Finished", file, {"Progress 0", "Progress 100", "Finished " + kAbcMd5}},
      {"ErrorCode 9", "/dev/zero", {"Progress 0", "ErrorCode 9 User abort"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destroyAt);
    Connect();
    host.destroyAt = c.destroyAt;
    ASSERT_EQ(Invoke("NewCheckSumFile", {Text("md5"), Text(c.path)}, nullptr), QUVCHECKSUM_OK);
    if (c.path == "/dev/zero") {
      ASSERT_EQ(Invoke("CancelExecution", {}, nullptr), QUVCHECKSUM_OK);
    }
    for (int i = 0; i < 200 && host.control != nullptr; ++i) quvchecksum_iterate(1);
    EXPECT_EQ(host.control, nullptr);
    RunMainContext(std::chrono::milliseconds(250));
    EXPECT_EQ(host.events, c.events);
    ExpectTheEngineFree(file);
  }
}

}  // namespace
}  // namespace quvtest
