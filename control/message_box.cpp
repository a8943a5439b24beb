#include "quvchecksum/MessageBox.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "about_module.h"

namespace quv {
namespace {

std::mutex handlerLock;
MessageBoxHandler installedHandler;

void WriteToStandardError(const std::string& text) {
  std::fprintf(stderr, "quvchecksum: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(handlerLock);
  return std::exchange(installedHandler, std::move(handler));
}

void ShowMessageBox(const std::string& text) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(handlerLock);
    handler = installedHandler;
  }
  // Called outside the lock: a handler may itself show a box or install another handler.
  if (handler) {
    handler(text);
  } else if (!about::ShowMessageBoxWindow(text)) {  // no display, or no About module
    WriteToStandardError(text);
  }
}

}  // namespace quv
