#pragma once
// The progress lines of the quvchecksum command, drawn on one line of a terminal (standard
// error). A large file being read:
//
//   sha-256 big.iso  42% [##########..............]  215/512 MiB   412 MiB/s   0:01 left
//
// The bytes read give the percentage; the speed is that of the last few seconds
// (RateMeter), and the time left is what remains at that speed.
//
// A stream (standard input, a FIFO) has no size; the line shows what came:
//
//   -  reading  215.0 MiB  412 MiB/s
//
// A run of many files has one line for the whole run, the bar filled by files:
//
//   1042/2000 files [##########..............]  521.0 MiB   812 MiB/s
//
// No speed (nor time left) is shown before a quarter of a second has been measured: the
// first figures would say more about when the line started than about the read.
//
// Where the line does not fit, the speed and time go first, then the figures; where even
// the bar does not fit, the line shrinks to what matters most, down to the percentage alone
// ("42%") or the bytes read ("215M"). On a terminal that says it is dumb (TERM=dumb) the
// line is redrawn over itself with a carriage return and blanks, without escape sequences.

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
  double elapsedSeconds = 0;    // since the read started
  double secondsAtPercent = 0;  // when `percent` was first reached
  std::string stopped;          // why the read stopped ("cancelled"); empty while it runs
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
  std::uint64_t bytes = 0;  // of the files known so far; 0: not known, the bar goes by files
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

// The bar of one file being read, on a terminal (standard error). Its owner's loop calls
// Update with the bytes read; it draws at most four times a second.
class FileProgress {
 public:
  FileProgress(std::FILE* terminal, std::string label, std::uint64_t size);
  FileProgress(const FileProgress&) = delete;
  FileProgress& operator=(const FileProgress&) = delete;
  ~FileProgress();  // clears the line

  void Update(std::uint64_t bytes);
  // Freezes the bar at its percentage with `why` in place of the speed, and draws it.
  void Stop(const std::string& why);
  void Clear();

 private:
  void Draw();
  double SecondsSinceStart() const;

  TerminalLine line_;
  ProgressState state_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawnAt_;
};

// The line of a stream being read, on a terminal (standard error). Its owner's loop calls
// Update with the bytes read; it draws at most four times a second.
class CopyProgress {
 public:
  CopyProgress(std::FILE* terminal, std::string label);
  CopyProgress(const CopyProgress&) = delete;
  CopyProgress& operator=(const CopyProgress&) = delete;
  ~CopyProgress();  // clears the line

  void Update(std::uint64_t bytes);
  void Clear();
  // Empties the line whether drawn or not: the terminal's echo of Ctrl-C ("^C") may stand
  // on it.
  void Erase();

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
