#pragma once

// Marks the control library's public interface; everything else in it is hidden.
#if defined(QUVCHECKSUM_BUILDING_LIBRARY) || defined(QUVCHECKSUM_STATIC)
#define QUVCHECKSUM_API __attribute__((visibility("default")))
#else
#define QUVCHECKSUM_API
#endif
