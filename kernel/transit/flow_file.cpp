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
  std::string text = files::ReadUpTo(path, kMaxFlowBytes);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    FlowLine l;
    if (kPrefixes.find(line[0]) != std::string_view::npos) {
      l.prefix = line[0];
      line.remove_prefix(1);
    }
    l.path = std::string(line);
    lines.push_back(std::move(l));
  }
  return lines;
}

bool FlowListed(const std::vector<FlowLine>& lines, std::string_view path) {
  for (const FlowLine& l : lines)
    if (l.prefix != '~' && l.path == path) return true;
  return false;
}

int AddToFlowFile(const std::string& flow, char prefix, const std::string& path) {
  // 0666: the umask decides; the units set 0002, so that the mailer, in the node's group, may
  // write.
  files::UniqueFd fd(open(flow.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno;
  if (FlowListed(ReadFlowFile(flow), path)) return 0;
  std::string line;
  if (st.st_size > 0) {
    // A last line without its end would run into ours.
    char last = 0;
    size_t got = 0;
    if (files::PreadAll(fd.get(), &last, 1, st.st_size - 1, &got) == 0 && got == 1 && last != '\n')
      line += '\n';
  }
  if (prefix != 0) line += prefix;
  line += path;
  line += '\n';
  int e = files::WriteAll(fd.get(), line.data(), line.size());
  if (e == 0 && fsync(fd.get()) != 0) e = errno;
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
