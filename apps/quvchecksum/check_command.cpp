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
#include <set>
#include <string>
#include <string_view>

#include "commands.h"
#include "line_reader.h"
#include "output_format.h"
#include "sum_file.h"
#include "checksum_run.h"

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
      SumLine parsed;
      if (parser.Parse(line, parsed) == SumLineKind::kEntry) ++counts_[i];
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
  std::fputc('\n', out);  // ChecksumRun flushes it
}

// The lines of one file that follow one another in a sum file, each of another algorithm
// (the lines of --all or of `rhash -a --bsd`, a hashdeep row): checked as one file, read
// once for all of them. Their results name the algorithm, "a.txt (MD5): FAILED"; a file
// with a single line gets coreutils' "a.txt: FAILED".
struct Group {
  std::string name;
  std::vector<const Algorithm*> algorithms;
  std::vector<std::string> expected;  // in the order of `algorithms`
  std::optional<std::uint64_t> size;  // a hashdeep row's

  bool Takes(const SumLine& line) const {
    if (algorithms.empty()) return false;
    if (size || line.size || line.entries.front().fileName != name) return false;
    return std::ranges::none_of(line.entries, [this](const SumEntry& entry) {
      return std::ranges::find(algorithms, entry.algorithm) != algorithms.end();
    });
  }
  void Add(SumLine& line) {
    if (algorithms.empty()) {
      name = line.entries.front().fileName;
      size = line.size;
    }
    for (SumEntry& entry : line.entries) {
      algorithms.push_back(entry.algorithm);
      expected.push_back(std::move(entry.digest));
    }
  }
};

// The size of a regular file `name`, when it differs from `listed`.
std::optional<std::uint64_t> OtherSize(const std::string& name, std::uint64_t listed) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == listed) return std::nullopt;
  return size;
}

}  // namespace

int CheckChecksums(ChecksumHost& host, const Options& options, bool progressBar,
                   std::FILE* out) {
  std::vector<std::string> sumFiles = options.names;
  if (sumFiles.empty()) sumFiles.emplace_back("-");
  int status = kExitSuccess;
  auto worsen = [&status](int to) { status = std::max(status, to); };
  ChecksumRun run(host, options.jobs, progressBar, out);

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
    Group group;
    std::set<std::string> unsupported;  // the algorithms said to be so
    std::size_t lineNumber = 0;
    std::string line;
    SumLine parsed;

    // Messages about lines read while a group waits for more lines of its file: they come
    // after its results, as they would after the results of the lines before them.
    std::vector<std::string> held;
    auto addHeld = [&]() -> int {
      for (std::string& text : held) {
        FileItem message;
        message.failureMessage = std::move(text);
        if (const int signal = run.Add(std::move(message))) return signal;
      }
      held.clear();
      return 0;
    };

    // Hands the waiting group to the run, to be checked in its place.
    auto addGroup = [&]() -> int {
      if (group.algorithms.empty()) return 0;
      FileItem item;
      item.name = group.name;
      item.algorithms = group.algorithms;
      item.ignoreMissing = options.ignoreMissing;
      // A hashdeep row's file whose size differs fails without being read.
      bool sizeDiffers = false;
      if (group.size && !options.status) {
        if (const auto other = OtherSize(group.name, *group.size)) {
          sizeDiffers = true;
          item.failureMessage = "quvchecksum: " + QuoteForMessage(group.name) + ": " +
                                std::to_string(*other) + " bytes, where the sum file lists " +
                                std::to_string(*group.size) + "\n";
        }
      }
      item.emit = [&tally, &options, out, sizeDiffers, checked = std::move(group)](
                      const Algorithm& algorithm, const std::optional<std::string>& digest,
                      FileFailure failure) {
        const bool labelled = checked.algorithms.size() > 1;
        const auto shown = [&](std::size_t i) {
          return labelled ? checked.name + " (" + std::string(checked.algorithms[i]->tag) + ")"
                          : checked.name;
        };
        std::size_t i = static_cast<std::size_t>(
            std::ranges::find(checked.algorithms, &algorithm) - checked.algorithms.begin());
        if (i == checked.algorithms.size()) return;  // not one of the file's lines
        if (!digest) {
          // Called once for the first algorithm without a digest: the file's other lines
          // fail with it.
          for (; i < checked.algorithms.size(); ++i) {
            if (sizeDiffers) {
              ++tally.mismatched;
              if (!options.status) WriteResult(out, shown(i), "FAILED");
            } else {
              ++tally.unreadable;
              if (!options.status) {
                WriteResult(out, shown(i),
                            failure == FileFailure::kChanged ? "FAILED changed while read"
                                                             : "FAILED open or read");
              }
            }
          }
        } else if (*digest != checked.expected[i]) {
          ++tally.mismatched;
          if (!options.status) WriteResult(out, shown(i), "FAILED");
        } else {
          ++tally.matched;
          if (!options.status && !options.quiet) WriteResult(out, shown(i), "OK");
        }
      };
      group = Group{};
      if (const int signal = run.Add(std::move(item))) return signal;
      return addHeld();
    };
    // A message in its place among the results of the lines before and after it.
    auto addMessage = [&](std::string text) -> int {
      held.push_back(std::move(text));
      return group.algorithms.empty() ? addHeld() : 0;
    };

    LineReader::Result read;
    while ((read = reader.Next(line)) == LineReader::Result::kLine ||
           read == LineReader::Result::kTooLong) {
      ++lineNumber;
      const SumLineKind kind = read == LineReader::Result::kLine ? parser.Parse(line, parsed)
                                                                 : SumLineKind::kMalformed;
      if (kind == SumLineKind::kIgnored) continue;
      if (kind == SumLineKind::kUnsupported && !options.status &&
          unsupported.insert(parsed.unsupported).second) {
        if (const int signal = addMessage("quvchecksum: " + shownSumFile + ": " +
                                          parsed.unsupported + " lines are not supported\n")) {
          return ExitStatusForSignal(signal);
        }
      }
      if (kind != SumLineKind::kEntry) {
        ++tally.malformed;
        if (kind == SumLineKind::kMalformed && tally.properlyFormatted == 0 &&
            read == LineReader::Result::kLine) {
          hint.Malformed(line);
        }
        if (options.warn) {
          if (const int signal = addMessage(
                  "quvchecksum: " + shownSumFile + ": " + std::to_string(lineNumber) +
                  ": improperly formatted " + std::string(options.algorithm->tag) +
                  " checksum line\n")) {
            return ExitStatusForSignal(signal);
          }
        }
        continue;
      }
      tally.properlyFormatted += static_cast<int>(parsed.entries.size());
      if (!group.Takes(parsed)) {
        if (const int signal = addGroup()) return ExitStatusForSignal(signal);
      }
      group.Add(parsed);
    }
    if (const int signal = addGroup()) return ExitStatusForSignal(signal);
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
      worsen(kExitFailure);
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
    if (options.strict && tally.malformed > 0) worsen(kExitFailure);
  }
  return status;
}

}  // namespace quvcli
