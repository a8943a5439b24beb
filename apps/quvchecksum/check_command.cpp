// quvchecksum --check [SUMFILE]...: reads sum files and checks the files they list, with
// coreutils' messages, warnings and counting.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "commands.h"
#include "output_format.h"
#include "sum_file.h"

namespace quvcli {
namespace {

struct Tally {
  int properlyFormatted = 0;
  int malformed = 0;
  int unreadable = 0;
  int mismatched = 0;
  int matched = 0;
};

// The whole of a sum file; nothing, after the message, when it cannot be read.
std::optional<std::string> ReadSumFile(const std::string& name, const std::string& shownName) {
  const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "quvchecksum: %s: %s\n", shownName.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  std::string content;
  char block[65536];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof(block))) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "quvchecksum: %s: read error: %s\n", shownName.c_str(),
                   std::strerror(errno));
      if (fd != STDIN_FILENO) ::close(fd);
      return std::nullopt;
    }
    content.append(block, static_cast<std::size_t>(got));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return content;
}

bool IsMissing(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

void Warn(int count, const char* one, const char* many) {
  if (count > 0)
    std::fprintf(stderr, "quvchecksum: WARNING: %d %s\n", count, count == 1 ? one : many);
}

void WriteResult(std::FILE* out, const std::string& name, const char* result) {
  const std::string line = CheckResultLine(name, result);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace

int CheckChecksums(ChecksumHost& host, const Options& options, std::FILE* out) {
  std::vector<std::string> sumFiles = options.names;
  if (sumFiles.empty()) sumFiles.emplace_back("-");
  int status = kExitSuccess;
  auto worsen = [&status](int to) { status = std::max(status, to); };

  for (const std::string& sumFile : sumFiles) {
    const std::string shownSumFile =
        QuoteForMessage(sumFile == "-" ? std::string("standard input") : sumFile);
    const std::optional<std::string> content = ReadSumFile(sumFile, shownSumFile);
    if (!content) {
      worsen(kExitFailure);
      continue;
    }

    SumFileParser parser(options.algorithmGiven ? options.algorithm : nullptr);
    Tally tally;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < content->size();) {
      std::size_t end = content->find('\n', start);
      if (end == std::string::npos) end = content->size();
      const std::string_view line(content->data() + start, end - start);
      start = end + 1;
      ++lineNumber;

      SumEntry entry;
      const SumLineKind kind = parser.Parse(line, entry);
      if (kind == SumLineKind::kIgnored) continue;
      if (kind == SumLineKind::kMalformed) {
        ++tally.malformed;
        if (options.warn) {
          std::fprintf(stderr, "quvchecksum: %s: %zu: improperly formatted %s checksum line\n",
                       shownSumFile.c_str(), lineNumber,
                       std::string(options.algorithm->tag).c_str());
        }
        continue;
      }
      ++tally.properlyFormatted;
      if (options.ignoreMissing && IsMissing(entry.fileName)) continue;

      const std::string label = PrintableName(entry.fileName);
      const auto digest = host.FileChecksum(*entry.algorithm, entry.fileName, label);
      if (const int signal = host.StopSignal()) return ExitStatusForSignal(signal);
      if (!digest) {
        ++tally.unreadable;
        if (!options.status) WriteResult(out, entry.fileName, "FAILED open or read");
      } else if (*digest != entry.digest) {
        ++tally.mismatched;
        if (!options.status) WriteResult(out, entry.fileName, "FAILED");
      } else {
        ++tally.matched;
        if (!options.status && !options.quiet) WriteResult(out, entry.fileName, "OK");
      }
    }

    if (tally.properlyFormatted == 0) {
      std::fprintf(stderr, "quvchecksum: %s: no properly formatted checksum lines found\n",
                   shownSumFile.c_str());
      worsen(kExitTrouble);
      continue;
    }
    if (!options.status) {
      Warn(tally.malformed, "line is improperly formatted", "lines are improperly formatted");
      Warn(tally.unreadable, "listed file could not be read", "listed files could not be read");
      Warn(tally.mismatched, "computed checksum did NOT match", "computed checksums did NOT match");
      if (options.ignoreMissing && tally.matched == 0) {
        std::fprintf(stderr, "quvchecksum: %s: no file was verified\n", shownSumFile.c_str());
      }
    }
    if (tally.mismatched > 0 || tally.unreadable > 0 ||
        (options.ignoreMissing && tally.matched == 0)) {
      worsen(kExitFailure);
    }
    if (options.strict && tally.malformed > 0) worsen(kExitTrouble);
  }
  return status;
}

}  // namespace quvcli
