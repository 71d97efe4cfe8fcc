// Flow files (.?lo) of the Binkley-style outbound: one path a line (LF or CRLF), a prefix saying
// what the mailer does with the file after sending it:
//   (none) keep   ^ delete   # truncate to 0 (reused bundle names)   ~ line done, skip
// We only ever append, and only while we hold the node's busy flag: the mailer overwrites the
// first byte of a sent line with '~' in place and removes the file when every line is done.
#ifndef TRELVANE_KERNEL_TRANSIT_FLOW_FILE_H_
#define TRELVANE_KERNEL_TRANSIT_FLOW_FILE_H_

#include <string>
#include <string_view>
#include <vector>

namespace tv::kernel {

struct FlowLine {
  char prefix = 0;   // '^' '#' '~' '-' '!' '@', or 0
  std::string path;  // without the prefix and the line end
};

// The lines of a flow file, all of them; none when it is missing or unreadable.
std::vector<FlowLine> ReadFlowFile(const std::string& path);

// True when `path` is listed and not yet done (a '~' line is done).
bool FlowListed(const std::vector<FlowLine>& lines, std::string_view path);

// Appends "<prefix><path>\n" unless the path is listed already and not done; the file is synced
// before the answer. 0 or an errno. An append cut short is truncated back to the old length.
int AddToFlowFile(const std::string& flow, char prefix, const std::string& path);
// The same for several paths in one append; `sync` false leaves the sync to the caller (it syncs
// the file system before it relies on the lines).
int AddAllToFlowFile(const std::string& flow, char prefix, const std::vector<std::string>& paths,
                     bool sync);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_FLOW_FILE_H_
