// deploy_worker hold|deploy MILLISECONDS
//
// A process of its own that deploys and loads the engine through ZipClass, then hashes
// random texts through the bridge for the given time, checking every result against zlib.
// "hold" tells its parent on standard output once the engine is loaded. Exit status: 0 all
// right, 1 a wrong result, 2 the engine could not be had.

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "quvchecksum/ComponentError.h"
#include "quvchecksum/MessageBox.h"
#include "zip_class.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool hold = std::string(argv[1]) == "hold";
  const auto duration = std::chrono::milliseconds(std::atoi(argv[2]));
  quv::SetMessageBoxHandler(
      [](const std::string& text) { std::fprintf(stderr, "message box: %s\n", text.c_str()); });

  quv::deployment::ZipClass zip;
  try {
    zip.Init(quv::deployment::kFalse);
  } catch (const quv::ComponentError& error) {
    std::fprintf(stderr, "error %d: %s\n", error.number(), error.description().c_str());
    return 2;
  }
  if (zip.IsLoaded() == quv::deployment::kFalse) return 2;
  if (hold) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }

  std::mt19937 random(static_cast<unsigned>(::getpid()));
  const auto end = std::chrono::steady_clock::now() + duration;
  do {
    std::string command = "crc32string";
    std::string text(random() % 5000, '\0');
    for (char& byte : text) byte = static_cast<char>(random());
    std::string result = std::string(300, ' ') + '\0';
    std::string input = text;
    zip.CallWindow2(command, input, result, static_cast<std::int32_t>(text.size()));
    char expected[9];
    std::snprintf(
        expected, sizeof(expected), "%08lx",
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    if (result != expected) {
      std::fprintf(stderr, "wrong result %s, expected %s\n", result.c_str(), expected);
      return 1;
    }
  } while (std::chrono::steady_clock::now() < end);
  zip.Deinit();
  return 0;
}
