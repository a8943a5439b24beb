#pragma once
// The demo's event log: one row for each call the window makes on the control and for each
// event the control raises, with its arguments, in the order they happened. Every column has
// a header; the arguments wrap at the width the log has, so that a long path or checksum is
// read whole without scrolling sideways, and a row's tooltip shows them as well.

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quvdemo {

enum class LogKind { kCall, kEvent, kNote };

struct LogRow {
  LogKind kind;
  std::string name;       // "Progress", "NewCheckSumFile"
  std::string arguments;  // "Value = 42"
};

class EventLog {
 public:
  EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  ~EventLog();

  GtkWidget* widget() const { return scrolled_; }  // a scrolled list, owned by its parent
  GtkTreeView* view() const { return GTK_TREE_VIEW(view_); }
  void Add(LogKind kind, const std::string& name, const std::string& arguments);
  void Clear();
  const std::vector<LogRow>& rows() const { return rows_; }

 private:
  // The width the arguments wrap at: what the other columns leave of the width in sight.
  void FitArguments(int logWidth);

  GtkListStore* store_;
  GtkWidget* view_;
  GtkWidget* scrolled_;
  GtkTreeViewColumn* arguments_ = nullptr;
  GtkCellRenderer* argumentsText_ = nullptr;
  std::vector<LogRow> rows_;
  gint64 started_;
};

// A text as the log shows an argument: in quotes, with control characters and bytes that are
// not UTF-8 escaped; whole up to 4096 characters (a path, a checksum), cut with "..." after.
inline constexpr std::size_t kArgumentShown = 4096;
std::string QuotedArgument(const std::string& text);

}  // namespace quvdemo
