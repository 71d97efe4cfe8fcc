/*
 * Reads and writes the SEEN-BY and PATH lists of echomail messages. ParseNetNodes turns the text
 * after a tag into NetNode entries, carrying the current net in *net from token to token and line
 * to line. SplitEchoControl finds a message's trailing control block and feeds its lines to
 * ParseNetNodes, with separate net state for SEEN-BY and for PATH. FormatNetNodeLines writes a
 * list back as short lines that each begin with a full net/node; SortUnique and Contains work on
 * the lists in between.
 */
#include "kernel/transit/seenby.h"
#include "trelvane/text.h"

#include <algorithm>

namespace tv::kernel {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A decimal number of at most 5 digits up to 65535; false for anything else.
bool ParseU16(std::string_view s, int32_t* out) {
  uint64_t v = 0;
  if (!ParseDecimal(s, 65535, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Digits come out lowest first into buf and are appended in reverse; a uint16_t has at most five.
// 5020 fills buf with "0205" and appends "5020"; the do-while writes "0" for zero.
void AppendNumber(std::string* out, uint16_t v) {
  char buf[8];
  size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v = static_cast<uint16_t>(v / 10);
  } while (v != 0);
  while (n > 0) out->push_back(buf[--n]);
}

}  // namespace

bool IsSeenByLine(std::string_view line) {
  // A SEEN-BY may carry the 0x01 of a kludge; kPathTag already holds 0x01, so IsPathLine strips
  // nothing.
  if (!line.empty() && line[0] == '\x01') line.remove_prefix(1);
  return StartsWith(line, kSeenByTag);
}

bool IsPathLine(std::string_view line) {
  return StartsWith(line, kPathTag);
}

void ParseNetNodes(std::string_view text, NetNodeList* list, int32_t* net) {
  size_t at = 0;
  // The bound is checked before each token and counts entries added by earlier lines too, so one
  // list never passes kMaxEntries.
  while (at < text.size() && list->size() < kMaxEntries) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    std::string_view token = text.substr(at, end - at);
    at = end;
    if (token.empty()) break;
    // The zone goes first, then the point: "2:5020/1.7" becomes "5020/1.7", then "5020/1".
    if (size_t colon = token.find(':'); colon != std::string_view::npos)
      token.remove_prefix(colon + 1);
    if (size_t dot = token.find('.'); dot != std::string_view::npos) token = token.substr(0, dot);
    // A bare node takes the carried net, so "715" after "5020/113" reads as 5020/715; *net changes
    // only after a whole token parsed, so a failed "5020/x" leaves the earlier net in force.
    int32_t this_net = *net, node = 0;
    size_t slash = token.find('/');
    if (slash != std::string_view::npos) {
      if (!ParseU16(token.substr(0, slash), &this_net)) continue;
      token.remove_prefix(slash + 1);
    }
    if (!ParseU16(token, &node)) continue;
    if (this_net < 0) continue;  // a bare node before any net names nothing
    *net = this_net;
    list->push_back({static_cast<uint16_t>(this_net), static_cast<uint16_t>(node)});
  }
}

void SortUnique(NetNodeList* list) {
  std::sort(list->begin(), list->end());
  list->erase(std::unique(list->begin(), list->end()), list->end());
}

bool Contains(const NetNodeList& list, NetNode entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

std::vector<std::string> FormatNetNodeLines(std::string_view tag, const NetNodeList& list) {
  std::vector<std::string> lines;
  std::string line;
  int32_t net = -1;
  std::string token;
  for (const NetNode& e : list) {
    token.clear();
    token.push_back(' ');
    // The net is written when it changes and at the start of every line, so "5020/1 5020/2 5030/1"
    // becomes "SEEN-BY: 5020/1 2 5030/1".
    if (e.net != net || line.empty()) {
      AppendNumber(&token, e.net);
      token.push_back('/');
    }
    AppendNumber(&token, e.node);
    // The length check is skipped on an empty line: a tag of at most 8 bytes plus " 65535/65535"
    // always fits in 79.
    if (!line.empty() && line.size() + token.size() > kMaxLineLength) {
      lines.push_back(std::move(line));
      line.clear();
      // A new line starts with the full net/node.
      token = " ";
      AppendNumber(&token, e.net);
      token.push_back('/');
      AppendNumber(&token, e.node);
    }
    // The tag is placed only when a first token arrives, so an empty list yields no lines.
    if (line.empty()) line = tag;
    line += token;
    net = e.net;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

EchoControl SplitEchoControl(const std::vector<std::string>& lines) {
  EchoControl out;
  // The block starts at the first SEEN-BY (else PATH) line after which only control lines and
  // empty lines follow.
  size_t start = lines.size();
  bool seen_seenby = false;
  // The backward scan admits SEEN-BY, PATH, empty and 0x01 lines and stops at the first other
  // line. start moves to each SEEN-BY, and to a PATH only while no SEEN-BY has been met, so it
  // lands on the earliest SEEN-BY of that tail, or the earliest PATH when the tail has none;
  // kludges and empty lines above it stay in the body.
  for (size_t i = lines.size(); i > 0; --i) {
    const std::string& l = lines[i - 1];
    bool seenby = IsSeenByLine(l);
    if (seenby || IsPathLine(l) || l.empty() || l[0] == '\x01') {
      if (seenby) seen_seenby = true;
      if (seenby || (!seen_seenby && IsPathLine(l))) start = i - 1;
      continue;
    }
    break;
  }
  out.body_end = start;
  int32_t seen_net = -1, path_net = -1;
  bool path_run_open = false;
  // start can only be a SEEN-BY or PATH line or lines.size(), so an empty message or one without
  // either gives body_end equal to its line count and empty lists.
  for (size_t i = start; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (IsSeenByLine(l)) {
      if (l[0] == '\x01') l.remove_prefix(1);
      ParseNetNodes(l.substr(sizeof(kSeenByTag) - 1), &out.seen_by, &seen_net);
      // Any line other than PATH closes the PATH run, so a later PATH line clears the list and
      // starts it again.
      path_run_open = false;
    } else if (IsPathLine(l)) {
      if (!path_run_open) {  // only the last contiguous run of PATH lines counts
        out.path.clear();
        path_net = -1;
      }
      ParseNetNodes(l.substr(sizeof(kPathTag) - 1), &out.path, &path_net);
      path_run_open = true;
    } else {
      // Empty lines are dropped; the scan admitted nothing else, so only 0x01 kludges are kept
      // here.
      if (!l.empty()) out.tail_kludges.emplace_back(l);
      path_run_open = false;
    }
  }
  return out;
}

}  // namespace tv::kernel
