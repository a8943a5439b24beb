#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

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

std::string HumanSize(double bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(static_cast<long long>(bytes)) + " B";
  int unit = -1;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %s", bytes, kUnits[unit]);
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
  const double done = static_cast<double>(state.size) * percent / 100.0;
  char percentText[8];
  std::snprintf(percentText, sizeof(percentText), "%3d%%", percent);

  // What follows the bar, most important first; the tail is dropped when space is short.
  std::string figures = "  " + HumanSize(done) + " / " + HumanSize(static_cast<double>(state.size));
  std::string rate;
  if (percent > 0 && state.elapsedSeconds > 0) {
    const double speed = done / state.elapsedSeconds;
    rate = "  " + HumanSize(speed) + "/s";
    if (speed > 0) rate += "  " + ClockTime((static_cast<double>(state.size) - done) / speed) + " left";
  } else {
    rate = "  " + ClockTime(state.elapsedSeconds);
  }

  const int fixed = 1 + 4 + 2 + 2;  // blank, "42%", " [", "]"
  int labelColumns = std::min(Columns(state.label), std::max(columns / 3, 8));
  auto barWidth = [&] {
    return columns - labelColumns - fixed - Columns(figures) - Columns(rate);
  };
  if (barWidth() < kMinimumBarWidth) rate.clear();
  if (barWidth() < kMinimumBarWidth) figures.clear();
  if (barWidth() < kMinimumBarWidth) labelColumns = std::max(0, columns - fixed - kMinimumBarWidth);
  const int width = std::max(barWidth(), 0);
  const int filled = width * percent / 100;

  std::string line = FitLabel(state.label, labelColumns);
  line.append(" ").append(percentText).append(" [");
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '.');
  line.append("]").append(figures).append(rate);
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
  state_.percent = percent;
  Draw();
}

void TerminalProgress::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  drawn_ = false;
}

void TerminalProgress::Draw() {
  state_.elapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // The last column stays free: writing there makes some terminals wrap the line.
  const std::string line = RenderProgressLine(state_, TerminalColumns(terminal_) - 1);
  std::fprintf(terminal_, "\r%s\033[K", line.c_str());
  std::fflush(terminal_);
  drawn_ = true;
}

gboolean TerminalProgress::OnRedraw(gpointer self) {
  static_cast<TerminalProgress*>(self)->Draw();
  return G_SOURCE_CONTINUE;
}

}  // namespace quvcli
