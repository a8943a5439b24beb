#pragma once
// The engine's debug channel: the load, unload and thread texts go to standard error when
// the environment variable QUVSUM_DEBUG is 1, and nowhere otherwise; those four texts are all
// it carries. The report of the code paths chosen at load has a variable of its own,
// QUVSUM_DEBUG_PATHS, so that hosts that read the debug channel see exactly its texts.

namespace quvsum {

inline constexpr char kProcessAttachText[] = "DLL_PROCESS_ATTACH \n";
inline constexpr char kProcessDetachText[] = "DLL_PROCESS_DETACH \n";
inline constexpr char kThreadAttachText[] = "DLL_THREAD_ATTACH \n";
inline constexpr char kThreadDetachText[] = "DLL_THREAD_DETACH \n";

// Reads QUVSUM_DEBUG and QUVSUM_DEBUG_PATHS once, when the library is loaded, so that worker
// threads never touch the environment.
void ReadDebugSetting();
void DebugText(const char* text);
// A line of the code-path report: to standard error when QUVSUM_DEBUG_PATHS is 1.
void PathReportText(const char* text);
// Whether QUVSUM_DEBUG_PATHS is 1, for report lines that cost something to find out.
bool PathReportEnabled();

}  // namespace quvsum
