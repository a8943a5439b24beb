// my_host FILE: the SHA-256 of a text while the caller waits, then of FILE in the background.
#include <glib.h>
#include <quvchecksum/QUVChecksum.h>

#include <cstdio>
#include <string>

struct Host : quv::QUVChecksumEvents {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool finished = false;
  std::string sum;

  ~Host() override { g_main_loop_unref(loop); }
  void Progress(std::int32_t& percent) override { std::printf("%d %%\n", percent); }
  void Finished(std::string& result) override {  // the checksum, or "" after an error
    finished = true;
    sum = result;
    g_main_loop_quit(loop);
  }
  void ErrorCode(std::int32_t& number, std::string& text) override {  // 3, 5, 7, 8 or 9
    std::fprintf(stderr, "error %d: %s\n", number, text.c_str());
  }
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    Host host;
    quv::QUVChecksum control;  // on the thread that runs the GLib main context
    control.Advise(host);
    std::printf("abc: %s\n", control.SHA256String("abc", 3).c_str());  // while the caller waits
    control.NewCheckSumFile("sha-256", argv[1]);     // in the background: events follow
    if (!host.finished) g_main_loop_run(host.loop);  // a file it cannot read ends at once
    std::printf("%s: %s\n", argv[1], host.sum.c_str());
    return host.sum.empty() ? 1 : 0;
  } catch (const quv::ComponentError& error) {  // the engine could not be deployed
    std::fprintf(stderr, "%d: %s\n", error.number(), error.description().c_str());
    return 1;
  }
}
