#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace quvcli {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kMinimumBarWidth = 10;
constexpr int kRedrawMilliseconds = 250;

int TerminalColumns(std::FILE* terminal) {
  winsize size{};
  if (ioctl(fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// Characters as a terminal counts them: UTF-8 continuation bytes take no column.
int Columns(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first `columns` characters of `text`, with "..." at the end when it is cut.
std::string FitLabel(const std::string& text, int columns) {
  if (Columns(text) <= columns) return text;
  if (columns <= 3) return std::string(static_cast<std::size_t>(std::max(columns, 0)), '.');
  std::string cut;
  int used = 0;
  for (char c : text) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts && used == columns - 3) break;
    if (starts) ++used;
    cut += c;
  }
  return cut + "...";
}

// The first of `lines` that fits `columns`; the last one cut to fit when none does.
std::string FirstThatFits(std::initializer_list<std::string> lines, int columns) {
  for (const std::string& line : lines) {
    if (Columns(line) <= columns) return line;
  }
  return FitLabel(*(lines.end() - 1), columns);
}

// A label cut to fewer characters than this (before its "...") says too little to be kept.
constexpr int kFewestLabelColumns = 4;

// Whether `label` can stand in `columns`, whole or cut.
bool LabelFits(const std::string& label, int columns) {
  return Columns(label) <= columns || columns >= kFewestLabelColumns + 3;
}

// `label`, cut to what `columns` leave beside `figure` when it must be, then `figure`; or
// `figure` alone when too little of the label would stay.
std::string LabelAndFigure(const std::string& label, const std::string& figure, int columns) {
  const int room = columns - Columns(figure) - 1;
  if (label.empty() || !LabelFits(label, room)) return figure;
  return FitLabel(label, room) + " " + figure;
}

}  // namespace

Scaled ScaleBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  return {bytes, kUnits[unit], 1.0 / std::pow(1024.0, static_cast<double>(unit))};
}

std::string HumanSize(double bytes) {
  const Scaled scaled = ScaleBytes(bytes);
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof(text), "%.0f B", scaled.value);
  } else {
    std::snprintf(text, sizeof(text), "%.1f %s", scaled.value, scaled.unit);
  }
  return text;
}

std::string ShortSize(double bytes) {
  const Scaled scaled = ScaleBytes(bytes);
  char text[32];
  const char letter = scaled.unit[0];
  if (bytes < 1024) {
    std::snprintf(text, sizeof(text), "%.0fB", scaled.value);
  } else {
    std::snprintf(text, sizeof(text), scaled.value < 9.95 ? "%.1f%c" : "%.0f%c", scaled.value,
                  letter);
  }
  return text;
}

std::string HumanRate(double bytesPerSecond) {
  const Scaled scaled = ScaleBytes(bytesPerSecond);
  char text[32];
  std::snprintf(text, sizeof(text), scaled.value < 100 ? "%.1f %s/s" : "%.0f %s/s", scaled.value,
                scaled.unit);
  return text;
}

std::string DoneOfTotal(double done, double total) {
  // Both in the total's unit, with about three digits, so that the field keeps its width.
  const Scaled scaled = ScaleBytes(total);
  const int decimals = scaled.factor == 1.0 ? 0
                       : scaled.value < 10  ? 2
                       : scaled.value < 100 ? 1
                                            : 0;
  char totalText[32];
  std::snprintf(totalText, sizeof(totalText), "%.*f", decimals, scaled.value);
  char text[80];
  std::snprintf(text, sizeof(text), "%*.*f/%s %s", static_cast<int>(std::strlen(totalText)),
                decimals, done * scaled.factor, totalText, scaled.unit);
  return text;
}

std::string ClockTime(double seconds) {
  const auto total = static_cast<long long>(std::max(0.0, std::round(seconds)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string RenderProgressLine(const ProgressState& state, int columns) {
  const int percent = std::clamp(state.percent, 0, 100);
  const double size = static_cast<double>(state.size);
  const double done = size * percent / 100.0;
  char percentText[8];
  std::snprintf(percentText, sizeof(percentText), "%3d%%", percent);

  // What follows the bar, in fields of fixed width so that the bar keeps its length; the
  // tail is dropped first when space is short.
  std::string figures = "  " + DoneOfTotal(done, size);
  std::string speed, left = "--:--";
  if (percent > 0 && state.secondsAtPercent >= RateMeter::kFirstSeconds) {
    const double rate = done / state.secondsAtPercent;
    speed = HumanRate(rate);
    const double sinceLastPercent = state.elapsedSeconds - state.secondsAtPercent;
    left = ClockTime(std::max(0.0, (size - done) / rate - sinceLastPercent));
  }
  char text[64];
  if (state.stopped.empty()) {
    std::snprintf(text, sizeof(text), "  %10s  %5s left", speed.c_str(), left.c_str());
  } else {
    std::snprintf(text, sizeof(text), "  %22.22s", state.stopped.c_str());  // the same width
  }
  std::string rate = text;

  const int fixed = 1 + 4 + 2 + 1;  // blank, " 42%", " [", "]"
  if (columns < fixed + kMinimumBarWidth) {
    // No room for a bar: the name and the percentage, or the percentage alone.
    return LabelAndFigure(state.label, std::to_string(percent) + "%", columns);
  }
  int labelColumns = std::min(Columns(state.label), std::max(columns / 4, 8));
  auto barWidth = [&] { return columns - labelColumns - fixed - Columns(figures) - Columns(rate); };
  if (barWidth() < kMinimumBarWidth) rate.clear();
  if (barWidth() < kMinimumBarWidth) figures.clear();
  if (barWidth() < kMinimumBarWidth) {
    labelColumns = std::clamp(columns - fixed - kMinimumBarWidth, 0, labelColumns);
  }
  const int width = std::max(barWidth(), 0);
  const int filled = width * percent / 100;

  std::string line = FitLabel(state.label, labelColumns);
  line.append(" ").append(percentText).append(" [");
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '.');
  line.append("]").append(figures).append(rate);
  return line;
}

std::string RenderRunLine(const RunState& state, int columns) {
  const std::uint64_t files = std::max(state.files, state.filesDone);
  // By bytes when their total is known and not nil (empty files); else by files.
  const bool byBytes = state.bytes > 0;
  const std::uint64_t bytes = byBytes ? std::max(state.bytes, state.bytesDone) : 0;
  const double share = byBytes     ? static_cast<double>(state.bytesDone) / static_cast<double>(bytes)
                       : files > 0 ? static_cast<double>(state.filesDone) / static_cast<double>(files)
                                   : 0.0;
  const std::string count = std::to_string(files);
  char head[64];
  std::snprintf(head, sizeof(head), "%*llu/%s files", static_cast<int>(count.size()),
                static_cast<unsigned long long>(state.filesDone), count.c_str());

  std::string figures =
      "  " + (byBytes ? DoneOfTotal(static_cast<double>(state.bytesDone), static_cast<double>(bytes))
                      : HumanSize(static_cast<double>(state.bytesDone)));
  std::string speed, left = "--:--";
  if (state.bytesPerSecond > 0) {
    speed = HumanRate(state.bytesPerSecond);
    if (byBytes) {
      left = ClockTime(static_cast<double>(bytes - state.bytesDone) / state.bytesPerSecond);
    }
  }
  char tail[64];
  if (byBytes) {
    std::snprintf(tail, sizeof(tail), "  %10s  %5s left", speed.c_str(), left.c_str());
  } else {
    std::snprintf(tail, sizeof(tail), "  %10s", speed.c_str());
  }
  std::string rate = tail;

  const int fixed = Columns(head) + 2 + 1;  // " [", "]"
  if (columns < fixed + kMinimumBarWidth) {
    // No room for a bar: the counts and the share done, or the share alone.
    const std::string percent = std::to_string(static_cast<int>(share * 100)) + "%";
    const std::string counts = std::to_string(state.filesDone) + "/" + count;
    return FirstThatFits({std::string(head) + " " + percent, counts + " " + percent, percent},
                         columns);
  }
  auto barWidth = [&] { return columns - fixed - Columns(figures) - Columns(rate); };
  if (barWidth() < kMinimumBarWidth) rate.clear();
  if (barWidth() < kMinimumBarWidth) figures.clear();
  const int width = std::max(barWidth(), 0);
  const int filled = std::clamp(static_cast<int>(width * share), 0, width);

  std::string line = head;
  line.append(" [");
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '.');
  line.append("]").append(figures).append(rate);
  if (Columns(line) > columns) line = FitLabel(line, columns);
  return line;
}

std::string RenderCopyLine(const std::string& label, std::uint64_t bytes, double bytesPerSecond,
                           int columns) {
  const double done = static_cast<double>(bytes);
  std::string figures = HumanSize(done);
  if (bytesPerSecond > 0) figures += "  " + HumanRate(bytesPerSecond);
  const std::string reading = "  reading  " + figures;
  if (Columns(label) + Columns(reading) <= columns) return label + reading;
  // The name is cut first, then it goes, then the speed; the bytes read stay.
  if (LabelFits(label, columns - Columns(reading))) {
    return FitLabel(label, columns - Columns(reading)) + reading;
  }
  return FirstThatFits({figures, HumanSize(done), ShortSize(done)}, columns);
}

void RateMeter::Add(double seconds, double bytes) {
  // Samples closer than this replace the last one: the window keeps a few dozen.
  constexpr double kSampleSeconds = 0.1;
  if (samples_.size() >= 2 && seconds - samples_[samples_.size() - 2].seconds < kSampleSeconds) {
    samples_.back() = {seconds, bytes};
  } else {
    samples_.push_back({seconds, bytes});
  }
  // The oldest sample kept is the last one that is a whole window old.
  std::size_t drop = 0;
  while (drop + 1 < samples_.size() && seconds - samples_[drop + 1].seconds >= kWindowSeconds) {
    ++drop;
  }
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
}

double RateMeter::Rate() const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double seconds = last.seconds - first.seconds;
  if (seconds < kFirstSeconds) return 0;
  return std::max(0.0, last.bytes - first.bytes) / seconds;
}

TerminalLine::TerminalLine(std::FILE* terminal) : terminal_(terminal) {
  const char* term = std::getenv("TERM");
  plain_ = term != nullptr && std::strcmp(term, "dumb") == 0;
}

int TerminalLine::Columns() const {
  return TerminalColumns(terminal_) - 3;
}

void TerminalLine::Draw(const std::string& line) {
  const int width = quvcli::Columns(line);
  if (plain_) {
    // Blanks over what is left of the longer line before.
    std::fprintf(terminal_, "\r%s%*s", line.c_str(), std::max(width_ - width, 0), "");
  } else {
    std::fprintf(terminal_, "\r%s\033[K", line.c_str());
  }
  std::fflush(terminal_);
  width_ = width;
  drawn_ = true;
}

void TerminalLine::Clear() {
  if (drawn_) Erase();
}

void TerminalLine::Erase() {
  if (plain_) {
    // The line, and the two columns of a "^C" after it.
    std::fprintf(terminal_, "\r%*s\r", width_ + 2, "");
  } else {
    std::fputs("\r\033[K", terminal_);
  }
  std::fflush(terminal_);
  width_ = 0;
  drawn_ = false;
}

FileProgress::FileProgress(std::FILE* terminal, std::string label, std::uint64_t size)
    : line_(terminal), started_(std::chrono::steady_clock::now()) {
  state_.label = std::move(label);
  state_.size = size;
}

FileProgress::~FileProgress() {
  Clear();
}

void FileProgress::Update(std::uint64_t bytes) {
  if (!state_.stopped.empty()) return;
  const int percent =
      state_.size == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(bytes, state_.size) * 100 /
                                              state_.size);
  if (percent != state_.percent) state_.secondsAtPercent = SecondsSinceStart();
  state_.percent = percent;
  if (line_.Drawn() &&
      std::chrono::steady_clock::now() - drawnAt_ < std::chrono::milliseconds(kRedrawMilliseconds)) {
    return;
  }
  Draw();
}

void FileProgress::Stop(const std::string& why) {
  if (state_.stopped == why) return;
  state_.stopped = why;
  Draw();
}

double FileProgress::SecondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void FileProgress::Clear() {
  line_.Clear();
}

void FileProgress::Draw() {
  state_.elapsedSeconds = SecondsSinceStart();
  line_.Draw(RenderProgressLine(state_, line_.Columns()));
  drawnAt_ = std::chrono::steady_clock::now();
}

CopyProgress::CopyProgress(std::FILE* terminal, std::string label)
    : line_(terminal), label_(std::move(label)), started_(std::chrono::steady_clock::now()) {}

CopyProgress::~CopyProgress() {
  line_.Clear();
}

void CopyProgress::Clear() {
  line_.Clear();
}

void CopyProgress::Erase() {
  line_.Erase();
}

void CopyProgress::Update(std::uint64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  // The speed counts from the first update: what came before the line began took a time it
  // does not know.
  rate_.Add(std::chrono::duration<double>(now - started_).count(), static_cast<double>(bytes));
  if (line_.Drawn() && now - drawnAt_ < std::chrono::milliseconds(kRedrawMilliseconds)) return;
  line_.Draw(RenderCopyLine(label_, bytes, rate_.Rate(), line_.Columns()));
  drawnAt_ = now;
}

}  // namespace quvcli

namespace quvcli {

// First drawn a redraw's time after the start: a run that is done sooner shows no bar.
RunProgress::RunProgress(std::FILE* terminal)
    : line_(terminal), started_(std::chrono::steady_clock::now()), drawnAt_(started_) {}

RunProgress::~RunProgress() {
  Clear();
}

void RunProgress::Update(const RunState& counts) {
  // Also after Clear: lines that come fast would otherwise make the bar flicker.
  const auto now = std::chrono::steady_clock::now();
  rate_.Add(std::chrono::duration<double>(now - started_).count(),
            static_cast<double>(counts.bytesDone));
  if (now - drawnAt_ < std::chrono::milliseconds(kRedrawMilliseconds)) return;
  RunState state = counts;
  state.bytesPerSecond = rate_.Rate();
  line_.Draw(RenderRunLine(state, line_.Columns()));
  drawnAt_ = now;
}

void RunProgress::Clear() {
  line_.Clear();
}

void RunProgress::Erase() {
  line_.Erase();
}

}  // namespace quvcli
