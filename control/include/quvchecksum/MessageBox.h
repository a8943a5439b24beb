#pragma once
// The control's modal message box: a text and a single OK button, no title of its own.
// The box returns when it has been closed. A host replaces it with a handler of its own,
// for instance one that writes to its log or shows the text in its own toolkit; without
// one, the text goes to standard error as "quvchecksum: TEXT".

#include <functional>
#include <string>

#include "quvchecksum/Export.h"

namespace quv {

using MessageBoxHandler = std::function<void(const std::string& text)>;

// Installs `handler` for every message box of the process and returns the one it replaces.
// An empty handler restores the default.
QUVCHECKSUM_API MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Shows `text` and returns when the box has been closed.
QUVCHECKSUM_API void ShowMessageBox(const std::string& text);

}  // namespace quv
