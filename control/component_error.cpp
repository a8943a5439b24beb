/*
 * Carries an error number with its description, which also becomes the runtime_error's what()
 * text.
 */
#include "quvchecksum/ComponentError.h"

#include <utility>

namespace quv {

ComponentError::ComponentError(std::int32_t number, std::string description)
    : std::runtime_error(description), number_(number), description_(std::move(description)) {}

ComponentError::~ComponentError() = default;

}  // namespace quv
