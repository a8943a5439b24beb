// quvchecksum --check [SUMFILE]...: reads sum files and checks the files they list, with
// coreutils' messages, warnings and counting.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "line_reader.h"
#include "output_format.h"
#include "sum_file.h"
#include "worker_run.h"

namespace quvcli {
namespace {

struct Tally {
  int properlyFormatted = 0;
  int malformed = 0;
  int unreadable = 0;
  int mismatched = 0;
  int matched = 0;
};

// The descriptor of a sum file ("-" is standard input); -1 after the message.
int OpenSumFile(const std::string& name, const std::string& shownName) {
  if (name == "-") return STDIN_FILENO;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "quvchecksum: %s: %s\n", shownName.c_str(), std::strerror(errno));
  }
  return fd;
}

// When no line of a sum file fits the algorithm it was read with, the algorithm whose
// digests its untagged lines have the length of, if any: "lines look like MD5 digests".
class LengthHint {
 public:
  explicit LengthHint(const Algorithm& chosen) : chosen_(chosen) {}

  void Malformed(std::string_view line) {
    for (std::size_t i = 0; i < std::size(kLengths); ++i) {
      if (kLengths[i].digits == chosen_.hexDigits) continue;
      SumFileParser parser(FindAlgorithm(kLengths[i].algorithm));
      SumEntry entry;
      if (parser.Parse(line, entry) == SumLineKind::kEntry) ++counts_[i];
    }
  }

  void Print(const std::string& shownSumFile) const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < std::size(kLengths); ++i) {
      if (counts_[i] > counts_[best]) best = i;
    }
    if (counts_[best] == 0) return;
    std::fprintf(stderr, "quvchecksum: %s: lines look like %s: try %s\n", shownSumFile.c_str(),
                 kLengths[best].what, kLengths[best].advice);
  }

 private:
  struct Length {
    std::size_t digits;
    const char* algorithm;  // one with digests of that length
    const char* what;
    const char* advice;
  };
  static constexpr Length kLengths[] = {
      {64, "sha-256", "SHA256 digests", "-a sha-256"},
      {40, "sha-1", "SHA1 digests", "-a sha-1"},
      {32, "md5", "MD5 digests", "-a md5"},
      {8, "crc32", "8-digit checksums", "-a crc32, adler32, quv32 or md5_32"},
  };
  const Algorithm& chosen_;
  int counts_[std::size(kLengths)] = {};
};

void Warn(int count, const char* one, const char* many) {
  if (count > 0)
    std::fprintf(stderr, "quvchecksum: WARNING: %d %s\n", count, count == 1 ? one : many);
}

void WriteResult(std::FILE* out, const std::string& name, const char* result) {
  const std::string line = CheckResultLine(name, result);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);  // WorkerRun flushes it when lines are complete
}

}  // namespace

int CheckChecksums(ChecksumHost& host, const Options& options, std::FILE* out) {
  std::vector<std::string> sumFiles = options.names;
  if (sumFiles.empty()) sumFiles.emplace_back("-");
  int status = kExitSuccess;
  auto worsen = [&status](int to) { status = std::max(status, to); };
  WorkerRun run(host, options.jobs, host.HasProgressBar(), out);

  for (const std::string& sumFile : sumFiles) {
    const std::string shownSumFile =
        QuoteForMessage(sumFile == "-" ? std::string("standard input") : sumFile);
    const int fd = OpenSumFile(sumFile, shownSumFile);
    if (fd < 0) {
      worsen(kExitFailure);
      continue;
    }
    struct Closer {
      int fd;
      ~Closer() {
        if (fd != STDIN_FILENO) ::close(fd);
      }
    } closer{fd};

    SumFileParser parser(options.algorithmGiven ? options.algorithm : nullptr);
    LengthHint hint(*options.algorithm);
    LineReader reader(fd);
    Tally tally;
    std::size_t lineNumber = 0;
    std::string line;
    LineReader::Result read;
    while ((read = reader.Next(line)) == LineReader::Result::kLine ||
           read == LineReader::Result::kTooLong) {
      ++lineNumber;
      SumEntry entry;
      const SumLineKind kind =
          read == LineReader::Result::kLine ? parser.Parse(line, entry) : SumLineKind::kMalformed;
      if (kind == SumLineKind::kIgnored) continue;
      if (kind == SumLineKind::kMalformed) {
        ++tally.malformed;
        if (tally.properlyFormatted == 0 && read == LineReader::Result::kLine) hint.Malformed(line);
        if (options.warn) {
          // In its place among the results of the lines before and after it.
          FileItem warning;
          warning.failureMessage = "quvchecksum: " + shownSumFile + ": " +
                                   std::to_string(lineNumber) + ": improperly formatted " +
                                   std::string(options.algorithm->tag) + " checksum line\n";
          if (const int signal = run.Add(std::move(warning))) return ExitStatusForSignal(signal);
        }
        continue;
      }
      ++tally.properlyFormatted;
      FileItem item;
      item.name = entry.fileName;
      item.algorithms = {entry.algorithm};
      item.ignoreMissing = options.ignoreMissing;
      item.emit = [&tally, &options, out, expected = std::move(entry.digest), name = entry.fileName](
                      const Algorithm&, const std::optional<std::string>& digest,
                      FileFailure failure) {
        if (!digest) {
          ++tally.unreadable;
          if (!options.status) {
            WriteResult(out, name,
                        failure == FileFailure::kChanged ? "FAILED changed while read"
                                                         : "FAILED open or read");
          }
        } else if (*digest != expected) {
          ++tally.mismatched;
          if (!options.status) WriteResult(out, name, "FAILED");
        } else {
          ++tally.matched;
          if (!options.status && !options.quiet) WriteResult(out, name, "OK");
        }
      };
      if (const int signal = run.Add(std::move(item))) return ExitStatusForSignal(signal);
    }
    // The results of this sum file before its closing words.
    if (const int signal = run.Finish()) return ExitStatusForSignal(signal);
    if (read == LineReader::Result::kError) {
      std::fprintf(stderr, "quvchecksum: %s: read error: %s\n", shownSumFile.c_str(),
                   std::strerror(errno));
      worsen(kExitFailure);
      continue;
    }

    if (tally.properlyFormatted == 0) {
      std::fprintf(stderr, "quvchecksum: %s: no properly formatted checksum lines found\n",
                   shownSumFile.c_str());
      hint.Print(shownSumFile);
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
