#include "chosen_paths.h"

#include <cstring>

#include "batch/batch_reader.h"
#include "checksum32.h"
#include "debug_texts.h"
#include "algorithms/lanes/lanes.h"
#include "md5.h"
#include "sha1.h"
#include "sha256.h"

namespace quvsum {
namespace {

// "<subject><suffix> path: <path> \n"
void ReportLine(const char* subject, const char* suffix, const char* path) {
  // The names are short literals; a line always fits.
  char line[96] = {};
  std::strncat(line, subject, 31);
  std::strncat(line, suffix, 15);
  std::strcat(line, " path: ");
  std::strncat(line, path, 31);
  std::strcat(line, " \n");
  PathReportText(line);
}

}  // namespace

std::array<ChosenPath, 7> ChosenPaths() {
  return {{
      {"Adler-32", Adler32Path().name},
      {"CRC-32", Crc32Path().name},
      {"SHA-256", Sha256Path().name},
      {"SHA-1", Sha1Path().name},
      {"MD5", Md5Path().name},
      {"MD5_32", Md5Path().name},
      {"QUV32", Quv32Path().name},
  }};
}

void ChoosePathsAndReport() {
  const auto paths = ChosenPaths();
  const auto lanePaths = lanes::ChosenLanePaths();
  if (!PathReportEnabled()) return;
  for (const ChosenPath& chosen : paths) ReportLine(chosen.algorithm, "", chosen.path);
  for (const lanes::ChosenLanePath& chosen : lanePaths) {
    ReportLine(chosen.algorithm, " lanes", chosen.path);
  }
  // Found out only for the report: it sets up a ring and tears it down again.
  ReportLine("Batch I/O", "", BatchReader::AutoBackEndName());
}

}  // namespace quvsum
