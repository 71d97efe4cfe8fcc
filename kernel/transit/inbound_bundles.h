// ARCmail bundles in the inbound (*.su? ... *.sa?, any case): read in-process when the library
// knows the format (bundle_reader.h: ZIP, 7z, RAR, LHA, CAB, tar), else unpacked with the
// ExtractAll of the `Archiver` block whose signature they carry, into a fresh folder under
// StateDir/unpack/; their plain packets tossed like any other, then the bundle removed, or set
// aside (NAME.bad) when it held anything that was not taken or was damaged.
//
//   Archiver ARJ
//     Signature 0 60EA       # OFFSET HEXBYTES; a negative offset counts from the end
//     ExtractAll ,arj x -y %archive %targetslash
//     Unpack.External No     # Yes: this block's ExtractAll even for a format read in-process
//   End
//
// A bundle is unpacked under a folder named for the inbound it came from (Inbound,
// Inbound.Insecure, LocalInbound: the configuration key), so that its packets are trusted no more
// than packets lying in that inbound would be (UnpackedFrom). It is unpacked into NAME.HEX.part and
// renamed NAME.HEX once every file of it is on the disk; a .part folder is what a killed unpack
// left and goes (its bundle is still there), a finished folder is tossed before anything else.
// What a folder keeps after a toss is tossed once more by the next run, then the folder is set
// aside as NAME.HEX.bad and left alone.
#ifndef TRELVANE_KERNEL_TRANSIT_INBOUND_BUNDLES_H_
#define TRELVANE_KERNEL_TRANSIT_INBOUND_BUNDLES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::kernel {

struct ArchiveSignature {
  int64_t offset = 0;  // from the start; below 0 from the end
  std::string bytes;
};

// "OFFSET HEXBYTES" (decimal offset, an even count of hex digits, at most 64 bytes); false for
// anything else.
bool ParseSignature(std::string_view text, ArchiveSignature* out);

// The Archiver block whose Signature the file at `path` carries, first block first; "" when none.
// Bad Signature values are logged ("import.signature.bad") and skipped.
std::string ArchiverBySignature(const std::string& path);

// How the import tosses what a bundle holds: `toss` takes one packet (it removes the packet or sets
// it aside, maybe later), `drain` waits until every packet handed over is done, `set_aside` renames
// a file that must not be tossed.
struct BundleToss {
  std::function<void(const std::string&)> toss;
  std::function<void()> drain;
  std::function<void(const std::string&)> set_aside;
};

// The bundles of Inbound, Inbound.Insecure and LocalInbound, sorted by name in each.
std::vector<std::string> InboundBundles();
// Moves the paths among `named` that are bundle names into `bundles`.
void TakeNamedBundles(std::vector<std::string>* named, std::vector<std::string>* bundles);

// The configuration key of the inbound whose bundle `packet_path` was unpacked from ("Inbound",
// "Inbound.Insecure" or "LocalInbound"); "" for a path outside the unpack folders.
std::string UnpackedFrom(const std::string& packet_path);

// Tosses the packets of unpack folders a run left behind; answers an exit code.
int TossLeftoverUnpacks(const BundleToss& t);
// Tosses the packets of every bundle; answers 0 or the exit code of the first problem.
int TossBundles(const std::vector<std::string>& bundles, const BundleToss& t);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_INBOUND_BUNDLES_H_
