/*
 * Turns argv into Options with getopt_long. ParseArguments first reads every option into flags,
 * then takes the operands, sorts the chosen algorithms and fills in a default number of jobs.
 * --help, --version and --about are settled next, ahead of any check of combinations, and only
 * then are the options weighed against check or compute mode. Each failure returns a
 * ParsedArguments that holds a UsageError with coreutils' wording in place of options.
 */
#include "options.h"

#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace quvcli {
namespace {

// Starting at 256 keeps these values apart from every character that getopt_long returns for a
// short option.
enum LongOnly {
  kAll = 256,
  kTag,
  kNoProgress,
  kQuiet,
  kStatus,
  kStrict,
  kIgnoreMissing,
  kAbout,
  kHelp,
  kVersion,
};

// The leading ':' makes getopt report a missing argument as ':' rather than '?', which lets
// OptionError tell the two complaints apart.
constexpr char kShortOptions[] = ":a:bcj:rs:twz";
const option kLongOptions[] = {
    {"algorithm", required_argument, nullptr, 'a'},
    {"all", no_argument, nullptr, kAll},
    {"binary", no_argument, nullptr, 'b'},
    {"check", no_argument, nullptr, 'c'},
    {"ignore-missing", no_argument, nullptr, kIgnoreMissing},
    {"jobs", required_argument, nullptr, 'j'},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"quiet", no_argument, nullptr, kQuiet},
    {"recursive", no_argument, nullptr, 'r'},
    {"status", no_argument, nullptr, kStatus},
    {"strict", no_argument, nullptr, kStrict},
    {"string", required_argument, nullptr, 's'},
    {"tag", no_argument, nullptr, kTag},
    {"text", no_argument, nullptr, 't'},
    {"warn", no_argument, nullptr, 'w'},
    {"zero", no_argument, nullptr, 'z'},
    {"about", no_argument, nullptr, kAbout},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

void SetVerbosity(Options& options, bool warn, bool quiet, bool status) {
  options.warn = warn;
  options.quiet = quiet;
  options.status = status;
}

// -a's argument: one name or several joined by commas, added to `chosen`; the name that
// is not an algorithm when one is not.
std::optional<std::string> AddAlgorithms(std::string_view list,
                                         std::vector<const Algorithm*>& chosen) {
  // "md5,sha-256" is looked up as "md5" and then "sha-256", since substr with npos takes the whole
  // rest. A name chosen twice is kept once. An empty piece, such as one left by a trailing comma,
  // is looked up like any other name.
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const Algorithm* algorithm = FindAlgorithm(name);
    if (algorithm == nullptr) return std::string(name);
    if (std::ranges::find(chosen, algorithm) == chosen.end()) chosen.push_back(algorithm);
    if (comma == std::string_view::npos) return std::nullopt;
    list.remove_prefix(comma + 1);
  }
}

// More would only add processes that wait for the same disk and cores.
constexpr int kMostJobs = 1024;

ParsedArguments Failure(std::string message) {
  return {std::nullopt, UsageError{std::move(message)}};
}

// getopt's own complaint, in coreutils' words.
std::string OptionError(int result, char** argv) {
  // getopt keeps no text for its failure, so the message is rebuilt from the word it last stepped
  // past. A word that does not start with "--" is taken for a short option and named by optopt.
  const std::string written = argv[optind - 1] != nullptr ? argv[optind - 1] : "";
  if (written.rfind("--", 0) != 0) {
    const char option = static_cast<char>(optopt);
    if (result == ':') return std::string("option requires an argument -- '") + option + "'";
    return std::string("invalid option -- '") + option + "'";
  }
  // "--jobs=3" gives "jobs". Without '=', find returns npos, npos - 2 is still far past the end,
  // and substr takes the rest of the word.
  const std::string name = written.substr(2, written.find('=') - 2);
  if (result == ':') return "option '--" + name + "' requires an argument";
  int matches = 0;
  bool exact = false;
  // Counts the long options that begin with the written name. "--st" matches status, strict and
  // string, with no exact match, so it is reported as ambiguous.
  for (const option* known = kLongOptions; known->name != nullptr; ++known) {
    if (std::strncmp(known->name, name.c_str(), name.size()) == 0) ++matches;
    exact = exact || name == known->name;
  }
  if (matches > 1 && !exact) return "option '" + written + "' is ambiguous";
  // A name that does match but was written with '=', as in "--tag=x", is reported as an option
  // that takes no argument.
  if (matches >= 1 && written.find('=') != std::string::npos) {
    return "option '--" + name + "' doesn't allow an argument";
  }
  return "unrecognized option '" + written + "'";
}

}  // namespace

ParsedArguments ParseArguments(int argc, char** argv) {
  Options options;
  std::vector<const Algorithm*> chosen;
  bool check = false, help = false, version = false, about = false, text = false;
  optind = 0;  // a fresh scan, also when called a second time
  // getopt prints nothing of its own, so that every complaint comes from OptionError in a single
  // message.
  opterr = 0;
  for (;;) {
    const int result = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (result == -1) break;
    switch (result) {
      case 'a':
        if (const auto wrong = AddAlgorithms(optarg, chosen)) {
          return Failure("invalid algorithm '" + *wrong +
                         "'; valid algorithms are: " + std::string(AlgorithmNameList()));
        }
        options.algorithmGiven = true;
        break;
      case 'j': {
        const std::string_view given(optarg);
        int jobs = 0;
        // The whole argument must be a number. "4x" stops at 'x', "+2" is refused by from_chars,
        // and "0", "-1" and "2000" fall outside 1 to kMostJobs.
        const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), jobs);
        if (error != std::errc() || end != given.data() + given.size() || jobs < 1 ||
            jobs > kMostJobs) {
          return Failure("invalid number of jobs '" + std::string(given) + "' (1 to " +
                         std::to_string(kMostJobs) + ")");
        }
        options.jobs = jobs;
        break;
      }
      case 'b':
        options.binary = true;
        break;
      case 'c':
        check = true;
        break;
      case 'r':
        options.recursive = true;
        break;
      case 's':
        // -s may be repeated. Its texts are kept in the order given, and ComputeChecksums writes
        // their lines before those of any file.
        options.texts.emplace_back(optarg);
        break;
      case 't':
        text = true;
        break;
      // --warn, --quiet and --status replace one another: the last one given counts.
      case 'w':
        SetVerbosity(options, true, false, false);
        break;
      case 'z':
        options.zero = true;
        break;
      case kAll:
        options.all = true;
        break;
      case kTag:
        options.tag = true;
        break;
      case kNoProgress:
        options.progress = false;
        break;
      case kQuiet:
        SetVerbosity(options, false, true, false);
        break;
      case kStatus:
        SetVerbosity(options, false, false, true);
        break;
      case kStrict:
        options.strict = true;
        break;
      case kIgnoreMissing:
        options.ignoreMissing = true;
        break;
      case kAbout:
        about = true;
        break;
      case kHelp:
        help = true;
        break;
      case kVersion:
        version = true;
        break;
      default:
        return Failure(OptionError(result, argv));
    }
  }
  // getopt_long has moved the operands behind the options, so every word from optind on is a FILE,
  // and so is any word after "--".
  for (int i = optind; i < argc; ++i) options.names.emplace_back(argv[i]);
  if (!chosen.empty()) {
    // Lines come in the fixed order of --all, whatever the order they were asked in.
    std::ranges::sort(chosen, {}, [](const Algorithm* a) { return a - Algorithms().data(); });
    options.algorithms = std::move(chosen);
    // The first of the sorted list serves where a single algorithm is needed, as in --check, which
    // allows only one.
    options.algorithm = options.algorithms.front();
  }
  // A value of 0 here can only mean that -j was not given, since -j refuses 0.
  if (options.jobs == 0) options.jobs = DefaultJobs();

  // These three come before every check of combinations, so "--help --check --tag" still prints
  // the help rather than a usage error.
  if (help) {
    options.mode = Mode::kHelp;
    return {options, std::nullopt};
  }
  if (version) {
    options.mode = Mode::kVersion;
    return {options, std::nullopt};
  }
  if (about) {
    options.mode = Mode::kAbout;
    return {options, std::nullopt};
  }

  // Conflicts are judged only after the whole command line has been read, so the order in which
  // the options were given makes no difference.
  if (options.binary && text) return Failure("the --binary and --text options cannot be combined");
  if (options.all && options.algorithmGiven) {
    return Failure("the --all and --algorithm options cannot be combined");
  }
  // Verifying reads lines rather than writing them, so every option that only shapes written
  // lines, or adds inputs to them, is refused here.
  if (check) {
    if (options.tag) return Failure("the --tag option is meaningless when verifying checksums");
    if (options.all) return Failure("the --all option is meaningless when verifying checksums");
    if (options.algorithms.size() > 1) {
      return Failure("only one algorithm may be given when verifying checksums");
    }
    if (!options.texts.empty()) {
      return Failure("the --string option is meaningless when verifying checksums");
    }
    if (options.binary || text) {
      return Failure("the --binary and --text options are meaningless when verifying checksums");
    }
    if (options.zero) {
      return Failure("the --zero option is not supported when verifying checksums");
    }
    if (options.recursive) {
      return Failure("the --recursive option is meaningless when verifying checksums");
    }
    options.mode = Mode::kCheck;
  } else {
    // Only the first one given, in this table's order, is reported.
    const struct {
      bool given;
      const char* name;
    } checkOnly[] = {{options.ignoreMissing, "--ignore-missing"},
                     {options.quiet, "--quiet"},
                     {options.status, "--status"},
                     {options.strict, "--strict"},
                     {options.warn, "--warn"}};
    for (const auto& option : checkOnly) {
      if (option.given) {
        return Failure(std::string("the ") + option.name +
                       " option is meaningful only when verifying checksums");
      }
    }
    // These are the very conditions under which ComputeChecksums writes tagged lines, and those
    // lines have no text mark.
    if ((options.tag || options.all || options.algorithms.size() > 1) && text) {
      return Failure("--tag does not support --text mode");
    }
  }
  return {options, std::nullopt};
}

// Counts the CPUs this process may run on, not all the CPUs of the machine, so a process allowed
// on four CPUs gets 4. It falls back to 1 when the mask cannot be read, and never gives more than
// kMostJobs.
int DefaultJobs() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof(cpus), &cpus) != 0) return 1;
  return std::clamp(CPU_COUNT(&cpus), 1, kMostJobs);
}

std::string HelpText() {
  return R"(Usage: quvchecksum [OPTION]... [FILE]...
Print or check checksums of files, computed by the QUVChecksum control.
With no FILE, or when FILE is -, read standard input.

  -a, --algorithm=NAME  adler32, crc32, sha-256 (the default), sha-1, md5,
                        md5_32 or quv32, in any case; also as --tag writes
                        them (SHA256, SHA1, ...) and as sha256, sha1, md5-32;
                        several, as -a md5,sha-256 or -a repeated, give --tag
                        lines for each
      --all             print the checksums of all seven algorithms, as --tag
                        lines
  -b, --binary          mark the lines as binary ("DIGEST *NAME")
  -c, --check           read checksums from the FILEs and check them
  -j, --jobs=N          compute N files at the same time (default: one per CPU
                        this command may use); -j 1 computes one after the
                        other
  -r, --recursive       compute the regular files below each FILE that is a
                        folder, in bytewise order of their names; links to
                        folders are not followed
  -s, --string=TEXT     print the checksum of TEXT (may be given more than
                        once)
      --tag             create a BSD-style checksum line: ALGO (NAME) = DIGEST
  -t, --text            mark the lines as text (the default)
  -z, --zero            end each output line with NUL, not newline,
                        and disable file name escaping
      --no-progress     show no progress line on a terminal

The following five options are useful only when verifying checksums:
      --ignore-missing  don't fail or report status for missing files
      --quiet           don't print OK for each successfully verified file
      --status          don't output anything, status code shows success
      --strict          exit non-zero for improperly formatted checksum lines
  -w, --warn            warn about improperly formatted checksum lines

      --about           show the About screens of the control (needs a
                        display)
      --help            display this help and exit
      --version         output version information and exit

Standard input is read once, from where it stands, whatever number of
algorithms follows.

Every file is read once, with all its algorithms; with -j, threads read
several files at once, and one large file's algorithms side by side. Lines
still come in the order of the FILEs (or of the sum file), each as soon as it
and those before it are done.

When standard error is a terminal, one line shows the progress: the bar of a
large file (bytes done, speed, time left), the bytes of a long standard input,
or the files done of a long run. Ctrl-C ends the command with status 130
(SIGTERM 143, SIGHUP 129); no line is written for a file whose checksum was not
finished.

--check reads the lines that sha256sum, sha1sum and md5sum write, with or
without --tag, and those of md5deep, rhash (SFV, --bsd) and hashdeep. A line
"TAG (NAME) = DIGEST" names its algorithm, an SFV line is CRC-32, a hashdeep
row has its columns; other lines use --algorithm, or without it the one their
digest's length tells (64 digits SHA-256, 40 SHA-1, 32 MD5; 8 need -a). Lines
of algorithms this command lacks (SHA512, BLAKE2b, ...) are said to be "not
supported" once and count as improperly formatted. Where lines of several
algorithms of one file follow one another, each result names its algorithm:
"a.txt (MD5): OK".

A file that changes while it is read gets no checksum: "file changed as we
read it".

A file that cannot be read is named with the system's reason, as sha256sum
names it: "quvchecksum: notes.txt: No such file or directory".

Exit status, as sha256sum's: 0 if all is well, 1 if a file (or with -r a
folder) could not be read, a file changed while it was read or a checksum did
not match, for bad usage, or a sum file without a properly formatted line (with
--strict: with an improperly formatted one); also 1 if the checksum engine
could not be loaded or memory ran out; 130 after Ctrl-C (143 after SIGTERM,
129 after SIGHUP).
)";
}

// QUVCHECKSUM_VERSION has to be a string literal: it is joined to the literals around it at
// compile time, before controlName is appended at run time.
std::string VersionText(const std::string& controlName) {
  return "quvchecksum " QUVCHECKSUM_VERSION
         "\n"
         "using the control " +
         controlName + "\n";
}

}  // namespace quvcli
