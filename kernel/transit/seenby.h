// SEEN-BY and PATH: the 2D net/node lists at the end of an echomail message.
//
//   SEEN-BY: 460/58 467/888 4500/1 5020/113 715 848     (a bare node keeps the net before it)
//   ^APATH: 5055/182 5020/1042 4441 4500/1
//
// Reading is tolerant as other tossers are: a `zone:` prefix and a `.point` suffix are dropped,
// a bare node before any net and any other token are skipped. Lists are bounded (kMaxEntries), so
// a hostile line cannot make one message take unbounded memory. Lines we write are at most
// kMaxLineLength bytes long (tag and the 0x01 of PATH included: under the 80 columns of the
// strictest reading), each starting with a full net/node.
#ifndef TRELVANE_KERNEL_TRANSIT_SEENBY_H_
#define TRELVANE_KERNEL_TRANSIT_SEENBY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::kernel {

struct NetNode {
  uint16_t net = 0, node = 0;
  bool operator==(const NetNode&) const = default;
  bool operator<(const NetNode& o) const { return net != o.net ? net < o.net : node < o.node; }
};
using NetNodeList = std::vector<NetNode>;

inline constexpr size_t kMaxLineLength = 79;
inline constexpr size_t kMaxEntries = 1u << 16;
inline constexpr char kSeenByTag[] = "SEEN-BY:";
inline constexpr char kPathTag[] = "\x01PATH:";

// "SEEN-BY:" at column 1, with or without a leading 0x01.
bool IsSeenByLine(std::string_view line);
bool IsPathLine(std::string_view line);  // "^APATH:"

// Adds the entries of the text after the tag to *list (net-sticky; `net` carries the current net
// from line to line: start it at -1). Stops at kMaxEntries.
void ParseNetNodes(std::string_view text, NetNodeList* list, int32_t* net);
// Sorts by net then node and drops repeats.
void SortUnique(NetNodeList* list);
bool Contains(const NetNodeList& list, NetNode entry);
// The lines "TAG net/node node ..." for `list` in its order ("SEEN-BY:" or kPathTag), none for
// an empty list.
std::vector<std::string> FormatNetNodeLines(std::string_view tag, const NetNodeList& list);

// An echomail message's lines split into what precedes the SEEN-BY/PATH block (kept verbatim) and
// the lists of that block. The block is the tail of the message that holds only SEEN-BY, PATH,
// other kludges and empty lines, from its first SEEN-BY (or PATH, when there is no SEEN-BY);
// kludges found in it stay, in order, in `tail_kludges`. Of PATH only the last contiguous run of
// lines counts, as other tossers read it.
struct EchoControl {
  size_t body_end = 0;  // lines [0, body_end) are the body
  NetNodeList seen_by;
  NetNodeList path;
  std::vector<std::string> tail_kludges;
};
EchoControl SplitEchoControl(const std::vector<std::string>& lines);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_SEENBY_H_
