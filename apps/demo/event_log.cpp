/*
 * Builds the log's list: a seven-column list store shown by a tree view inside a scrolled window,
 * with every cell coloured by the row's kind and a tooltip made from the escaped arguments. Add
 * appends each row both to rows_, which tests read, and to the store, which the view draws, then
 * scrolls to it. After each size allocation the view passes the visible width to FitArguments,
 * which changes the arguments' wrap width and queues a resize only when that width changes.
 */
#include "event_log.h"

#include <algorithm>
#include <cstdio>

namespace quvdemo {
namespace {

// The store's column order; kColour and kTooltip feed the text colour and the tooltips and have no
// view column of their own, and kColumns is the count.
enum Column { kNumber, kTime, kKind, kName, kArguments, kColour, kTooltip, kColumns };

const char* KindText(LogKind kind) {
  switch (kind) {
    case LogKind::kCall:
      return "call";
    case LogKind::kEvent:
      return "event";
    case LogKind::kNote:
      return "note";
  }
  return "";
}

const char* KindColour(LogKind kind) {
  switch (kind) {
    case LogKind::kCall:
      return "#1a5fb4";
    case LogKind::kEvent:
      return "#000000";
    case LogKind::kNote:
      return "#77767b";
  }
  return nullptr;
}

// Each view column gets its own text renderer, bound to its store column for the text and to
// kColour for the foreground, so a whole row shares its kind's colour.
GtkTreeViewColumn* AddColumn(GtkTreeView* view, const char* title, int column, bool monospace) {
  GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
  if (monospace) g_object_set(renderer, "family", "Monospace", nullptr);
  g_object_set(renderer, "yalign", 0.0F, nullptr);  // a wrapped row's cells start on its top line
  GtkTreeViewColumn* viewColumn = gtk_tree_view_column_new_with_attributes(
      title, renderer, "text", column, "foreground", kColour, nullptr);
  gtk_tree_view_column_set_resizable(viewColumn, TRUE);
  gtk_tree_view_append_column(view, viewColumn);
  return viewColumn;
}

// The narrowest the arguments wrap at, when the log is narrower than its other columns allow.
constexpr int kNarrowestArguments = 160;

}  // namespace

// Counts characters, not bytes: an escape is one character, and so is a whole UTF-8 sequence when
// the text validates. If the text is not valid UTF-8 anywhere, every byte from 0x80 up is escaped.
// For example, a"b followed by a tab becomes "a\"b\x09".
std::string QuotedArgument(const std::string& text) {
  std::string shown;
  const char* end = nullptr;
  const bool utf8 = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size() && characters < kArgumentShown; ++characters) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || (!utf8 && c >= 0x80)) {
      char escaped[8];
      if (c == '"' || c == '\\') {
        std::snprintf(escaped, sizeof(escaped), "\\%c", c);
      } else {
        std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      }
      shown += escaped;
      ++at;
    } else {
      // Takes the whole sequence at once; in text that failed validation only bytes below 0x80
      // reach this branch, so one byte is taken.
      const char* next = g_utf8_next_char(text.data() + at);
      const std::size_t length = static_cast<std::size_t>(next - (text.data() + at));
      shown.append(text, at, length);
      at += length;
    }
  }
  if (characters == kArgumentShown && shown.size() < text.size()) shown += "...";
  return "\"" + shown + "\"";
}

EventLog::EventLog() : started_(g_get_monotonic_time()) {
  store_ = gtk_list_store_new(kColumns, G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                              G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
  auto* view = GTK_TREE_VIEW(view_);
  AddColumn(view, "#", kNumber, false);
  AddColumn(view, "Time", kTime, true);
  AddColumn(view, "Kind", kKind, false);
  AddColumn(view, "Name", kName, false);
  arguments_ = AddColumn(view, "Arguments", kArguments, true);
  // AddColumn packs exactly one renderer, so the first cell is it; only the list is freed, and the
  // renderer stays owned by the column.
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(arguments_));
  argumentsText_ = GTK_CELL_RENDERER(cells->data);
  g_list_free(cells);
  g_object_set(argumentsText_, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width",
               kNarrowestArguments, nullptr);
  // Not expanded past its wrap width: a row is as tall as its text is wrapped when drawn.
  gtk_tree_view_set_tooltip_column(view, kTooltip);
  gtk_tree_view_set_enable_search(view, FALSE);
  scrolled_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled_), GTK_SHADOW_IN);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled_), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scrolled_), view_);
  // The arguments wrap at what the other columns leave of the width in sight (the page of
  // the sideways scrolling, whatever the rows hold), once the view has placed its columns.
  g_signal_connect_after(view_, "size-allocate",
                         G_CALLBACK(+[](GtkWidget* widget, GdkRectangle*, gpointer self) {
                           GtkAdjustment* sideways =
                               gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(widget));
                           static_cast<EventLog*>(self)->FitArguments(
                               static_cast<int>(gtk_adjustment_get_page_size(sideways)));
                         }),
                         this);
}

void EventLog::FitArguments(int logWidth) {
  int others = 0;
  GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(view_));
  for (GList* column = columns; column != nullptr; column = column->next) {
    auto* viewColumn = GTK_TREE_VIEW_COLUMN(column->data);
    if (viewColumn != arguments_) others += gtk_tree_view_column_get_width(viewColumn);
  }
  g_list_free(columns);
  // A column is its cell's text, the cell's padding and the view's separator between cells.
  int xpad = 0;
  gtk_cell_renderer_get_padding(argumentsText_, &xpad, nullptr);
  int separator = 0;
  gtk_widget_style_get(view_, "horizontal-separator", &separator, nullptr);
  // The last column takes what is left when drawn, so the text is measured at that width.
  const int width = std::max(kNarrowestArguments, logWidth - others - 2 * xpad - separator);
  int current = 0;
  g_object_get(argumentsText_, "wrap-width", &current, nullptr);
  // Queuing a resize leads to a new allocation and another call here, so an unchanged width has to
  // stop before it.
  if (width == current) return;
  g_object_set(argumentsText_, "wrap-width", width, nullptr);
  gtk_tree_view_column_queue_resize(arguments_);
}

EventLog::~EventLog() {
  // Only the store is released: the view holds its own reference to it, and the scrolled window
  // belongs to the container it is added to.
  g_object_unref(store_);
}

void EventLog::Add(LogKind kind, const std::string& name, const std::string& arguments) {
  rows_.push_back({kind, name, arguments});
  char time[32];
  // Seconds since the log was built, with three decimals in nine places: 1.5 s shows as "
  // 1.500".
  std::snprintf(time, sizeof(time), "%9.3f",
                static_cast<double>(g_get_monotonic_time() - started_) / G_USEC_PER_SEC);
  GtkTreeIter row;
  gtk_list_store_append(store_, &row);
  // The tooltip column is read as Pango markup, so the arguments are escaped; the store copies the
  // string, so it can be freed right after. Empty arguments give no tooltip.
  gchar* tooltip = g_markup_escape_text(arguments.c_str(), -1);
  gtk_list_store_set(store_, &row, kNumber, static_cast<int>(rows_.size()), kTime, time, kKind,
                     KindText(kind), kName, name.c_str(), kArguments, arguments.c_str(), kColour,
                     KindColour(kind), kTooltip, arguments.empty() ? nullptr : tooltip, -1);
  g_free(tooltip);
  // Keep the newest row in sight.
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(store_), &row);
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view_), path, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(path);
}

void EventLog::Clear() {
  // Row numbers restart at 1, but times keep counting from construction, since started_ is not
  // reset.
  rows_.clear();
  gtk_list_store_clear(store_);
}

}  // namespace quvdemo
