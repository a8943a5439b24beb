#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quvcli {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kMinimumBarWidth = 10;
constexpr guint kRedrawMilliseconds = 250;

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
  if (percent > 0 && state.secondsAtPercent > 0) {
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
  const std::uint64_t bytes = std::max(state.bytes, state.bytesDone);
  // By bytes; by files while no byte is known (empty files).
  const double share = bytes > 0   ? static_cast<double>(state.bytesDone) / static_cast<double>(bytes)
                       : files > 0 ? static_cast<double>(state.filesDone) / static_cast<double>(files)
                                   : 0.0;
  const std::string count = std::to_string(files);
  char head[64];
  std::snprintf(head, sizeof(head), "%*llu/%s files", static_cast<int>(count.size()),
                static_cast<unsigned long long>(state.filesDone), count.c_str());

  std::string figures = "  " + DoneOfTotal(static_cast<double>(state.bytesDone),
                                           static_cast<double>(bytes));
  std::string speed, left = "--:--";
  if (state.bytesDone > 0 && state.elapsedSeconds > 0) {
    const double rate = static_cast<double>(state.bytesDone) / state.elapsedSeconds;
    speed = HumanRate(rate);
    left = ClockTime(static_cast<double>(bytes - state.bytesDone) / rate);
  }
  char tail[64];
  std::snprintf(tail, sizeof(tail), "  %10s  %5s left", speed.c_str(), left.c_str());
  std::string rate = tail;

  const int fixed = Columns(head) + 2 + 1;  // " [", "]"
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

std::string RenderCopyLine(const std::string& label, std::uint64_t bytes, double seconds,
                           int columns) {
  const double done = static_cast<double>(bytes);
  std::string figures = "  reading  " + HumanSize(done);
  if (seconds > 0) figures += "  " + HumanRate(done / seconds);
  const int labelColumns = std::clamp(columns - Columns(figures), 0, Columns(label));
  std::string line = FitLabel(label, labelColumns) + figures;
  if (Columns(line) > columns) line = FitLabel(line, columns);
  return line;
}

TerminalProgress::TerminalProgress(std::FILE* terminal, std::string label, std::uint64_t size)
    : terminal_(terminal), started_(std::chrono::steady_clock::now()) {
  state_.label = std::move(label);
  state_.size = size;
  redrawSource_ = g_timeout_add(kRedrawMilliseconds, &TerminalProgress::OnRedraw, this);
}

TerminalProgress::~TerminalProgress() {
  if (redrawSource_ != 0) g_source_remove(redrawSource_);
  Clear();
}

void TerminalProgress::Update(int percent) {
  if (!state_.stopped.empty()) return;
  if (percent != state_.percent) state_.secondsAtPercent = SecondsSinceStart();
  state_.percent = percent;
  Draw();
}

void TerminalProgress::Stop(const std::string& why) {
  if (state_.stopped == why) return;
  state_.stopped = why;
  Draw();
}

double TerminalProgress::SecondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void TerminalProgress::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  drawn_ = false;
}

void TerminalProgress::Draw() {
  state_.elapsedSeconds = SecondsSinceStart();
  // Three columns stay free: writing in the last one makes some terminals wrap, and the
  // terminal's echo of Ctrl-C ("^C") must land on this line, where clearing it erases it.
  const std::string line = RenderProgressLine(state_, TerminalColumns(terminal_) - 3);
  std::fprintf(terminal_, "\r%s\033[K", line.c_str());
  std::fflush(terminal_);
  drawn_ = true;
}

gboolean TerminalProgress::OnRedraw(gpointer self) {
  static_cast<TerminalProgress*>(self)->Draw();
  return G_SOURCE_CONTINUE;
}

CopyProgress::CopyProgress(std::FILE* terminal, std::string label)
    : terminal_(terminal), label_(std::move(label)), started_(std::chrono::steady_clock::now()) {}

CopyProgress::~CopyProgress() {
  if (!drawn_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
}

void CopyProgress::Update(std::uint64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - drawnAt_ < std::chrono::milliseconds(kRedrawMilliseconds)) return;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const std::string line = RenderCopyLine(label_, bytes, seconds, TerminalColumns(terminal_) - 3);
  std::fprintf(terminal_, "\r%s\033[K", line.c_str());
  std::fflush(terminal_);
  drawn_ = true;
  drawnAt_ = now;
}

}  // namespace quvcli

namespace quvcli {

RunProgress::RunProgress(std::FILE* terminal)
    : terminal_(terminal), started_(std::chrono::steady_clock::now()) {}

RunProgress::~RunProgress() {
  Clear();
}

void RunProgress::Update(const RunState& counts) {
  // Also after Clear: lines that come fast would otherwise make the bar flicker.
  const auto now = std::chrono::steady_clock::now();
  if (now - drawnAt_ < std::chrono::milliseconds(kRedrawMilliseconds)) return;
  RunState state = counts;
  state.elapsedSeconds = std::chrono::duration<double>(now - started_).count();
  const std::string line = RenderRunLine(state, TerminalColumns(terminal_) - 3);
  std::fprintf(terminal_, "\r%s\033[K", line.c_str());
  std::fflush(terminal_);
  drawn_ = true;
  drawnAt_ = now;
}

void RunProgress::Clear() {
  if (drawn_) Erase();
}

void RunProgress::Erase() {
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  drawn_ = false;
}

}  // namespace quvcli
