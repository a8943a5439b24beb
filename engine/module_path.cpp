#include "module_path.h"

#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "algorithms/string_input.h"

namespace quvsum {
namespace {

constexpr char kModuleFileName[] = "quvsum.quv";
constexpr char kNoPathText[] = "no work";
constexpr std::size_t kPathAreaBytes = 255;

// The 255-byte path area of the engine; two "getnamea" calls must not overlap.
char pathArea[kPathAreaBytes];

struct ModuleSearch {
  char path[PATH_MAX];
  bool found;
};

int FindModule(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  const char* name = info->dlpi_name;
  if (name == nullptr || *name == '\0') return 0;
  const char* slash = std::strrchr(name, '/');
  const char* base = slash != nullptr ? slash + 1 : name;
  if (std::strcmp(base, kModuleFileName) != 0) return 0;
  // The loader keeps the name as it was asked for, which may be relative.
  if (name[0] == '/') {
    search->found = std::strlen(name) < sizeof(search->path);
    if (search->found) std::strcpy(search->path, name);
  } else {
    search->found = ::realpath(name, search->path) != nullptr;
  }
  return 1;
}

// The module's path, or the executable's; the empty text when there is none.
void FindPath(ModuleSearch& search) {
  search.found = false;
  search.path[0] = '\0';
  dl_iterate_phdr(FindModule, &search);
  if (search.found) return;
  const ssize_t length = ::readlink("/proc/self/exe", search.path, sizeof(search.path) - 1);
  search.path[length > 0 ? length : 0] = '\0';
}

}  // namespace

void GetModuleName(void* output) {
  ModuleSearch search;
  FindPath(search);
  // A path that does not fit the area is not cut: a cut path would name some other file.
  const std::size_t length = std::strlen(search.path);
  if (length == 0 || length >= kPathAreaBytes) {
    std::strcpy(pathArea, kNoPathText);
  } else {
    std::memcpy(pathArea, search.path, length + 1);
  }
  WriteText(output, pathArea);
}

}  // namespace quvsum
