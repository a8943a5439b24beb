// QUVFileResult: one file's outcome of quv_checksum_compute_files_async, immutable once made.

#include <string>

#include "gobject_private.h"

// The object's whole state, set once by NewFileResult right after g_object_new and never changed
// after; finalize frees all three, so each field is owned by the object. From the async calls
// exactly one of digest and error is non-null.
struct _QUVFileResult {
  GObject parent_instance;
  gchar* path;
  gchar* digest;   // null when the file has none
  GError* error;   // null when it has a digest
};

// Defines quv_file_result_get_type and quv_file_result_parent_class, which finalize chains to.
G_DEFINE_TYPE (QUVFileResult, quv_file_result, G_TYPE_OBJECT)

namespace {

// PROP_0 fills id 0, which GObject never uses for a property; N_PROPERTIES sizes the array, whose
// slot 0 stays null.
enum { PROP_0, PROP_PATH, PROP_DIGEST, PROP_ERROR, N_PROPERTIES };
GParamSpec* properties[N_PROPERTIES];

void quv_file_result_finalize (GObject* object) {
  QUVFileResult* self = QUV_FILE_RESULT (object);
  g_free (self->path);
  g_free (self->digest);
  g_clear_error (&self->error);
  G_OBJECT_CLASS (quv_file_result_parent_class)->finalize (object);
}

// There is no set_property: every property is read-only, so values reach the object only through
// NewFileResult. The string cases copy the text into the GValue, and the boxed case copies the
// GError.
void quv_file_result_get_property (GObject* object, guint id, GValue* value, GParamSpec* spec) {
  QUVFileResult* self = QUV_FILE_RESULT (object);
  switch (id) {
    case PROP_PATH: g_value_set_string (value, self->path); break;
    case PROP_DIGEST: g_value_set_string (value, self->digest); break;
    case PROP_ERROR: g_value_set_boxed (value, self->error); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, spec);
  }
}

}  // namespace

static void quv_file_result_class_init (QUVFileResultClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = quv_file_result_finalize;
  object_class->get_property = quv_file_result_get_property;
  // G_PARAM_STATIC_STRINGS is correct here only because the names, nicks and blurbs below are
  // string literals that live as long as the program.
  const auto flags = static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  properties[PROP_PATH] = g_param_spec_string ("path", "Path", "The file's path, as given",
                                               nullptr, flags);
  properties[PROP_DIGEST] = g_param_spec_string (
      "digest", "Digest", "The digest text, or null when the file has none", nullptr, flags);
  properties[PROP_ERROR] = g_param_spec_boxed (
      "error", "Error", "Why the file has no digest, or null", G_TYPE_ERROR, flags);
  g_object_class_install_properties (object_class, N_PROPERTIES, properties);
}

static void quv_file_result_init (QUVFileResult*) {}

// The getters return the object's own pointers, not copies; they stay valid only while the object
// lives.
const gchar* quv_file_result_get_path (QUVFileResult* self) {
  g_return_val_if_fail (QUV_IS_FILE_RESULT (self), nullptr);
  return self->path;
}

const gchar* quv_file_result_get_digest (QUVFileResult* self) {
  g_return_val_if_fail (QUV_IS_FILE_RESULT (self), nullptr);
  return self->digest;
}

const GError* quv_file_result_get_error (QUVFileResult* self) {
  g_return_val_if_fail (QUV_IS_FILE_RESULT (self), nullptr);
  return self->error;
}

namespace quv::gobject {

::QUVFileResult* NewFileResult(const std::string& path, const char* digest, GError* error) {
  // No construct properties exist, so the fields are written directly. g_strdup of a null digest
  // gives null, and the error is stored as given, so finalize frees it.
  auto* result = static_cast<::QUVFileResult*> (g_object_new (QUV_TYPE_FILE_RESULT, nullptr));
  result->path = g_strdup (path.c_str());
  result->digest = g_strdup (digest);
  result->error = error;
  return result;
}

}  // namespace quv::gobject
