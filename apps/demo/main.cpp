// quvchecksum-demo [FILE]: a window that hosts the QUVChecksum control. See demo_window.h.

#include <gtk/gtk.h>

#include "demo_window.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  quvdemo::DemoWindow demo(argc > 1 ? argv[1] : "");
  g_signal_connect(demo.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(demo.window());
  gtk_main();
  return 0;
}
