/*
 * Holds the node's own changes to its links table and reads and writes them as a text file of
 * tab-separated records, one per line. Load resets the object and feeds each line to ParseLine,
 * which mostly goes through the same setters callers use, so repeats collapse as live edits do;
 * lines it rejects are logged, kept as text and written back after every known record by Save,
 * which replaces the file atomically. One process-wide LinkState behind NodeLinkState is rebuilt
 * from the file whenever the configuration generation changes, and its created areas are added to
 * the configuration as Area blocks then. EffectiveAreaLinks and IsPaused join the configuration
 * with this state.
 */
#include "kernel/transit/link_state.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

#include "kernel/kernel_text.h"
#include "kernel/transit/links.h"
#include "trelvane/file_io.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// Save writes it as the first line; Load skips it like any line that starts with '#'.
constexpr char kHeader[] = "# trelvane links state 1";
// A state file larger than this is not ours (a node with 100,000 areas and ten links on each
// stays far below it); it is logged and left alone rather than read into memory.
constexpr int64_t kMaxFileSize = int64_t{256} << 20;

// A field goes into the file only when it holds no byte that the line form uses.
// The PATH field of an area without a base (a passthrough area): a field is never empty.
constexpr char kNoPath[] = "-";

// A control byte such as a tab or newline in a value would split or end its line, so such a field,
// or an empty one, is refused both when reading and when writing.
bool PlainField(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// Splits on every tab: "a\t\tb" gives "a", "", "b", and a trailing tab gives a trailing empty
// field, which PlainField then refuses.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    // With no tab left, a count of npos takes the rest of the line.
    out.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return out;
}

bool ParseTime(std::string_view text, int64_t* out) {
  uint64_t v = 0;
  if (!ParseDecimal(text, INT64_MAX, &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

bool ParseSource(std::string_view text, LinkSource* out) {
  // Only "areafix" and "autocreate" are read back; a link line naming "config" does not parse and
  // is kept as an unknown line.
  for (LinkSource s : {LinkSource::kAreafix, LinkSource::kAutoCreate}) {
    if (text == LinkSourceName(s)) {
      *out = s;
      return true;
    }
  }
  return false;
}

bool Contains(const std::vector<FtnAddress>& list, const FtnAddress& a) {
  for (const FtnAddress& b : list)
    if (a == b) return true;
  return false;
}

}  // namespace

const char* LinkSourceName(LinkSource s) {
  switch (s) {
    case LinkSource::kConfig:
      return "config";
    case LinkSource::kAreafix:
      return "areafix";
    case LinkSource::kAutoCreate:
      return "autocreate";
  }
  return "config";
}

// SplitTabs answers at least one field, so f[0] exists; any refused field makes the whole line
// unknown before its kind is looked at.
bool LinkState::ParseLine(std::string_view line) {
  std::vector<std::string_view> f = SplitTabs(line);
  for (std::string_view field : f)
    if (!PlainField(field)) return false;
  FtnAddress a, b;
  if (f[0] == "area" && f.size() == 6) {
    CreatedArea area;
    area.tag = f[1];
    area.type = f[2];
    area.path = f[3];
    area.template_name = f[4];
    // A second area line with the same tag in any case is refused and kept as an unknown line.
    if (!ParseTime(f[5], &area.created) || FindCreated(area.tag) != nullptr) return false;
    // A passthrough area must carry "-" and is stored with an empty path; any other type must be
    // Jam, Msg or Squish with an absolute path, and path[0] exists because PlainField refused an
    // empty field.
    if (SameFolded(area.type, kPassthroughType)) {
      if (area.path != kNoPath) return false;
      area.path.clear();
    } else if (!SameFolded(area.type, "Jam") && !SameFolded(area.type, "Msg") &&
               !SameFolded(area.type, "Squish")) {
      return false;
    } else if (area.path[0] != '/') {
      return false;
    }
    created_.push_back(std::move(area));
    return true;
  }
  if (f[0] == "link" && f.size() == 4 && ParseAddress(f[2], &a)) {
    LinkSource source;
    if (!ParseSource(f[3], &source)) return false;
    // Going through Link means an unlink line read earlier for the same tag and address is undone
    // by this line instead of both being kept.
    Link(f[1], a, source);
    return true;
  }
  if (f[0] == "unlink" && f.size() == 3 && ParseAddress(f[2], &a)) {
    // Written straight into the removals, without dropping an added entry of the same address as
    // Unlink would, so a link and an unlink line for one address are both kept.
    AreaChanges& c = ChangesOf(f[1]);
    if (!Contains(c.removed, a)) c.removed.push_back(a);
    return true;
  }
  if (f[0] == "pause" && f.size() == 2 && ParseAddress(f[1], &a)) {
    SetPaused(a, true);
    return true;
  }
  if (f[0] == "password" && f.size() == 3 && ParseAddress(f[1], &a)) {
    SetPassword(a, std::string(f[2]));
    return true;
  }
  // Fields are tag, requester, uplink and since; AddPending drops a later line with the same tag
  // and requester.
  if (f[0] == "pending" && f.size() == 5 && ParseAddress(f[2], &a) && ParseAddress(f[3], &b)) {
    PendingRequest p{std::string(f[1]), a, b, 0};
    if (!ParseTime(f[4], &p.since)) return false;
    AddPending(std::move(p));
    return true;
  }
  return false;
}

bool LinkState::Load() {
  *this = LinkState(file_);
  std::ifstream in(file_, std::ios::binary);
  if (!in.is_open()) {
    // Only a missing file counts as an empty state; any other open failure marks the state
    // unreadable so Save will not replace it.
    if (errno == ENOENT) return true;
    k::Log("linkstate.unreadable", {file_, std::strerror(errno)});
    unreadable_ = true;
    return false;
  }
  if (files::FileSizeOf(file_) > kMaxFileSize) {
    k::Log("linkstate.unreadable", {file_, "larger than 256 MB"});
    unreadable_ = true;
    return false;
  }
  std::string line;
  int64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Drops the CR of a line edited with CRLF endings, so it parses and is kept without it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!ParseLine(line)) {
      k::Log("linkstate.line.bad", {file_, std::to_string(number)});
      unknown_lines_.push_back(line);
    }
  }
  // Reaching the end of the file stops getline without setting badbit, so only a real read error
  // lands here.
  if (in.bad()) {
    k::Log("linkstate.unreadable", {file_, "read error"});
    unreadable_ = true;
    return false;
  }
  return true;
}

bool LinkState::Save(std::string* error) {
  if (unreadable_) {
    if (error != nullptr) *error = "it could not be read, so it is not replaced";
    return false;
  }
  std::string out = std::string(kHeader) + "\n";
  // A record with any field PlainField refuses is dropped whole, not written in part.
  auto line = [&](std::initializer_list<std::string_view> fields) {
    std::string text;
    for (std::string_view f : fields) {
      if (!PlainField(f)) return;  // a tag no line can carry is not kept
      if (!text.empty()) text += '\t';
      text += f;
    }
    out += text + "\n";
  };
  for (const CreatedArea& a : created_)
    line({"area", a.tag, a.type, a.path.empty() ? kNoPath : a.path, a.template_name,
          std::to_string(a.created)});
  // The map is keyed by the upper-cased tag, so areas come out in that order, each with its link
  // lines before its unlink lines.
  for (const auto& [folded, c] : changes_) {
    for (const AddedLink& l : c.added)
      line({"link", c.tag, Addr2Str(l.address), LinkSourceName(l.source)});
    for (const FtnAddress& r : c.removed) line({"unlink", c.tag, Addr2Str(r)});
  }
  for (const FtnAddress& p : paused_) line({"pause", Addr2Str(p)});
  for (const auto& [addr, pw] : passwords_) line({"password", Addr2Str(addr), pw});
  for (const PendingRequest& p : pending_)
    line({"pending", p.tag, Addr2Str(p.requester), Addr2Str(p.uplink), std::to_string(p.since)});
  for (const std::string& l : unknown_lines_) out += l + "\n";
  // The folder is made first so that the atomic file can be created in it.
  std::string folder = file_.substr(0, file_.rfind('/'));
  if (!folder.empty()) k::DirMake(folder);
  // The file may hold passwords that %PWD set: readable by the node's own user only, like the
  // configuration that holds the others should be.
  files::AtomicFile f;
  // Each step runs only when the one before succeeded; rc is an errno value, turned into text for
  // *error.
  int rc = f.Open(file_, 0600);
  if (rc == 0) rc = f.Write(out);
  if (rc == 0) rc = f.Commit(/*sync=*/true);
  if (rc != 0) {
    if (error != nullptr) *error = std::strerror(rc);
    return false;
  }
  return true;
}

const CreatedArea* LinkState::FindCreated(std::string_view tag) const {
  // Tags are compared case-insensitively, as everywhere in this state.
  for (const CreatedArea& a : created_)
    if (SameFolded(a.tag, tag)) return &a;
  return nullptr;
}

void LinkState::AddCreated(CreatedArea area) {
  // The first area of a tag is kept; a later one is ignored.
  if (FindCreated(area.tag) == nullptr) created_.push_back(std::move(area));
}

LinkState::AreaChanges& LinkState::ChangesOf(std::string_view tag) {
  // operator[] creates the entry, so ChangesOf leaves an entry even when nothing is recorded; the
  // first spelling of the tag is what Save writes.
  AreaChanges& c = changes_[UpperText(tag)];
  if (c.tag.empty()) c.tag = std::string(tag);
  return c;
}

const std::vector<AddedLink>* LinkState::Added(std::string_view tag) const {
  // find creates no entry, unlike ChangesOf.
  auto it = changes_.find(UpperText(tag));
  return it == changes_.end() ? nullptr : &it->second.added;
}

bool LinkState::IsRemoved(std::string_view tag, const FtnAddress& link) const {
  auto it = changes_.find(UpperText(tag));
  return it != changes_.end() && Contains(it->second.removed, link);
}

void LinkState::Link(std::string_view tag, const FtnAddress& link, LinkSource source) {
  AreaChanges& c = ChangesOf(tag);
  // Example: a configured link removed by AreaFix and linked again only loses its removal, and it
  // counts as configured once more rather than as added.
  for (size_t i = 0; i < c.removed.size(); ++i) {
    if (c.removed[i] == link) {
      c.removed.erase(c.removed.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
  for (const AddedLink& l : c.added)
    if (l.address == link) return;
  c.added.push_back({link, source});
}

void LinkState::Unlink(std::string_view tag, const FtnAddress& link, bool configured) {
  AreaChanges& c = ChangesOf(tag);
  // An address both added and configured loses its added entry and also gets a removal.
  for (size_t i = 0; i < c.added.size(); ++i) {
    if (c.added[i].address == link) {
      c.added.erase(c.added.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  if (configured && !Contains(c.removed, link)) c.removed.push_back(link);
}

bool LinkState::IsPaused(const FtnAddress& link) const {
  return Contains(paused_, link);
}

void LinkState::SetPaused(const FtnAddress& link, bool paused) {
  // Pausing twice or resuming a link that is not paused changes nothing.
  for (size_t i = 0; i < paused_.size(); ++i) {
    if (paused_[i] == link) {
      if (!paused) paused_.erase(paused_.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
  if (paused) paused_.push_back(link);
}

const std::string* LinkState::Password(const FtnAddress& link) const {
  for (const auto& [addr, pw] : passwords_)
    if (addr == link) return &pw;
  return nullptr;
}

void LinkState::SetPassword(const FtnAddress& link, std::string password) {
  for (auto& [addr, pw] : passwords_) {
    if (addr == link) {
      pw = std::move(password);
      return;
    }
  }
  // Each address holds at most one password; a later SetPassword replaces it.
  passwords_.emplace_back(link, std::move(password));
}

void LinkState::AddPending(PendingRequest request) {
  for (const PendingRequest& p : pending_)
    if (SameFolded(p.tag, request.tag) && p.requester == request.requester) return;
  pending_.push_back(std::move(request));
}

std::vector<PendingRequest> LinkState::TakePending(std::string_view tag) {
  std::vector<PendingRequest> taken, kept;
  for (PendingRequest& p : pending_)
    (SameFolded(p.tag, tag) ? taken : kept).push_back(std::move(p));
  pending_ = std::move(kept);
  return taken;
}

std::string LinkStateFile() {
  return StateDirectory() + "/links.state";
}

namespace {

struct NodeState {
  uint64_t generation = ~uint64_t{0};
  std::unique_ptr<LinkState> state;
};

NodeState& N() {
  // Allocated once and never deleted, so it is still usable while statics are destroyed at exit.
  static NodeState* n = new NodeState();
  return *n;
}

}  // namespace

LinkState& NodeLinkState() {
  NodeState& n = N();
  // A new generation reads the file again, so any change not saved by then is lost.
  if (n.state == nullptr || n.generation != ConfigGeneration()) {
    n.generation = ConfigGeneration();
    n.state = std::make_unique<LinkState>(LinkStateFile());
    // Without a loaded configuration the state stays empty and no file is read until the
    // generation changes.
    if (ConfigLoaded()) {
      n.state->Load();
      for (const CreatedArea& a : n.state->created()) {
        // An Area the configuration already holds wins; the created area of that tag is only
        // logged.
        if (AddCreatedAreaBlock(a) == nullptr) k::Log("linkstate.area.shadowed", {a.tag});
      }
    }
  }
  return *n.state;
}

void LoadLinkState() {
  // Called only to build the state early; the answer is not needed here.
  NodeLinkState();
}

const ConfigBlock* AddCreatedAreaBlock(const CreatedArea& area) {
  ConfigBlock block;
  block.kind = "Area";
  block.name = area.tag;
  block.keys.emplace_back("Type", area.type);
  if (!area.path.empty()) block.keys.emplace_back("Path", area.path);
  // The template is the first Block whose name matches template_name in any case; with none found
  // the block carries only Type and Path.
  for (const ConfigBlock* t : BlocksOfKind("Block")) {
    if (!SameFolded(t->name, area.template_name)) continue;
    for (const auto& [key, value] : t->keys) {
      if (SameFolded(key, "Type") || SameFolded(key, "Path") || SameFolded(key, "Links") ||
          SameFolded(key, "Name"))
        continue;
      block.keys.emplace_back(key, value);
    }
    break;
  }
  return ConfigAddBlock(std::move(block));
}

std::vector<EffectiveLink> EffectiveAreaLinks(const ConfigBlock& area) {
  std::vector<EffectiveLink> out;
  // An address already listed is skipped, so a link both configured and added appears once, as
  // configured.
  auto add = [&](const FtnAddress& a, LinkSource source) {
    for (const EffectiveLink& e : out)
      if (e.address == a) return;
    out.push_back({a, source, IsPaused(a)});
  };
  const LinkState& state = NodeLinkState();
  for (const FtnAddress& a : ConfiguredAreaLinks(area))
    if (!state.IsRemoved(area.name, a)) add(a, LinkSource::kConfig);
  if (const std::vector<AddedLink>* added = state.Added(area.name))
    for (const AddedLink& l : *added) add(l.address, l.source);
  return out;
}

bool IsPaused(const FtnAddress& link) {
  const LinkInfo* configured = FindLink(link);
  // The block's Pause is checked apart from the state, so clearing the state's pause does not
  // resume a link paused in its block.
  return (configured != nullptr && configured->paused) || NodeLinkState().IsPaused(link);
}

}  // namespace tv::kernel
