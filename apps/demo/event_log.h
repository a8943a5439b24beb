#pragma once
// The demo's event log: one row for each call the window makes on the control and for each
// event the control raises, with its arguments, in the order they happened.

#include <gtk/gtk.h>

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
  void Add(LogKind kind, const std::string& name, const std::string& arguments);
  void Clear();
  const std::vector<LogRow>& rows() const { return rows_; }

 private:
  GtkListStore* store_;
  GtkWidget* view_;
  GtkWidget* scrolled_;
  std::vector<LogRow> rows_;
  gint64 started_;
};

// A text as the log shows an argument: in quotes, with control characters and bytes that are
// not UTF-8 escaped, and cut after 80 characters.
std::string QuotedArgument(const std::string& text);

}  // namespace quvdemo
