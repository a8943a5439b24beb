// What an attacker plants in place of the engine: a shared object that exports interface1
// too. Loading it is visible to the process that loaded it (QUV_FOREIGN_CODE_RAN is set),
// and its answers are recognisably not checksums.

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void AnnounceItself() {
  ::setenv("QUV_FOREIGN_CODE_RAN", "1", 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t interface1(const char*, void*,
                                                                          void* text2,
                                                                          std::int32_t) {
  if (text2 != nullptr) std::memcpy(text2, "forged", 7);
  return 1;
}
