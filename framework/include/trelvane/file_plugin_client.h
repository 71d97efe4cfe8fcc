// What a sender of code 0x2000 (kSvcFileDecoded) to folian or hatcher gets back: the answer that
// says the run has ended and the word the run leaves behind. folian, hatcher, the decoder and the
// place and hatch commands all use these.
#ifndef TRELVANE_FILE_PLUGIN_CLIENT_H_
#define TRELVANE_FILE_PLUGIN_CLIENT_H_

#include <cstdint>

namespace tv::files {

// What code 0x2000 answers once a run has ended, whatever happened in it. Any other answer means
// the plug-in did not take the file (not loaded, not started).
inline constexpr int32_t kFileRunDone = 0x2100;

// How a run ended. The answer to code 0x2000 is the same whatever happened, so the plug-in leaves
// the outcome as a word in the kernel variable "Folian.Run.Result" or "Hatcher.Run.Result" for a
// sender that must tell its user, as the place and hatch commands do. A refusal outranks a failure.
enum class RunOutcome { kDone, kFailed, kRefused };
inline constexpr char kRunResultDone[] = "Done";
inline constexpr char kRunResultFailed[] = "Failed";    // a file of the run could not be written
inline constexpr char kRunResultRefused[] = "Refused";  // the file (its name) was refused

// Where folian's run put the file: the full path, under the name it bears there (packing may have
// changed its extension), in the kernel variable "Folian.Run.Placed"; "" when the run placed no
// file. A sender that must find the file again (a .tic's Replaces) reads it here rather than
// guessing folian's folder and name.
inline constexpr char kFolianPlacedVariable[] = "Folian.Run.Placed";

}  // namespace tv::files

#endif  // TRELVANE_FILE_PLUGIN_CLIENT_H_
