// QUVChecksum, the GObject: one quv::QUVChecksum underneath, made in init on the thread that
// makes the object (so its timer is on that thread's thread-default main context), its three
// events turned into signals, its twenty methods with the deployment's errors as GErrors.
//
// The control raises its events from inside the method or tick that raises them, and allows
// its destruction from inside one: a handler that drops the object's last reference destroys
// the control there, and the control returns at once without raising another event.

#include <exception>
#include <string>
#include <utility>

#include "gobject_private.h"
#include "quvchecksum/QUVChecksum.h"

namespace {

enum { SIGNAL_PROGRESS, SIGNAL_FINISHED, SIGNAL_ERROR_CODE, SIGNAL_FILES_PROGRESS, N_SIGNALS };
guint signals[N_SIGNALS];

// Turns the control's events into the object's signals. It touches nothing of the object
// after an emission: a handler may have finalized it.
class SignalSink final : public quv::QUVChecksumEvents {
 public:
  explicit SignalSink(QUVChecksum* object) : object_(object) {}
  void Finished(std::string& checksum) override {
    g_signal_emit (object_, signals[SIGNAL_FINISHED], 0, checksum.c_str());
  }
  void Progress(std::int32_t& value) override {
    g_signal_emit (object_, signals[SIGNAL_PROGRESS], 0, static_cast<gint> (value));
  }
  void ErrorCode(std::int32_t& number, std::string& description) override {
    g_signal_emit (object_, signals[SIGNAL_ERROR_CODE], 0, static_cast<gint> (number),
                   description.c_str());
  }

 private:
  QUVChecksum* object_;
};

}  // namespace

struct _QUVChecksum {
  GObject parent_instance;
  quv::QUVChecksum* control;  // null once disposed
  SignalSink* sink;
};

G_DEFINE_TYPE (QUVChecksum, quv_checksum, G_TYPE_OBJECT)

static void quv_checksum_init (QUVChecksum* self) {
  self->control = new quv::QUVChecksum();
  self->sink = new SignalSink(self);
  self->control->Advise(*self->sink);
}

static void quv_checksum_dispose (GObject* object) {
  QUVChecksum* self = QUV_CHECKSUM (object);
  // The control cancels its running job and waits for its end; no event comes after.
  delete std::exchange (self->control, nullptr);
  delete std::exchange (self->sink, nullptr);
  G_OBJECT_CLASS (quv_checksum_parent_class)->dispose (object);
}

static void quv_checksum_class_init (QUVChecksumClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS (klass);
  object_class->dispose = quv_checksum_dispose;
  const GType type = G_TYPE_FROM_CLASS (klass);
  signals[SIGNAL_PROGRESS] = g_signal_new ("progress", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                                           nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_INT);
  signals[SIGNAL_FINISHED] = g_signal_new ("finished", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                                           nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
  signals[SIGNAL_ERROR_CODE] =
      g_signal_new ("error-code", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                    G_TYPE_NONE, 2, G_TYPE_INT, G_TYPE_STRING);
  signals[SIGNAL_FILES_PROGRESS] =
      g_signal_new ("files-progress", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                    G_TYPE_NONE, 3, G_TYPE_UINT, G_TYPE_UINT, G_TYPE_UINT64);
}

namespace quv::gobject {

void EmitFilesProgress(::QUVChecksum* self, guint filesDone, guint filesTotal, guint64 bytesDone) {
  g_signal_emit (self, signals[SIGNAL_FILES_PROGRESS], 0, filesDone, filesTotal, bytesDone);
}

}  // namespace quv::gobject

namespace {

// Calls a method of the control that gives a text; null with `error` set when the engine
// cannot be deployed.
template <typename Call>
gchar* TextOf(QUVChecksum* self, GError** error, Call call) {
  try {
    return g_strdup (call(*self->control).c_str());
  } catch (const std::exception& failure) {
    quv::gobject::SetErrorFrom(failure, error);
    return nullptr;
  }
}

using StringMethod = std::string (quv::QUVChecksum::*)(const std::string&, std::int32_t);
using FileMethod = std::string (quv::QUVChecksum::*)(const std::string&);

gchar* StringChecksum(QUVChecksum* self, StringMethod method, const gchar* text, gint length,
                      GError** error) {
  g_return_val_if_fail (QUV_IS_CHECKSUM (self) && self->control != nullptr, nullptr);
  g_return_val_if_fail (text != nullptr, nullptr);
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  return TextOf(self, error, [&](quv::QUVChecksum& control) {
    return (control.*method)(text, length);
  });
}

gchar* FileChecksum(QUVChecksum* self, FileMethod method, const gchar* path, GError** error) {
  g_return_val_if_fail (QUV_IS_CHECKSUM (self) && self->control != nullptr, nullptr);
  g_return_val_if_fail (path != nullptr, nullptr);
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  return TextOf(self, error, [&](quv::QUVChecksum& control) { return (control.*method)(path); });
}

}  // namespace

QUVChecksum* quv_checksum_new (void) {
  return static_cast<QUVChecksum*> (g_object_new (QUV_TYPE_CHECKSUM, nullptr));
}

void quv_checksum_about (QUVChecksum* self) {
  g_return_if_fail (QUV_IS_CHECKSUM (self) && self->control != nullptr);
  self->control->About();
}

#define QUV_STRING_METHOD(name, Method)                                                      \
  gchar* quv_checksum_##name##_string (QUVChecksum* self, const gchar* the_string,          \
                                       gint length, GError** error) {                       \
    return StringChecksum(self, &quv::QUVChecksum::Method, the_string, length, error);      \
  }
QUV_STRING_METHOD (crc32, CRC32String)
QUV_STRING_METHOD (quv32, QUV32String)
QUV_STRING_METHOD (md5_32, MD5_32String)
QUV_STRING_METHOD (md5, MD5String)
QUV_STRING_METHOD (sha1, SHA1String)
QUV_STRING_METHOD (sha256, SHA256String)
QUV_STRING_METHOD (adler32, Adler32String)
#undef QUV_STRING_METHOD

#define QUV_FILE_METHOD(name, Method)                                                          \
  gchar* quv_checksum_##name##_file (QUVChecksum* self, const gchar* input_file,              \
                                     GError** error) {                                        \
    return FileChecksum(self, &quv::QUVChecksum::Method, input_file, error);                  \
  }
QUV_FILE_METHOD (crc32, CRC32File)
QUV_FILE_METHOD (md5, MD5File)
QUV_FILE_METHOD (sha1, SHA1File)
QUV_FILE_METHOD (sha256, SHA256File)
QUV_FILE_METHOD (md5_32, MD5_32file)
QUV_FILE_METHOD (quv32, QUV32file)
QUV_FILE_METHOD (adler32, Adler32file)
#undef QUV_FILE_METHOD

gchar* quv_checksum_control_name (QUVChecksum* self) {
  g_return_val_if_fail (QUV_IS_CHECKSUM (self) && self->control != nullptr, nullptr);
  return g_strdup (self->control->ControlName().c_str());
}

gboolean quv_checksum_new_check_sum_file (QUVChecksum* self, const gchar* check_selection,
                                          const gchar* input_file, GError** error) {
  g_return_val_if_fail (QUV_IS_CHECKSUM (self) && self->control != nullptr, FALSE);
  g_return_val_if_fail (check_selection != nullptr && input_file != nullptr, FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);
  try {
    self->control->NewCheckSumFile(check_selection, input_file);
    return TRUE;
  } catch (const std::exception& failure) {
    quv::gobject::SetErrorFrom(failure, error);
    return FALSE;
  }
}

void quv_checksum_pause_execution (QUVChecksum* self) {
  g_return_if_fail (QUV_IS_CHECKSUM (self) && self->control != nullptr);
  self->control->PauseExecution();
}

void quv_checksum_resume_execution (QUVChecksum* self) {
  g_return_if_fail (QUV_IS_CHECKSUM (self) && self->control != nullptr);
  self->control->ResumeExecution();
}

void quv_checksum_cancel_execution (QUVChecksum* self) {
  g_return_if_fail (QUV_IS_CHECKSUM (self) && self->control != nullptr);
  self->control->CancelExecution();
}
