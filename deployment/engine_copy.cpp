// The engine copy's folder, as the deployment chose it (or would choose it first), and why
// the last deployment failed.

#include "quvchecksum/EngineCopy.h"
#include "zip_class.h"

namespace quv {

std::string EngineCopyFolder() {
  std::string folder = deployment::ZipClass::LastEngineFolder();
  if (folder.empty()) {
    folder = deployment::ZipClass().GetTempPathString() + deployment::kEngineFolderName;
  }
  return folder;
}

std::string EngineFailureReason() {
  return deployment::ZipClass::LastFailureReason();
}

}  // namespace quv
