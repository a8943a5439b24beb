/*
 * Helpers for the FileRun tests: Crc32Text gives the eight lowercase hex digits a run should
 * write, and ExpectRunFailsOnItsReads runs SHA-256 over a file whose reads fail. It checks the
 * reported message, that the output is untouched and how many bytes were counted done.
 */
#include "file_run_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "algorithms/checksum32.h"
#include "single_file/file_run.h"
#include "single_file/job_state.h"
#include "test_files.h"

namespace quvtest {

std::string Crc32Text(std::string_view data) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08x",
                quvsum::Crc32Update(0, reinterpret_cast<const std::uint8_t*>(data.data()),
                                    static_cast<std::uint32_t>(data.size())));
  return text;
}

void ExpectRunFailsOnItsReads(const std::string& path, std::uint64_t bytesDone) {
  char output[300];
  // Filled with 'x' so that any byte the failed run writes shows.
  std::memset(output, 'x', sizeof(output));
  quvsum::RunResult result = quvsum::kRunCompleted;
  const std::string out = CapturedStdout(
      [&] { result = quvsum::FileRun(quvsum::Algorithm::kSha256, path.c_str(), output); });
  EXPECT_EQ(result, quvsum::kRunFailed);
  EXPECT_EQ(out, "error reading input file \n");
  EXPECT_EQ(std::string(output, sizeof(output)), std::string(sizeof(output), 'x'));
  EXPECT_EQ(quvsum::Job().bytesDone.load(), bytesDone);
}

}  // namespace quvtest
