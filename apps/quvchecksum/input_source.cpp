#include "input_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "output_format.h"
#include "progress_bar.h"
#include "stop_signals.h"
#include "write_all.h"

namespace quvcli {
namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;
constexpr std::uint64_t kCopyLineMinimum = 16u << 20;  // as for the bar of a file's job
constexpr int kRedrawMilliseconds = 250;

bool gStandardInputClosed = false;

std::string ProcFdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

void Complain(const std::string& name, const std::string& text) {
  std::fprintf(stderr, "quvchecksum: %s: %s\n", QuoteForMessage(name).c_str(), text.c_str());
  std::fflush(stderr);
}

// A file that only this process can reach: unnamed in the temporary folder, so that a large
// input lands on a disk (and fails with ENOSPC there) rather than in memory; a memfd when
// the folder takes no file. -1 with errno set when neither can be had.
int MakeCopyFile() {
  const char* folder = ::secure_getenv("TMPDIR");
  if (folder == nullptr || folder[0] != '/') folder = "/tmp";
  int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno == EOPNOTSUPP || errno == EISDIR) {  // a file system without O_TMPFILE
    std::string name = std::string(folder) + "/quvchecksum-input-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::unlink(name.c_str());
      return fd;
    }
  }
  return ::memfd_create("quvchecksum-input", MFD_CLOEXEC);
}

// Reads `source` from where it stands to its end into a new private copy. A stop signal
// ends the copy between two blocks, or while it waits for input.
std::optional<PreparedInput> CopyOnce(int source, const std::string& name, bool progress,
                                      const std::string& label) {
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } copy{MakeCopyFile()};
  if (copy.fd < 0) {
    Complain(name, std::string("cannot keep a copy of the input: ") + std::strerror(errno));
    return std::nullopt;
  }
  std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlock]);
  if (!block) {
    Complain(name, std::strerror(ENOMEM));
    return std::nullopt;
  }
  std::unique_ptr<CopyProgress> line;
  std::uint64_t bytes = 0;
  StopScope stoppable;
  for (;;) {
    if (PendingStopSignal() != 0) return std::nullopt;
    pollfd waits[2] = {{source, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    const int ready = ::poll(waits, waits[1].fd >= 0 ? 2 : 1, kRedrawMilliseconds);
    if (ready < 0 && errno != EINTR) {
      Complain(name, std::strerror(errno));
      return std::nullopt;
    }
    if (line) line->Update(bytes);
    if (ready <= 0 || waits[0].revents == 0) continue;

    const ssize_t got = ::read(source, block.get(), kCopyBlock);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      Complain(name, std::strerror(errno));
      return std::nullopt;
    }
    if (got == 0) break;
    if (!WriteAll(copy.fd, block.get(), static_cast<std::size_t>(got))) {
      Complain(name, std::string("cannot keep a copy of the input: ") + std::strerror(errno));
      return std::nullopt;
    }
    bytes += static_cast<std::uint64_t>(got);
    if (progress && !line && bytes >= kCopyLineMinimum) {
      line = std::make_unique<CopyProgress>(stderr, label);
    }
  }
  std::string path = ProcFdPath(copy.fd);
  return PreparedInput(std::move(path), bytes, std::exchange(copy.fd, -1));
}

}  // namespace

bool HoldsMoreThanItsSize(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size != 0) return false;
  char byte;
  ssize_t got;
  do {
    got = ::pread(fd, &byte, 1, 0);
  } while (got < 0 && errno == EINTR);
  return got > 0;
}

namespace {

std::optional<PreparedInput> PrepareStandardInput(bool progress, const std::string& label) {
  struct stat info;
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (gStandardInputClosed || flags < 0 || (flags & O_ACCMODE) == O_WRONLY ||
      ::fstat(STDIN_FILENO, &info) != 0) {
    Complain("-", std::strerror(EBADF));
    return std::nullopt;
  }
  if (S_ISREG(info.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 &&
      !HoldsMoreThanItsSize(STDIN_FILENO, info)) {
    // The file itself, unless this user may not open it again (a descriptor handed over
    // by someone else): then the copy, as for any other input.
    const std::string path = ProcFdPath(STDIN_FILENO);
    const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (again >= 0) {
      ::close(again);
      ::lseek(STDIN_FILENO, 0, SEEK_END);
      return PreparedInput::Watched(STDIN_FILENO, info, false);
    }
  }
  return CopyOnce(STDIN_FILENO, "-", progress, label);
}

}  // namespace

int OpenAsStream(const std::string& name, bool& owned) {
  owned = false;
  struct stat info;
  if (name == "-") {
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (gStandardInputClosed || flags < 0 || (flags & O_ACCMODE) == O_WRONLY ||
        ::fstat(STDIN_FILENO, &info) != 0) {
      return kNotAStream;
    }
    // A regular file at its start is the file itself, watched while it is read.
    if (S_ISREG(info.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 &&
        !HoldsMoreThanItsSize(STDIN_FILENO, info)) {
      return kNotAStream;
    }
    return STDIN_FILENO;
  }
  if (::stat(name.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return kNotAStream;
  // Waits for a writer, as sha256sum does; a stop signal ends the wait at once.
  const int fifo = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fifo < 0) {
    Complain(name, std::strerror(errno));
    return kStreamFailed;
  }
  owned = true;
  return fifo;
}

PreparedInput::PreparedInput(std::string path, std::uint64_t size, int ownedFd)
    : path_(std::move(path)), size_(size), ownedFd_(ownedFd) {}

PreparedInput PreparedInput::Watched(int fd, const struct stat& opened, bool owned) {
  PreparedInput input(ProcFdPath(fd), static_cast<std::uint64_t>(opened.st_size),
                      owned ? fd : -1);
  input.watchedFd_ = fd;
  input.opened_ = opened;
  return input;
}

PreparedInput::PreparedInput(PreparedInput&& other) noexcept
    : path_(std::move(other.path_)),
      size_(other.size_),
      ownedFd_(std::exchange(other.ownedFd_, -1)),
      watchedFd_(std::exchange(other.watchedFd_, -1)),
      opened_(other.opened_) {}

PreparedInput& PreparedInput::operator=(PreparedInput&& other) noexcept {
  if (this != &other) {
    if (ownedFd_ >= 0) ::close(ownedFd_);
    path_ = std::move(other.path_);
    size_ = other.size_;
    ownedFd_ = std::exchange(other.ownedFd_, -1);
    watchedFd_ = std::exchange(other.watchedFd_, -1);
    opened_ = other.opened_;
  }
  return *this;
}

bool PreparedInput::Changed() const {
  if (watchedFd_ < 0) return false;
  struct stat now;
  if (::fstat(watchedFd_, &now) != 0) return true;  // nothing to vouch for the read
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino ||
         now.st_size != opened_.st_size || !same(now.st_mtim, opened_.st_mtim) ||
         !same(now.st_ctim, opened_.st_ctim);
}

PreparedInput::~PreparedInput() {
  if (ownedFd_ >= 0) ::close(ownedFd_);
}

void GuardStandardDescriptors() {
  // In order, so that each opening takes the lowest free descriptor: the one to fill.
  for (const auto& [fd, mode] :
       {std::pair{STDIN_FILENO, O_RDONLY}, std::pair{STDOUT_FILENO, O_RDONLY},
        std::pair{STDERR_FILENO, O_WRONLY}}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) gStandardInputClosed = true;
    const int null = ::open("/dev/null", mode);
    if (null >= 0 && null != fd) ::close(null);
  }
}

std::optional<PreparedInput> PrepareInput(const std::string& name, bool progress,
                                          const std::string& label) {
  if (name == "-") return PrepareStandardInput(progress, label);
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return PreparedInput(name, 0);  // the control says why
  if (S_ISREG(info.st_mode)) {
    // O_NONBLOCK: no wait should a FIFO have taken the file's place since the stat. Whatever
    // cannot be opened here, or is no longer a regular file, goes to the control by name,
    // which says what is wrong with it.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat opened;
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
      if (!HoldsMoreThanItsSize(fd, opened)) return PreparedInput::Watched(fd, opened, true);
      // Its size and times say nothing of what it holds, so no check after the read could
      // tell whether two reads gave the same bytes: it is read once, as a FIFO is.
      std::optional<PreparedInput> copy = CopyOnce(fd, name, progress, label);
      ::close(fd);
      return copy;
    }
    if (fd >= 0) ::close(fd);
    return PreparedInput(name, static_cast<std::uint64_t>(info.st_size));
  }
  if (!S_ISFIFO(info.st_mode)) return PreparedInput(name, 0);

  // Waits for a writer, as sha256sum does; a stop signal ends the wait at once.
  const int fifo = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fifo < 0) {
    Complain(name, std::strerror(errno));
    return std::nullopt;
  }
  std::optional<PreparedInput> copy = CopyOnce(fifo, name, progress, label);
  ::close(fifo);
  return copy;
}

}  // namespace quvcli
