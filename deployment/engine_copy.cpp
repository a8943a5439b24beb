// The engine copy's folder, as the deployment chooses it.

#include "quvchecksum/EngineCopy.h"
#include "zip_class.h"

namespace quv {

std::string EngineCopyFolder() {
  const std::string base = deployment::ZipClass().GetTempPathString();
  return base.empty() ? std::string() : base + deployment::kEngineFolderName;
}

}  // namespace quv
