#pragma once
// What the GObject class's parts share inside libquvchecksum-gobject; nothing here is
// exported.

#include <exception>
#include <string>

#include "quvchecksum/quv-checksum.h"

namespace quv::gobject {

// Sets `error` from the exception that a call of the control let out: a ComponentError
// keeps its number and description in QUV_CHECKSUM_ERROR, anything else is the deployment's
// unexpected error (5001) with its what().
void SetErrorFrom(const std::exception& failure, GError** error);

// A result of a batch, made by the async calls; `error` is taken over (may be null).
::QUVFileResult* NewFileResult(const std::string& path, const char* digest, GError* error);

// Emits QUVChecksum::files-progress.
void EmitFilesProgress(::QUVChecksum* self, guint filesDone, guint filesTotal, guint64 bytesDone);

}  // namespace quv::gobject
