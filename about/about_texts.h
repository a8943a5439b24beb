#pragma once
// What the About screens say. The maker's name and addresses are the control's own.

#include "maker.h"

#ifndef QUV_ABOUT_VERSION
#error "QUV_ABOUT_VERSION must be defined by the build"
#endif

namespace quv::about {

// The application title: Form1's caption, the same text the control's ControlName returns.
inline constexpr char kApplicationTitle[] = "QUV Checksum " QUV_ABOUT_VERSION;

// Form1's caption before it loads; the window never shows it.
inline constexpr char kDesignCaption[] = "QUV";

inline constexpr char kCopyrightLine[] = "QUV Software 2003-2026";

// Text1: six lines, each ending in a blank and CR LF, 290 characters in all.
inline constexpr char kDescription[] =
    "ActiveX OCX to compute very fast the checksum of \r\n"
    "strings or files using Adler32 , CRC32 , MD5 , SHA-1 \r\n"
    "and SHA-256 , the code is optimized for new AMD \r\n"
    "and Intel processors and the checksum code is \r\n"
    "loaded dynamically in the same address space of the \r\n"
    "application using the control \r\n";
static_assert(sizeof(kDescription) - 1 == 290);

inline constexpr char kMailScheme[] = "mailto:";

}  // namespace quv::about
