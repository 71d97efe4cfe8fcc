// The helpers of the vivu end-to-end tests (vivu_support.h).
#include "tests/vivu_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace tv::test {

namespace {

// Splits the console output into lines and drops each trailing '\r', so CRLF output compares equal
// to plain text. A final newline adds no empty last line.
std::vector<std::string> SplitConsole(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The filtered message ends at "killed", "changed" or "unchanged", while a posted message ends
// only at "added".
bool IsStatus(const std::string& line, bool added) {
  if (added) return line == "added";
  return line == "killed" || line == "changed" || line == "unchanged";
}

// Reads one printed message from lines[*i]: headers up to an empty line, then body lines up to
// the status word.
bool ReadOne(const std::vector<std::string>& lines, size_t* i, bool added, PrintedMessage* m) {
  while (*i < lines.size() && !lines[*i].empty()) {
    const std::string& h = lines[*i];
    size_t colon = h.find(": ");
    if (colon == std::string::npos) return false;
    // The header name is the text before the first ": ". A repeated name keeps the later value.
    m->headers[h.substr(0, colon)] = h.substr(colon + 2);
    ++*i;
  }
  // Running out of lines before the empty separator line means the output is incomplete, and the
  // parse fails.
  if (*i >= lines.size()) return false;
  ++*i;  // the empty line
  while (*i < lines.size() && !IsStatus(lines[*i], added)) m->body.push_back(lines[(*i)++]);
  // A body with no status word after it also fails the parse.
  if (*i >= lines.size()) return false;
  m->status = lines[(*i)++];
  return true;
}

}  // namespace

// Returns false if the filtered message is incomplete or malformed, or if any added message is.
bool ParsePrinted(const std::string& console, PrintedMessage* message,
                  std::vector<PrintedMessage>* added) {
  std::vector<std::string> lines = SplitConsole(console);
  size_t i = 0;
  // The result begins at its "From: " line; anything the run wrote before it is skipped.
  while (i < lines.size() && lines[i].rfind("From: ", 0) != 0) ++i;
  if (!ReadOne(lines, &i, false, message)) return false;
  // Added messages are read only while the next line starts with "Area: ". Any other lines after
  // that are ignored, and the parse still succeeds.
  while (i < lines.size() && lines[i].rfind("Area: ", 0) == 0) {
    PrintedMessage m;
    if (!ReadOne(lines, &i, true, &m)) return false;
    added->push_back(std::move(m));
  }
  return true;
}

std::vector<std::string> FilterResult::Args(std::string_view id) const {
  const RawLogLine* l = run.Find(id);
  // A missing identifier gives an empty vector, so a caller that indexes the result must first
  // know the entry exists.
  return l == nullptr ? std::vector<std::string>() : l->args;
}

VivuNode::VivuNode(std::string_view config, bool enabled) {
  // The switch line comes first, then the plug-in line, then the caller's areas and blocks.
  std::string extra = enabled ? "Vivu.Enabled Yes\n" : "Vivu.Enabled No\n";
  extra += "Plugin VIVU\n";
  extra += config;
  WriteConfig(dir_.path(), extra);
}

FilterResult VivuNode::Filter(std::string_view area, const TestMessage& m) {
  // The header lines always come in this fixed order, followed by one empty line.
  std::string text = "From: " + m.from + "\nTo: " + m.to + "\nSubject: " + m.subject +
                     "\nDate: " + m.date + "\nFromAddr: " + m.from_addr + "\nToAddr: " + m.to_addr +
                     "\n\n";
  // Each body line ends with CRLF. msg.txt is overwritten on every call, so one node can filter
  // many messages.
  for (const std::string& line : m.body) text += line + "\r\n";
  WriteFile(dir_ / "msg.txt", text);
  FilterResult r;
  // uid_ and gid_ stay at -1 until RunAs is called.
  r.run = RunKernelAs(dir_.path(), uid_, gid_, {"-q", "filter", std::string(area), "msg.txt"});
  r.parsed = ParsePrinted(r.run.console, &r.message, &r.added);
  return r;
}

void VivuNode::RunAs(int uid, int gid) {
  uid_ = uid;
  gid_ = gid;
  auto give = [&](const fs::path& p) {
    // lchown changes a symlink itself rather than what it points to. A failure records a non-fatal
    // test failure and the walk continues.
    if (lchown(p.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
      ADD_FAILURE() << "lchown " << p << ": " << std::strerror(errno);
    }
  };
  give(dir_.path());
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) give(entry.path());
}

// For example, AreaConfig("FIDO.B", {"OK"}) gives "Area FIDO.B\n  Vivu.Extended OK\nEnd\n". The
// blocks keep their order, and an empty list gives an area with no blocks.
std::string AreaConfig(std::string_view tag, std::vector<std::string> blocks, bool netmail) {
  std::string s = "Area " + std::string(tag) + "\n";
  if (netmail) s += "  Netmail Yes\n";
  for (const std::string& b : blocks) s += "  Vivu.Extended " + b + "\n";
  s += "End\n";
  return s;
}

}  // namespace tv::test
