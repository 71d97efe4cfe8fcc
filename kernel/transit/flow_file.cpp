#include "kernel/transit/flow_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

constexpr std::string_view kPrefixes = "^#~-!@";

}  // namespace

std::vector<FlowLine> ReadFlowFile(const std::string& path) {
  std::vector<FlowLine> lines;
  auto take = [&lines](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    FlowLine l;
    if (kPrefixes.find(line[0]) != std::string_view::npos) {
      l.prefix = line[0];
      line.remove_prefix(1);
    }
    l.path = std::string(line);
    lines.push_back(std::move(l));
  };
  // Read whole, whatever its size: a hub's flow file of many sent lines may be large, and a line
  // past any limit would name a bundle that is then never seen as listed.
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return lines;
  std::string text;
  std::vector<char> chunk(1 << 16);
  while (true) {
    size_t got = 0;
    if (files::ReadAll(fd.get(), chunk.data(), chunk.size(), &got) != 0) return {};
    if (got == 0) break;
    text.append(chunk.data(), got);
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      take(std::string_view(text.data() + at, end - at));
    text.erase(0, at);
  }
  take(text);
  return lines;
}

bool FlowListed(const std::vector<FlowLine>& lines, std::string_view path) {
  for (const FlowLine& l : lines)
    if (l.prefix != '~' && l.path == path) return true;
  return false;
}

int AddToFlowFile(const std::string& flow, char prefix, const std::string& path) {
  return AddAllToFlowFile(flow, prefix, {path}, true);
}

int AddAllToFlowFile(const std::string& flow, char prefix, const std::vector<std::string>& paths,
                     bool sync) {
  // 0666: the umask decides; the units set 0002, so that the mailer, in the node's group, may
  // write.
  files::UniqueFd fd(open(flow.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno;
  std::vector<FlowLine> listed = ReadFlowFile(flow);
  std::string line;
  for (const std::string& path : paths) {
    if (FlowListed(listed, path)) continue;
    if (prefix != 0) line += prefix;
    line += path;
    line += '\n';
    listed.push_back({prefix, path});
  }
  if (line.empty()) return 0;
  if (st.st_size > 0) {
    // A last line without its end would run into ours.
    char last = 0;
    size_t got = 0;
    if (files::PreadAll(fd.get(), &last, 1, st.st_size - 1, &got) == 0 && got == 1 && last != '\n')
      line.insert(line.begin(), '\n');
  }
  int e = files::WriteAll(fd.get(), line.data(), line.size());
  if (e == 0 && sync && fsync(fd.get()) != 0) e = errno;
  if (e != 0) {
    if (ftruncate(fd.get(), st.st_size) != 0) {
      // The line stays cut short; a reader skips a path that names no file.
    }
    return e;
  }
  e = fd.Close();
  return e;
}

}  // namespace tv::kernel
