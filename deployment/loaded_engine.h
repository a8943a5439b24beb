#pragma once
// The engine of this process: loaded from sealed memory that holds exactly the image the
// library carries, under a name that no other object of the process goes by.
//
// A library mapped from a file changes when the file is written (Linux maps it privately,
// but every page not yet written by the process is the file's), and truncating the file
// kills the process with SIGBUS. Any file the user owns can be written by any process of the
// user, the user's own copy and an unnamed one alike (an unnamed file is reached through
// /proc/PID/fd and its mode changed back), and the loader runs the object's constructors
// from the file's bytes before the process could copy them. So the engine is loaded only
// from a memfd sealed against writing, shrinking and growing: what runs is what was
// compared, for as long as the process lives. Where the system gives no such memory, or the
// loader cannot map it (vm.memfd_noexec = 2), the engine is not loaded at all; no file is
// ever loaded in its place.
//
// glibc takes a loaded object by its name before anything else: dlopen of a name that an
// object was loaded under hands back that object, whatever file the name leads to now. So
// the engine's name (/proc/self/fd/N of its descriptor) is checked to be free before the
// load, the object the loader hands back is checked to be mapped from the engine's own file
// (device and inode), and the descriptor stays open for the life of the process, so no other
// file of the process ever gets that name.
//
// Who calls it: ZipClass::Init, on any thread; one lock serialises the loads of a process.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace quv::deployment {

// How a refusal to run the engine outside sealed memory begins; the system's reason follows.
inline constexpr char kSealedMemoryRefused[] =
    "the engine is run only from sealed memory, and this system refuses to execute it";

// The engine, loaded or taken from an earlier load of this process when the object under
// that name is still the engine. `image` is the image the library carries. The module
// handle, or null with `reason` telling why; where sealed memory cannot be had or executed,
// `reason` begins with kSealedMemoryRefused.
void* LoadEngine(std::span<const std::uint8_t> image, std::string& reason);

// Releases one load of the engine; once the engine is unloaded, its file is closed too.
void UnloadEngine(void* module);

// True when the object behind `module` is mapped from the file `device`/`inode`.
bool MappedFrom(void* module, dev_t device, ino_t inode);

}  // namespace quv::deployment
