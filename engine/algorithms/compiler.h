#pragma once

// Attributes shared by the engine's sources.
#define QUV_ALWAYS_INLINE inline __attribute__((always_inline))
#define QUV_EXPORT extern "C" __attribute__((visibility("default")))
