// consumer FILE: the SHA-256 of FILE in the background, then a second job that is cancelled.
// Prints what the events said; exits 0 when both ended as they should.

#include <glib.h>
#include <quvchecksum/QUVChecksum.h>

#include <cstdio>
#include <string>

class Host : public quv::QUVChecksumEvents {
 public:
  explicit Host(GMainLoop* loop) : loop_(loop) {}
  void Progress(std::int32_t& value) override { std::printf("progress %d\n", value); }
  void ErrorCode(std::int32_t& number, std::string& text) override {
    std::printf("error %d: %s\n", number, text.c_str());
    lastError = number;
  }
  void Finished(std::string& sum) override {
    std::printf("finished: %s\n", sum.c_str());
    results.push_back(sum);
    g_main_loop_quit(loop_);
  }
  std::vector<std::string> results;
  int lastError = 0;

 private:
  GMainLoop* loop_;
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  quv::QUVChecksum control;
  Host host(loop);
  control.Advise(host);

  control.NewCheckSumFile("sha-256", argv[1]);
  g_main_loop_run(loop);
  const bool firstRight =
      host.results.size() == 1 && host.results[0] == control.SHA256File(argv[1]);

  control.NewCheckSumFile("md5", argv[1]);
  control.CancelExecution();
  g_main_loop_run(loop);
  const bool secondCancelled = host.results.size() == 2 && host.lastError == 9;

  g_main_loop_unref(loop);
  return firstRight && secondCancelled ? 0 : 1;
}
