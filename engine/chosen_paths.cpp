/*
 * Names, for each of the seven algorithms, the code path chosen for it, and writes one report line
 * per algorithm through the path-report channel.
 */
#include "chosen_paths.h"

#include <cstring>

#include "checksum32.h"
#include "debug_texts.h"
#include "md5.h"
#include "sha1.h"
#include "sha256.h"

namespace quvsum {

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
  for (const ChosenPath& chosen : ChosenPaths()) {
    // The names are short literals; a line always fits.
    char line[96] = {};
    // Each name is capped at 31 characters, so a line is at most 31 + 7 + 31 + 2 = 71 characters
    // and a NUL.
    std::strncat(line, chosen.algorithm, 31);
    std::strcat(line, " path: ");
    std::strncat(line, chosen.path, 31);
    std::strcat(line, " \n");
    PathReportText(line);
  }
}

}  // namespace quvsum
