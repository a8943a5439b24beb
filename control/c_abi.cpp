// The C interface: every entry catches what the C++ control throws and turns it into a
// number and a description kept with the control.

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "quvchecksum/QUVChecksum.h"
#include "quvchecksum/quvchecksum.h"

// A call of the C interface, or a callback of one of its controls, may destroy the control
// while a call of the same control is still under way further up the stack (an event of
// quvchecksum_invoke, or of a tick). The C++ control then goes at once: its job is
// cancelled and no event follows. This state stays until the outermost such frame returns,
// since those frames still use it; that frame frees it.
namespace {

// Keeps each ErrorCode event of a control for its host, whether or not the host has
// connected a callback: the event is the only report of what the control found wrong.
// Connected before any callback, so it sees the numbers before a callback changes them.
class ErrorKeeper : public quv::QUVChecksumEvents {
 public:
  void ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) override {
    number = ErrorNumber;
    description = ErrorDescription;
    ++raised;
  }

  std::int32_t number = 0;
  std::string description;
  std::uint64_t raised = 0;  // ErrorCode events so far
};

}  // namespace

struct quvchecksum {
  quvchecksum() { control->Advise(errors); }

  // Declared first, so they outlive the control, which may still raise events while it ends.
  ErrorKeeper errors;
  std::vector<std::unique_ptr<quv::QUVChecksumDispatchEvents>> callbacks;
  std::optional<quv::QUVChecksum> control{std::in_place};
  std::string result;  // the last text handed out
  std::int32_t errorNumber = 0;
  std::string errorDescription;
  std::uint64_t errorsTaken = 0;  // ErrorCode events already taken into errorNumber
  int activeFrames = 0;    // invoke calls and callbacks of this control on the stack
  bool destroyed = false;  // quvchecksum_destroy came while a frame was on the stack
};

namespace {

// The last ErrorCode event, if any came after the `since`-th, becomes the control's last
// failure. True when one came.
bool TakeErrorEvent(quvchecksum& state, std::uint64_t since) {
  const bool came = state.errors.raised != since;
  if (came) {
    state.errorNumber = state.errors.number;
    state.errorDescription = state.errors.description;
  }
  state.errorsTaken = state.errors.raised;
  return came;
}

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

// Keeps a control's C state while a frame that uses it is on the stack.
class Frame {
 public:
  explicit Frame(quvchecksum& state) : state_(state) { ++state_.activeFrames; }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() {
    if (--state_.activeFrames == 0 && state_.destroyed) delete &state_;
  }
  bool ControlGone() const { return state_.destroyed; }

 private:
  quvchecksum& state_;
};

class CallbackSink : public quv::QUVChecksumDispatchEvents {
 public:
  CallbackSink(quvchecksum& owner, quvchecksum_event_callback callback, void* user)
      : owner_(owner), callback_(callback), user_(user) {}

  void Invoke(std::int32_t dispatchNumber, std::vector<quv::Variant>& args) override {
    // First, so that it ends last: when the callback destroyed the control, it frees this
    // sink, and nothing of the sink is used after that.
    Frame frame(owner_);
    std::vector<std::string> texts(args.size());
    std::vector<quvchecksum_variant> values;
    for (std::size_t i = 0; i < args.size(); ++i) values.push_back(FromVariant(args[i], texts[i]));
    callback_(user_, dispatchNumber, values.data(), values.size());
    for (std::size_t i = 0; i < args.size(); ++i) args[i] = ToVariant(values[i]);
  }

 private:
  quvchecksum& owner_;
  quvchecksum_event_callback callback_;
  void* user_;
};

std::int32_t Fail(quvchecksum* control, std::int32_t number, std::string description) {
  control->errorsTaken = control->errors.raised;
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
  if (control == nullptr || control->destroyed) return;
  if (control->activeFrames == 0) {
    delete control;
    return;
  }
  control->destroyed = true;
  control->control.reset();
}

int32_t quvchecksum_invoke(quvchecksum* control, int32_t dispatch_number,
                           const quvchecksum_variant* args, size_t count,
                           quvchecksum_variant* result) {
  if (control == nullptr || control->destroyed) return QUVCHECKSUM_FAILED;
  if (count > 0 && args == nullptr)
    return Fail(control, QUVCHECKSUM_BAD_CALL, "no arguments given");
  Frame frame(*control);
  std::int32_t outcome = QUVCHECKSUM_OK;
  // Events of this call only: a tick's before it was its host's to read until now, and a
  // call that a callback makes within this one takes its own.
  const std::uint64_t eventsBefore = control->errors.raised;
  try {
    std::vector<quv::Variant> values;
    for (size_t i = 0; i < count; ++i) values.push_back(ToVariant(args[i]));
    const quv::Variant value = control->control->Invoke(dispatch_number, values);
    if (!frame.ControlGone()) {
      if (result != nullptr) *result = FromVariant(value, control->result);
      if (TakeErrorEvent(*control, eventsBefore)) {
        // The method found something wrong, said so in its event and returned its empty
        // result: a failure, not a success with an empty text.
        outcome = control->errorNumber;
      } else {
        control->errorNumber = 0;
        control->errorDescription.clear();
      }
    }
  } catch (const quv::ComponentError& error) {
    outcome = Fail(control, error.number(), error.description());
  } catch (const quv::DispatchError& error) {
    outcome = Fail(control, QUVCHECKSUM_BAD_CALL, error.what());
  } catch (const std::exception& error) {
    outcome = Fail(control, QUVCHECKSUM_FAILED, error.what());
  } catch (...) {
    outcome = Fail(control, QUVCHECKSUM_FAILED, "unexpected failure");
  }
  if (frame.ControlGone()) {
    // A callback destroyed the control: its result and its errors went with it, and the
    // state goes when `frame` ends.
    if (result != nullptr) *result = quvchecksum_variant{QUVCHECKSUM_EMPTY, 0, nullptr, 0};
    return QUVCHECKSUM_OK;
  }
  return outcome;
}

int32_t quvchecksum_last_error(quvchecksum* control, const char** description) {
  if (control == nullptr || control->destroyed) return QUVCHECKSUM_FAILED;
  TakeErrorEvent(*control, control->errorsTaken);  // a tick's, since the last call
  if (description != nullptr) *description = control->errorDescription.c_str();
  return control->errorNumber;
}

uint32_t quvchecksum_advise(quvchecksum* control, quvchecksum_event_callback callback, void* user) {
  if (control == nullptr || control->destroyed || callback == nullptr) return 0;
  try {
    control->callbacks.push_back(std::make_unique<CallbackSink>(*control, callback, user));
    return control->control->Advise(*control->callbacks.back());
  } catch (...) {
    return 0;
  }
}

void quvchecksum_unadvise(quvchecksum* control, uint32_t cookie) {
  if (control != nullptr && !control->destroyed) control->control->Unadvise(cookie);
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

struct quvchecksum_batch_progress {
  quv::BatchProgress progress;
};

quvchecksum_batch_progress* quvchecksum_batch_progress_create(void) {
  return new (std::nothrow) quvchecksum_batch_progress();
}

void quvchecksum_batch_progress_destroy(quvchecksum_batch_progress* progress) {
  delete progress;
}

uint64_t quvchecksum_batch_progress_bytes(const quvchecksum_batch_progress* progress) {
  return progress != nullptr ? progress->progress.BytesDone() : 0;
}

void quvchecksum_batch_progress_cancel(quvchecksum_batch_progress* progress) {
  if (progress != nullptr) progress->progress.Cancel();
}

int32_t quvchecksum_checksum_files(quvchecksum* control, const char* const* paths, size_t count,
                                   uint32_t algorithms, uint64_t large_from,
                                   quvchecksum_batch_progress* progress,
                                   quvchecksum_file_result* results) {
  return quvchecksum_checksum_files_on_threads(control, paths, count, algorithms, large_from, 1,
                                               progress, results);
}

int32_t quvchecksum_checksum_files_on_threads(quvchecksum* control, const char* const* paths,
                                              size_t count, uint32_t algorithms,
                                              uint64_t large_from, uint32_t threads,
                                              quvchecksum_batch_progress* progress,
                                              quvchecksum_file_result* results) {
  if (control == nullptr || control->destroyed) return QUVCHECKSUM_FAILED;
  if (count > 0 && (paths == nullptr || results == nullptr)) {
    return Fail(control, QUVCHECKSUM_BAD_CALL, "no paths or no room for the results");
  }
  if (algorithms == 0 || (algorithms & ~static_cast<uint32_t>(QUVCHECKSUM_ALGORITHM_ALL)) != 0) {
    return Fail(control, QUVCHECKSUM_BAD_CALL, "no algorithm, or one that does not exist");
  }
  Frame frame(*control);
  try {
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) names.emplace_back(paths[i] != nullptr ? paths[i] : "");
    quv::BatchOptions options;
    options.largeFrom = large_from;
    options.threads = threads;
    options.progress = progress != nullptr ? &progress->progress : nullptr;
    const std::vector<quv::FileChecksums> files =
        control->control->ChecksumFiles(names, algorithms, options);
    for (size_t i = 0; i < count; ++i) {
      quvchecksum_file_result& out = results[i];
      out = quvchecksum_file_result{};
      out.outcome = static_cast<int32_t>(files[i].outcome);
      out.error = files[i].error;
      out.size = files[i].size;
      for (size_t a = 0; a < files[i].digests.size(); ++a) {
        const std::string& digest = files[i].digests[a];
        std::memcpy(out.digests[a], digest.data(),
                    std::min(digest.size(), sizeof(out.digests[a]) - 1));
      }
    }
    control->errorNumber = 0;
    control->errorDescription.clear();
    return QUVCHECKSUM_OK;
  } catch (const quv::ComponentError& error) {
    return Fail(control, error.number(), error.description());
  } catch (const std::exception& error) {
    return Fail(control, QUVCHECKSUM_FAILED, error.what());
  } catch (...) {
    return Fail(control, QUVCHECKSUM_FAILED, "unexpected failure");
  }
}

int quvchecksum_iterate(int may_block) {
  return g_main_context_iteration(g_main_context_get_thread_default(), may_block != 0) ? 1 : 0;
}

}  // extern "C"
