#pragma once
// The progress bar of a background job, drawn on one line of a terminal (standard error):
//
//   big.iso  42% [##########..............]  215/512 MiB   412 MiB/s   0:01 left
//   big.iso  42% [##########..............]  215/512 MiB               cancelled
//
// The control reports whole percents; the bytes done are that share of the file's size, the
// speed is the bytes done over the time it took to reach the percentage, and the time left
// is what remains at that speed, counting down between two percentages. A job that was
// stopped keeps the percentage it reached and says why in place of the speed.
//
// While standard input is copied, its size is not known yet; the line shows what came:
//
//   -  reading  215.0 MiB  412 MiB/s
//
// A run of many files on worker processes (-j) has one line for the whole run, the bar
// filled by bytes:
//
//   1042/2000 files [##########..............]  521/1000 MiB   812 MiB/s   0:01 left
//
// No speed (nor time left) is shown before a quarter of a second has been measured: the
// first figures would say more about when the line started than about the read. A run's and
// a read's speed are those of the last few seconds (RateMeter).
//
// Where the line does not fit, the speed and time go first, then the figures; where even
// the bar does not fit, the line shrinks to what matters most, down to the percentage alone
// ("42%") or the bytes read ("215M"). On a terminal that says it is dumb (TERM=dumb) the
// line is redrawn over itself with a carriage return and blanks, without escape sequences.

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quvcli {

struct ProgressState {
  std::string label;
  int percent = 0;
  std::uint64_t size = 0;       // of the file, in bytes
  double elapsedSeconds = 0;    // since the job started
  double secondsAtPercent = 0;  // when `percent` was first reported
  std::string stopped;          // why the job stopped ("cancelled"); empty while it runs
};

// One line of at most `columns` characters (not counting the label's multi-byte
// characters twice), without a line end.
std::string RenderProgressLine(const ProgressState& state, int columns);

// The line of a read of `bytes` so far, at `bytesPerSecond` (0: not known yet).
std::string RenderCopyLine(const std::string& label, std::uint64_t bytes, double bytesPerSecond,
                           int columns);

struct RunState {
  std::uint64_t filesDone = 0;
  std::uint64_t files = 0;  // known so far
  std::uint64_t bytesDone = 0;
  std::uint64_t bytes = 0;  // of the files known so far
  double bytesPerSecond = 0;  // 0 while not known
};

// The line of a run, at most `columns` characters, without a line end.
std::string RenderRunLine(const RunState& state, int columns);

// A number of bytes in the largest unit (B, KiB, MiB, GiB, TiB) that leaves it at 1 or more.
struct Scaled {
  double value;
  const char* unit;
  double factor;  // value = bytes * factor
};
Scaled ScaleBytes(double bytes);

// "0 B", "1023 B", "1.0 KiB", "512.0 MiB", "1.5 GiB"
std::string HumanSize(double bytes);
// At most five characters, for narrow lines: "0B", "999B", "1.5K", "215M", "1.0G"
std::string ShortSize(double bytes);
// "56.3 MiB/s", "412 MiB/s", "1.2 GiB/s"
std::string HumanRate(double bytesPerSecond);
// "164/512 MiB", "0.27/1.00 GiB", " 0/900 B": done and total in the total's unit.
std::string DoneOfTotal(double done, double total);
// "0:07", "12:34", "1:02:03"
std::string ClockTime(double seconds);

// The speed of a read from samples of its bytes done: over the last few seconds, from the
// first sample on; nothing before the samples span a quarter of a second.
class RateMeter {
 public:
  static constexpr double kFirstSeconds = 0.25;
  static constexpr double kWindowSeconds = 3.0;

  // `bytes` done at `seconds` (on any clock that does not go back).
  void Add(double seconds, double bytes);
  // Bytes per second; 0 while not known.
  double Rate() const;

 private:
  struct Sample {
    double seconds;
    double bytes;
  };
  std::vector<Sample> samples_;  // oldest first; a few dozen at most
};

// The one line of standard error that a bar is drawn on.
class TerminalLine {
 public:
  explicit TerminalLine(std::FILE* terminal);

  // The columns a line may take: three stay free, as writing in the last one makes some
  // terminals wrap, and the terminal's echo of Ctrl-C ("^C") must land on this line, where
  // clearing it erases it.
  int Columns() const;
  void Draw(const std::string& line);
  // Empties the line when something is drawn on it.
  void Clear();
  // Empties the line whether drawn or not (the echo of ^C may stand on it).
  void Erase();
  bool Drawn() const { return drawn_; }

 private:
  std::FILE* terminal_;
  bool plain_;     // a dumb terminal: no escape sequences
  int width_ = 0;  // columns of the line drawn last, for a plain terminal's blanks
  bool drawn_ = false;
};

// The bar of one job on a terminal. Redraws on each Progress event and every quarter of a
// second (so that the time goes on while the percentage stands still). Called on the
// thread of the GLib main context that runs the job.
class TerminalProgress {
 public:
  TerminalProgress(std::FILE* terminal, std::string label, std::uint64_t size);
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress();  // clears the line

  // A new percentage; ignored once the bar has stopped.
  void Update(int percent);
  // Freezes the bar at its percentage with `why` in place of the speed, and draws it; a
  // later Stop changes only the text.
  void Stop(const std::string& why);
  void Clear();

 private:
  void Draw();
  double SecondsSinceStart() const;
  static gboolean OnRedraw(gpointer self);

  TerminalLine line_;
  ProgressState state_;
  std::chrono::steady_clock::time_point started_;
  guint redrawSource_ = 0;
};

// The line of a copy in progress, on a terminal (standard error). Drawn by its owner's
// loop, which runs no main context: Update draws at most four times a second.
class CopyProgress {
 public:
  CopyProgress(std::FILE* terminal, std::string label);
  CopyProgress(const CopyProgress&) = delete;
  CopyProgress& operator=(const CopyProgress&) = delete;
  ~CopyProgress();  // clears the line

  void Update(std::uint64_t bytes);

 private:
  TerminalLine line_;
  std::string label_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawnAt_;
  RateMeter rate_;
};

// The line of a run of many files, on a terminal (standard error). Its owner's loop calls
// Update with the counts; it draws at most four times a second, and Clear leaves the line
// empty for lines and messages to be written (the next Update draws it again).
class RunProgress {
 public:
  explicit RunProgress(std::FILE* terminal);
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;
  ~RunProgress();  // clears the line

  void Update(const RunState& counts);
  void Clear();
  // Empties the line whether drawn or not: the terminal's echo of Ctrl-C ("^C") may stand
  // on it.
  void Erase();

 private:
  TerminalLine line_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawnAt_;
  RateMeter rate_;
};

}  // namespace quvcli
