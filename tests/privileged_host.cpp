// privileged_host: a small host of the control, for running as a setuid program. It deploys
// the engine, asks for the About screens, and prints what it used:
//   euid=N / folder=ENGINE FOLDER / crc=CRC-32 OF "abc" / foreign=1 when planted code ran

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "quvchecksum/EngineCopy.h"
#include "quvchecksum/QUVChecksum.h"

int main() {
  quv::SetMessageBoxHandler(
      [](const std::string& text) { std::fprintf(stderr, "message box: %s\n", text.c_str()); });
  std::string crc;
  {
    quv::QUVChecksum control;
    try {
      crc = control.CRC32String("abc", 3);
    } catch (const quv::ComponentError& error) {
      std::fprintf(stderr, "error %d: %s\n", error.number(), error.description().c_str());
    }
    control.About();
  }
  std::printf("euid=%u\nfolder=%s\ncrc=%s\nforeign=%d\n", ::geteuid(),
              quv::EngineCopyFolder().c_str(), crc.c_str(),
              std::getenv("QUV_FOREIGN_CODE_RAN") != nullptr ? 1 : 0);
  return 0;
}
