/*
 * Finds a numbered data resource among the embedded ones, under the key RCDATA/<number>.
 */
#include "resource_data.h"

#include <string>

#include "embedded_resources.h"

namespace quv::deployment {

ResourceData ResourceData::Find(std::int32_t number) {
  return ResourceData(quv::resources::Find("RCDATA/" + std::to_string(number)));
}

}  // namespace quv::deployment
