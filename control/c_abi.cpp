// The C interface: every entry catches what the C++ control throws and turns it into a
// number and a description kept with the control.

#include <glib.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "quvchecksum/QUVChecksum.h"
#include "quvchecksum/quvchecksum.h"

struct quvchecksum {
  // Declared first, so they outlive the control, which may still raise events while it ends.
  std::vector<std::unique_ptr<quv::QUVChecksumDispatchEvents>> callbacks;
  quv::QUVChecksum control;
  std::string result;  // the last text handed out
  std::int32_t errorNumber = 0;
  std::string errorDescription;
};

namespace {

quv::Variant ToVariant(const quvchecksum_variant& value) {
  switch (value.type) {
    case QUVCHECKSUM_INT32:
      return value.int32;
    case QUVCHECKSUM_TEXT:
      return std::string(value.text != nullptr ? value.text : "",
                         value.text != nullptr ? value.length : 0);
    default:
      return {};
  }
}

// `value` as a C variant; its text points into `storage`.
quvchecksum_variant FromVariant(const quv::Variant& value, std::string& storage) {
  quvchecksum_variant out{QUVCHECKSUM_EMPTY, 0, nullptr, 0};
  if (value.type() == quv::Variant::Type::kInt32) {
    out.type = QUVCHECKSUM_INT32;
    out.int32 = value.int32();
  } else if (value.type() == quv::Variant::Type::kText) {
    storage = value.text();
    out.type = QUVCHECKSUM_TEXT;
    out.text = storage.c_str();
    out.length = storage.size();
  }
  return out;
}

class CallbackSink : public quv::QUVChecksumDispatchEvents {
 public:
  CallbackSink(quvchecksum_event_callback callback, void* user)
      : callback_(callback), user_(user) {}

  void Invoke(std::int32_t dispatchNumber, std::vector<quv::Variant>& args) override {
    std::vector<std::string> texts(args.size());
    std::vector<quvchecksum_variant> values;
    for (std::size_t i = 0; i < args.size(); ++i) values.push_back(FromVariant(args[i], texts[i]));
    callback_(user_, dispatchNumber, values.data(), values.size());
    for (std::size_t i = 0; i < args.size(); ++i) args[i] = ToVariant(values[i]);
  }

 private:
  quvchecksum_event_callback callback_;
  void* user_;
};

std::int32_t Fail(quvchecksum* control, std::int32_t number, std::string description) {
  control->errorNumber = number;
  control->errorDescription = std::move(description);
  return number;
}

}  // namespace

extern "C" {

quvchecksum* quvchecksum_create(void) {
  return new (std::nothrow) quvchecksum();
}

void quvchecksum_destroy(quvchecksum* control) {
  delete control;
}

int32_t quvchecksum_invoke(quvchecksum* control, int32_t dispatch_number,
                           const quvchecksum_variant* args, size_t count,
                           quvchecksum_variant* result) {
  if (control == nullptr) return QUVCHECKSUM_FAILED;
  if (count > 0 && args == nullptr)
    return Fail(control, QUVCHECKSUM_BAD_CALL, "no arguments given");
  try {
    std::vector<quv::Variant> values;
    for (size_t i = 0; i < count; ++i) values.push_back(ToVariant(args[i]));
    const quv::Variant value = control->control.Invoke(dispatch_number, values);
    if (result != nullptr) *result = FromVariant(value, control->result);
    control->errorNumber = 0;
    control->errorDescription.clear();
    return QUVCHECKSUM_OK;
  } catch (const quv::ComponentError& error) {
    return Fail(control, error.number(), error.description());
  } catch (const quv::DispatchError& error) {
    return Fail(control, QUVCHECKSUM_BAD_CALL, error.what());
  } catch (const std::exception& error) {
    return Fail(control, QUVCHECKSUM_FAILED, error.what());
  } catch (...) {
    return Fail(control, QUVCHECKSUM_FAILED, "unexpected failure");
  }
}

int32_t quvchecksum_last_error(quvchecksum* control, const char** description) {
  if (control == nullptr) return QUVCHECKSUM_FAILED;
  if (description != nullptr) *description = control->errorDescription.c_str();
  return control->errorNumber;
}

uint32_t quvchecksum_advise(quvchecksum* control, quvchecksum_event_callback callback, void* user) {
  if (control == nullptr || callback == nullptr) return 0;
  try {
    control->callbacks.push_back(std::make_unique<CallbackSink>(callback, user));
    return control->control.Advise(*control->callbacks.back());
  } catch (...) {
    return 0;
  }
}

void quvchecksum_unadvise(quvchecksum* control, uint32_t cookie) {
  if (control != nullptr) control->control.Unadvise(cookie);
}

int32_t quvchecksum_method_number(const char* name) {
  return name != nullptr ? quv::MethodNumberOf(name) : quv::kUnknownName;
}

void quvchecksum_set_message_box(void (*show)(void* user, const char* text), void* user) {
  try {
    if (show == nullptr) {
      quv::SetMessageBoxHandler({});
    } else {
      quv::SetMessageBoxHandler(
          [show, user](const std::string& text) { show(user, text.c_str()); });
    }
  } catch (...) {
  }
}

int quvchecksum_iterate(int may_block) {
  return g_main_context_iteration(g_main_context_get_thread_default(), may_block != 0) ? 1 : 0;
}

}  // extern "C"
