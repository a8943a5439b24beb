// quvsum-probe [FILE]...
//
// Loads the engine (quvsum.so beside this program's build, or the one named by the
// environment variable QUVSUM_ENGINE) with dlopen, resolves interface1 and prints the seven
// checksums of each FILE through the seven file commands. With no FILE it writes a sample
// file of its own, prints its seven checksums, and those of the text "abc" through the
// seven string commands.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Interface1 = std::int32_t (*)(const char*, void*, void*, std::int32_t);

struct Row {
  const char* name;
  const char* fileCommand;
  const char* stringCommand;
};

constexpr Row kRows[] = {
    {"Adler-32", "adler32file", "adler32string"},
    {"CRC-32", "crc32file", "crc32string"},
    {"MD5", "md5file", "md5string"},
    {"MD5_32", "md532file", "md532string"},
    {"SHA-1", "sha1file", "sha1string"},
    {"SHA-256", "sha256file", "sha256string"},
    {"QUV32", "quv32file", "quv32string"},
};

// The engine's result area: blanks, as the control hands it over; the text ends at a NUL.
std::string Call(Interface1 entry, const char* command, const void* input, std::int32_t number) {
  char buffer[300];
  std::memset(buffer, ' ', sizeof(buffer));
  buffer[sizeof(buffer) - 1] = '\0';
  const char* untouched = "\x01";
  buffer[0] = *untouched;
  entry(command, const_cast<void*>(input), buffer, number);
  if (buffer[0] == *untouched) return {};
  return std::string(buffer, ::strnlen(buffer, sizeof(buffer)));
}

bool PrintFile(Interface1 entry, const char* path) {
  std::printf("%s\n", path);
  bool ok = true;
  for (const Row& row : kRows) {
    const std::string sum = Call(entry, row.fileCommand, path, 0);
    if (sum.empty()) ok = false;
    std::printf("  %-8s %s\n", row.name,
                sum.empty() ? "(the file could not be read)" : sum.c_str());
  }
  return ok;
}

// 1 MiB + 1 byte of a fixed pattern (more than one read block, not a whole number of them)
// in a new file of this process's own: mkstemp makes a name nobody else has chosen, and
// opens it with O_EXCL, so that no link planted in the shared folder is followed. Empty
// after a message when the file cannot be made.
std::string WriteSample() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] != '/') folder = "/tmp";
  std::string path = std::string(folder) + "/quvsum-probe-sample-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "quvsum-probe: cannot make a sample file in %s: %s\n", folder,
                 std::strerror(errno));
    return {};
  }
  std::string pattern((1u << 20) + 1, '\0');
  for (std::uint32_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  std::size_t done = 0;
  while (done < pattern.size()) {
    const ssize_t written = ::write(fd, pattern.data() + done, pattern.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      std::fprintf(stderr, "quvsum-probe: cannot write %s: %s\n", path.c_str(),
                   std::strerror(written < 0 ? errno : ENOSPC));
      ::close(fd);
      ::unlink(path.c_str());
      return {};
    }
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const char* enginePath = std::getenv("QUVSUM_ENGINE");
  if (enginePath == nullptr || *enginePath == '\0') enginePath = QUVSUM_DEFAULT_PATH;
  void* engine = ::dlopen(enginePath, RTLD_NOW | RTLD_LOCAL);
  if (engine == nullptr) {
    std::fprintf(stderr, "quvsum-probe: cannot load the engine: %s\n", ::dlerror());
    return 2;
  }
  auto entry = reinterpret_cast<Interface1>(::dlsym(engine, "interface1"));
  if (entry == nullptr) {
    std::fprintf(stderr, "quvsum-probe: %s has no interface1\n", enginePath);
    ::dlclose(engine);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("engine: %s\n", enginePath);

  bool ok = true;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) ok = PrintFile(entry, argv[i]) && ok;
  } else {
    const std::string sample = WriteSample();
    ok = !sample.empty() && PrintFile(entry, sample.c_str());
    if (!sample.empty()) ::unlink(sample.c_str());
    std::printf("the text \"abc\"\n");
    for (const Row& row : kRows) {
      std::printf("  %-8s %s\n", row.name, Call(entry, row.stringCommand, "abc", 3).c_str());
    }
  }
  ::dlclose(engine);
  return ok ? 0 : 1;
}
