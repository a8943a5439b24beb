// quvchecksum: print or check checksums of files, in the habits of sha256sum, with the
// QUVChecksum control doing the work. See quvchecksum.1 or `quvchecksum --help`.

#include <fcntl.h>
#include <malloc.h>
#include <quvchecksum/EngineCopy.h>
#include <quvchecksum/MessageBox.h>
#include <quvchecksum/QUVChecksum.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "checksum_host.h"
#include "commands.h"
#include "standard_descriptors.h"
#include "options.h"
#include "stop_signals.h"
#include "whole_lines.h"

namespace {

// The command lives for one run, whose batches of files each allocate about what the one
// before freed. By default the C library gives such blocks back to the system (anything of
// 128 KiB or more is a mapping of its own, and a heap whose free top grows past twice that is
// cut), and faults them in again for the next batch: on 20,000 small files, `-c` took a
// fifth longer so. Freed memory is kept for the next batch instead, up to 256 MiB.
void KeepFreedMemory() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the C library takes
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The engine writes a line of its own on standard output when a file cannot be opened or
// read. This command reports that itself, naming the file, and its standard output is a
// list of checksums that other tools read: the command writes through a copy of the
// descriptor, and the engine's descriptor 1 goes to /dev/null (to standard error with
// QUVSUM_DEBUG=1, beside the engine's other debug texts). The copy is written in whole lines
// ending in `lineEnd` (whole_lines.h). `closed` tells that standard output was closed.
std::FILE* TakeStandardOutput(char lineEnd, bool& closed) {
  closed = false;
  std::fflush(stdout);
  const int own = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return stdout;  // no standard output to protect
  // Standard output closed (GuardStandardDescriptors left a placeholder open for reading
  // only): a stream that cannot be written, whose every line fails with EBADF.
  closed = (::fcntl(own, F_GETFL) & O_ACCMODE) == O_RDONLY;
  const char* debug = std::getenv("QUVSUM_DEBUG");
  if (debug != nullptr && std::strcmp(debug, "1") == 0) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  } else {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  std::FILE* out = closed ? ::fdopen(own, "r")
                          : quvcli::OpenWholeLines(own, lineEnd, quvcli::WholeLineLimit(own));
  if (out != nullptr) return out;
  ::close(own);
  return stdout;
}

// Writes what `out` holds and closes it; false, after the message, when something written to
// it could not be written.
bool FinishStandardOutput(std::FILE* out, bool closed) {
  if (quvcli::CloseWholeLines(out)) return true;
  // A stream that cannot be written at all stands for a closed standard output.
  const int error = errno;
  std::fprintf(stderr, "quvchecksum: write error: %s\n", std::strerror(closed ? EBADF : error));
  return false;
}

// --help and --version, written as the lines of a run are.
int PrintText(const std::string& text) {
  bool closed = false;
  std::FILE* out = TakeStandardOutput('\n', closed);
  std::fputs(text.c_str(), out);
  return FinishStandardOutput(out, closed) ? quvcli::kExitSuccess : quvcli::kExitFailure;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "quvchecksum: %s\nTry 'quvchecksum --help' for more information.\n",
               message.c_str());
  return quvcli::kExitFailure;  // as coreutils' commands end on bad usage
}

// Runs the command; failures of the control as a whole and of memory are thrown to main.
int Run(int argc, char** argv) {
  const quvcli::ParsedArguments parsed = quvcli::ParseArguments(argc, argv);
  if (parsed.error) return Usage(parsed.error->message);
  const quvcli::Options& options = *parsed.options;

  // Messages of the control go to standard error: a command never opens a window for them.
  quv::SetMessageBoxHandler([](const std::string& text) {
    std::fprintf(stderr, "quvchecksum: %s\n", text.c_str());
    std::fflush(stderr);
  });

  switch (options.mode) {
    case quvcli::Mode::kHelp:
      return PrintText(quvcli::HelpText());
    case quvcli::Mode::kVersion:
      return PrintText(quvcli::VersionText(quv::QUVChecksum().ControlName()));
    case quvcli::Mode::kAbout: {
      // Without a display About shows nothing; without the About package it says which
      // package to install, with or without a display.
      bool told = false;
      quv::SetMessageBoxHandler([&told](const std::string& text) {
        told = true;
        std::fprintf(stderr, "quvchecksum: %s\n", text.c_str());
        std::fflush(stderr);
      });
      quv::QUVChecksum().About();
      if (told) return quvcli::kExitFailure;
      if (!HasDisplay()) {
        std::fprintf(stderr, "quvchecksum: --about needs a display (DISPLAY or WAYLAND_DISPLAY)\n");
        return quvcli::kExitFailure;
      }
      return quvcli::kExitSuccess;
    }
    default:
      break;
  }

  quvcli::InstallStopSignals();
  bool closed = false;
  std::FILE* out = TakeStandardOutput(options.zero ? '\0' : '\n', closed);
  const bool progressBar = options.progress && ::isatty(STDERR_FILENO) != 0;
  int status = quvcli::kExitFailure;
  try {
    quvcli::ChecksumHost host;
    status = options.mode == quvcli::Mode::kCheck
                 ? quvcli::CheckChecksums(host, options, progressBar, out)
                 : quvcli::ComputeChecksums(host, options, progressBar, out);
  } catch (const quvcli::EngineUnavailable& failure) {
    // Said once, for the engine: no file is to blame, and every other would fail the same.
    const std::string folder = failure.folder.empty() ? quv::EngineCopyFolder() : failure.folder;
    std::fprintf(stderr, "quvchecksum: the checksum engine could not be loaded%s%s: %s\n",
                 folder.empty() ? "" : " from ", folder.c_str(), failure.reason.c_str());
  } catch (const quv::ComponentError& error) {
    // Why no private folder could be had, when the deployment knows more than the text says.
    std::string reason = quv::EngineFailureReason();
    reason = reason.empty() || reason == error.description() ? "" : " (" + reason + ")";
    std::fprintf(stderr, "quvchecksum: the checksum engine could not be set up: %s%s (error %d)\n",
                 error.description().c_str(), reason.c_str(), static_cast<int>(error.number()));
  }
  if (!FinishStandardOutput(out, closed)) status = quvcli::kExitFailure;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedMemory();
  quvcli::GuardStandardDescriptors();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("quvchecksum: memory exhausted\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quvchecksum: %s\n", error.what());
  }
  return quvcli::kExitFailure;
}
