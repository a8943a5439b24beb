#pragma once
// ZipClass: the control's way to its engine. It writes the engine image that the control
// library carries to a private folder of the user, checks the copy against the image byte
// for byte, loads exactly the checked bytes from sealed memory and finds interface1
// (deployment); it turns each request of the control into one call of interface1 (call
// bridge); and it checks file arguments.
//
// Who calls it: one control instance owns one ZipClass and calls it on the thread that
// created the control. Nothing here takes a lock. Booleans are 16 bits: true -1, false 0.

#include <cstdint>
#include <span>
#include <string>

#include "system_calls.h"

namespace quv::deployment {

using Boolean = std::int16_t;
inline constexpr Boolean kTrue = -1;
inline constexpr Boolean kFalse = 0;

using Interface1 = std::int32_t (*)(const char* command, void* text1, void* text2,
                                    std::int32_t number);

inline constexpr char kEngineFolderName[] = "QUVSoftware/";
inline constexpr char kEngineFileName[] = "quvsumr260.quv";
inline constexpr std::int32_t kEngineResource = 1;

inline constexpr char kLoadFailedText[] = "error loading the dll";
inline constexpr char kEntryMissingText[] = "error locating the interface1 function ";

class ZipClass {
 public:
  // Deployment and loading.

  // Deploys, verifies and loads the engine, unless it is loaded already and `fOrceinit` is
  // false. Throws quv::ComponentError 70 when no private folder can be had or the engine's
  // folder or copy is not the user's own, 5001 for any other failure; shows a message box
  // when the engine cannot be loaded (no private folder serves, or the system gives no
  // sealed memory to run it from) or has no interface1.
  void Init(const Boolean& fOrceinit);
  // Releases the loaded library; the copy stays on disk.
  void Deinit();
  Boolean IsLoaded() const;
  // The user's preferred private folder for the engine, ending with "/" (the first of the
  // candidates in private_folder.h; Init takes the first of them that is the user's own).
  std::string GetTempPathString() const;
  // Creates every missing folder of `NewDirectory` (mode 0700); true when it exists after.
  static Boolean CreateNewDirectory(const std::string& NewDirectory);
  // The engine folder that the last deployment of this process chose, or tried last when
  // none could be had; empty before one.
  static std::string LastEngineFolder();
  // Why the last deployment or load of this process failed (the system's error text, the
  // loader's message); empty after a success and before any.
  static std::string LastFailureReason();
  // Writes data resource `ResNumber` to `OutFile`, never in place: a new file beside it is
  // written, flushed, checked and renamed over it. Failures are ignored.
  void ExtractRes(const std::string& OutFile, std::int32_t ResNumber);
  // The integrity sum of data resource `ResNumber`; 0 when there is none.
  std::int32_t ExtractResAdler32(std::int32_t ResNumber);
  // The integrity sum of a file's bytes; throws when the file cannot be read.
  std::int32_t Adler32file(const std::string& InputFile);
  // The integrity sum: not the published Adler-32 (see integrity_sum.cpp).
  static std::int32_t Adler32(std::span<const std::uint8_t> gData);

  // Call bridge: one call of interface1 each; 0 and a message box when refused.

  // Texts in, and back as the engine left them, each cut at its first NUL.
  std::int32_t CallWindow2(std::string& string11, std::string& string22, std::string& string33,
                           std::int32_t string44);
  // A command and three numbers.
  std::int32_t CallWindowLONG(const std::string& string11, const std::int32_t& string22,
                              const std::int32_t& string33, std::int32_t string44);
  // Four texts, given and not read back.
  // A command whose text1 is a structure of the caller's (a batch request), handed over
  // as it is; text2 and the number are 0.
  std::int32_t CallWindowRequest(const std::string& command, void* request);
  std::int32_t CallWindow(const std::string& string11, const std::string& string22,
                          const std::string& string33, const std::string& string44);

  // File and argument checks.

  // True when the file can be opened and read; never blocks, never leaves it open.
  static Boolean CheckInputFile(const std::string& InputFile);
  static Boolean CheckForEmpty(const std::string& InputFile);
  // Deletes a file; every failure is ignored.
  static void QUVKill(const std::string& filename);
  static std::int32_t SetHILOword(const std::int32_t& Loword, const std::int32_t& Hiword);

  Boolean EngineLoaded = kFalse;
  void* EngineModule = nullptr;
  Interface1 EntryAddress = nullptr;
  std::string EnginePath;

 private:
  // True when the bridge may call the engine; shows the refusal's message box otherwise.
  bool BridgeReady() const;
  // Deploys the copy in the first private folder where that works and loads the engine (the
  // one this process loaded already, else the checked image from sealed memory); null when
  // that load fails, or no candidate is left but one got as far as its engine folder; error
  // 70 when none did.
  void* DeployAndLoad();
};

}  // namespace quv::deployment
