#pragma once
// The engine's debug channel: the load, unload and thread texts go to standard error when
// the environment variable QUVSUM_DEBUG is 1, and nowhere otherwise.

namespace quvsum {

inline constexpr char kProcessAttachText[] = "DLL_PROCESS_ATTACH \n";
inline constexpr char kProcessDetachText[] = "DLL_PROCESS_DETACH \n";
inline constexpr char kThreadAttachText[] = "DLL_THREAD_ATTACH \n";
inline constexpr char kThreadDetachText[] = "DLL_THREAD_DETACH \n";

// Reads QUVSUM_DEBUG once, when the library is loaded, so that worker threads never touch
// the environment.
void ReadDebugSetting();
void DebugText(const char* text);

}  // namespace quvsum
