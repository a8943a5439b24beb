// QUV_CHECKSUM_ERROR: the deployment's numbered errors as a GError domain whose codes are the
// control's error numbers, registered as a GEnum so that bindings name them.

#include "gobject_private.h"
#include "quvchecksum/ComponentError.h"

G_DEFINE_QUARK (quv-checksum-error-quark, quv_checksum_error)

GType quv_checksum_error_get_type (void) {
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    static const GEnumValue values[] = {
        {QUV_CHECKSUM_ERROR_FOLDER, "QUV_CHECKSUM_ERROR_FOLDER", "folder"},
        {QUV_CHECKSUM_ERROR_UNEXPECTED, "QUV_CHECKSUM_ERROR_UNEXPECTED", "unexpected"},
        {0, nullptr, nullptr},
    };
    GType type = g_enum_register_static (g_intern_static_string ("QUVChecksumError"), values);
    g_once_init_leave (&type_id, type);
  }
  return type_id;
}

namespace quv::gobject {

void SetErrorFrom(const std::exception& failure, GError** error) {
  if (auto* numbered = dynamic_cast<const quv::ComponentError*>(&failure)) {
    g_set_error_literal (error, QUV_CHECKSUM_ERROR, numbered->number(),
                         numbered->description().c_str());
  } else {
    g_set_error_literal (error, QUV_CHECKSUM_ERROR, QUV_CHECKSUM_ERROR_UNEXPECTED, failure.what());
  }
}

}  // namespace quv::gobject
