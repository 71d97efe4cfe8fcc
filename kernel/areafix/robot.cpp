// The AreaFix / FileFix robot. A request is a netmail in the netmail area to AreaFix or AreaMgr
// (echo areas) or FileFix or FileMgr (file echoes, `FileEcho Yes`) at one of our addresses, not
// yet marked Received; its subject is the sender's Areafix.Password, its lines the commands. The
// robot works on the base after the import tossed the mail, so a request that arrived in any way
// (a packet, a local editor) is handled once: after its reply is posted it is marked Received.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kernel/areafix/areafix.h"
#include "kernel/areafix/rescan.h"
#include "kernel/config.h"
#include "kernel/kernel_text.h"
#include "kernel/str_match.h"
#include "kernel/transit/inbound_trust.h"
#include "kernel/transit/link_state.h"
#include "kernel/transit/links.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/postor_client.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// Lines of one request that are handled; the rest get one line in the reply saying so.
constexpr size_t kMaxRequestLines = 10000;
constexpr size_t kStatusColumn = 40;
constexpr size_t kMaxPasswordLength = 60;
// No tag is longer; a longer word is matched against nothing (a wildcard match costs the product
// of both lengths) and shown cut in the reply, so a line of any size gives a line of bounded size.
constexpr size_t kMaxTagLength = 255;
constexpr size_t kMaxShown = 80;

enum class Robot { kNone, kArea, kFile };

Robot RobotOf(std::string_view to_name) {
  std::string name = UpperText(TrimText(to_name));
  if (name == "AREAFIX" || name == "AREAMGR") return Robot::kArea;
  if (name == "FILEFIX" || name == "FILEMGR") return Robot::kFile;
  return Robot::kNone;
}

const char* RobotName(Robot r) {
  return r == Robot::kFile ? "FileFix" : "AreaFix";
}

std::string Dotted(std::string_view tag, std::string_view status) {
  std::string line =
      OneLineText(tag.substr(0, kMaxShown)) + (tag.size() > kMaxShown ? "... " : " ");
  while (line.size() < kStatusColumn) line += '.';
  return line + " " + std::string(status);
}

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// The areas a robot offers: message areas (not the netmail area, not BadArea, not file echoes)
// for AreaFix; `FileEcho Yes` areas for FileFix.
struct Offer {
  const ConfigBlock* block;
  std::string upper;  // the tag in upper case, for matching
};

std::vector<Offer> OfferedAreas(Robot robot) {
  std::vector<Offer> out;
  std::string bad = UpperText(TrimText(KernelKey("BadArea")));
  for (const ConfigBlock* b : BlocksOfKind("Area")) {
    bool file_echo = IsTrueText(TrimText(BlockValue(*b, "FileEcho").value_or("")));
    if (robot == Robot::kFile) {
      if (!file_echo) continue;
    } else {
      if (file_echo || !BlockValue(*b, "Type").has_value()) continue;
      if (IsTrueText(TrimText(BlockValue(*b, "Netmail").value_or("")))) continue;
      if (!bad.empty() && UpperText(b->name) == bad) continue;
    }
    out.push_back({b, UpperText(b->name)});
  }
  return out;
}

// Who may see an area: every link when the area has no Group; else the links whose Groups
// name it, and a link the configuration's Links put on the area itself.
class Access {
 public:
  explicit Access(const LinkInfo& link) : link_(link) {
    static const CharSet kSeparators(" \t,");
    std::string value;
    for (const std::string& v : BlockValues(*link.block, "Groups")) value += " " + v;
    int n = CountWords(value, kSeparators);
    for (int i = 1; i <= n; ++i) groups_.push_back(UpperText(NthWord(i, value, kSeparators)));
  }

  bool Sees(const ConfigBlock& area) const {
    std::string group = UpperText(TrimText(BlockValue(area, "Group").value_or("")));
    if (group.empty()) return true;
    for (const std::string& g : groups_)
      if (g == group) return true;
    for (const FtnAddress& a : ConfiguredAreaLinks(area))
      if (a == link_.address) return true;
    return false;
  }

 private:
  const LinkInfo& link_;
  std::vector<std::string> groups_;
};

// A Mandatory area stays linked whatever a link's AreaFix asks.
bool Mandatory(const ConfigBlock& area) {
  return IsTrueText(TrimText(BlockValue(area, "Mandatory").value_or("No")));
}

// The uplink's list of areas (Areafix.Avail.File): one area a line, its tag first, then an
// optional description; blank lines and lines starting with ';' or '#' are left out. Bounded: a
// list of any size gives a reply of bounded size.
struct AvailList {
  bool configured = false;
  bool readable = false;
  std::vector<std::pair<std::string, std::string>> areas;  // tag, description
  std::unordered_map<std::string, size_t> by_upper;
};

constexpr size_t kMaxAvailAreas = 20000;

AvailList ReadAvailList() {
  AvailList list;
  std::string path = KernelKey("Areafix.Avail.File");
  list.configured = !path.empty();
  if (!list.configured) return list;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    k::Log("areafix.avail.unreadable", {path});
    return list;
  }
  list.readable = true;
  static const CharSet kBlanks(" \t");
  std::string line;
  while (list.areas.size() < kMaxAvailAreas && std::getline(in, line)) {
    if (line.size() > 4096) line.resize(4096);
    std::string text = TrimText(line);
    if (!text.empty() && text.back() == '\r') text = TrimText(text.substr(0, text.size() - 1));
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    std::string tag = NthWord(1, text, kBlanks);
    std::string why;
    if (!IsPlainAreaTag(tag, &why)) continue;
    std::string upper = UpperText(tag);
    if (list.by_upper.count(upper) != 0) continue;
    std::string description = TrimText(text.substr(text.find(tag) + tag.size()));
    list.by_upper.emplace(upper, list.areas.size());
    list.areas.emplace_back(tag, OneLineText(description.substr(0, kMaxShown)));
  }
  return list;
}

bool Linked(const ConfigBlock& area, const FtnAddress& link) {
  return CarriesArea(area, link);
}

bool Configured(const ConfigBlock& area, const FtnAddress& link) {
  return CarriesArea(ConfiguredAreaLinks(area), link);
}

// Posts a netmail through POSTOR into LocalInbound; false (logged) when it was not written.
bool PostNetmail(const FtnAddress& from, std::string_view from_name, const FtnAddress& to,
                 std::string_view to_name, std::string_view subject,
                 const std::vector<std::string>& lines) {
  std::string folder = KernelKey("LocalInbound");
  TvHandle list = listCreate();
  for (const std::string& l : lines) k::ListAddText(list, l);
  FtnAddress ours = OurAkaFor(to);
  k::VarSet("post.Format", "Packet");
  k::VarSet("post.Name", "afix????.pkt");
  k::VarSet("post.PathName", folder);
  k::VarSet("post.Area.Tag", "");
  k::VarSet("post.Area.Type", "Netmail");
  k::VarSet("post.Msg.From", Addr2Str(from) + "," + std::string(from_name));
  k::VarSet("post.Msg.To", Addr2Str(to) + "," + OneLineText(to_name));
  k::VarSet("post.Msg.Subj", subject);
  k::VarSet("post.pkt.From", Addr2Str(ours));
  k::VarSet("post.pkt.To", Addr2Str(ours));
  k::VarSet("post.pkt.Password", "");
  k::VarSet("post.Flag", "");
  k::VarSet("post.pkt.SinglePacket", "Yes");
  k::VarSet("post.Data", PointerText(list));
  int32_t result = k::SrvExecute(postor::kServiceName, postor::kCodePost, 0);
  k::VarSet("post.Data", "");
  listFree(list);
  if (result != postor::kResultWritten) {
    k::Log("areafix.reply.failed", {Addr2Str(to), HexLong(static_cast<uint32_t>(result))});
    return false;
  }
  return true;
}

const char* const kHelp[] = {
    "Commands, one a line; the subject of the message is your password:",
    "  +AREA or AREA     link an area (wildcards * and ? allowed)",
    "  -AREA             unlink an area",
    "  %LIST             every area you may link; * marks the linked ones",
    "  %AVAIL            the areas of our uplink you may ask for",
    "  %QUERY            the areas you are linked to",
    "  %UNLINKED         the areas you are not linked to",
    "  %PAUSE            stop sending mail to you",
    "  %RESUME           send mail to you again",
    "  %RESCAN AREA [N]  send the last N messages of a linked area again",
    "                    (50 when N is not given, at most 10000; R=N is the same)",
    "  %PWD NEWPASSWORD  change your password (when allowed)",
    "  %HELP             this text",
    "A line --- ends the request.",
};

class Request {
 public:
  Request(Robot robot, const LinkInfo& link) : robot_(robot), link_(link) {
    // Areas the link may not see are not there for it: no reply names them, no wildcard matches
    // them, and a request for one is neither carried out nor forwarded to the uplink.
    Access access(link);
    for (Offer& o : OfferedAreas(robot)) {
      carried_.insert(o.upper);
      if (access.Sees(*o.block)) areas_.push_back(std::move(o));
    }
    for (size_t i = 0; i < areas_.size(); ++i) by_tag_.emplace(areas_[i].upper, i);
  }

  void Line(const std::string& raw) {
    std::string line = TrimText(raw);
    if (line.empty()) return;
    if (line[0] == '%') {
      Command(line);
      return;
    }
    std::string word = NthWord(1, line, kBlanks);
    if (word[0] == '+') {
      Add(word.substr(1));
    } else if (word[0] == '-') {
      Remove(word.substr(1));
    } else if (IsTagStart(static_cast<uint8_t>(word[0]))) {
      Add(word);
    } else {
      reply_.push_back(Dotted(word, "unknown command"));
    }
  }

  // Saves the state when something changed, then sends the rescans (a link linked by this
  // request is linked only once that is stored); the forwarded requests go to the uplink.
  void Finish() {
    if (changed_) {
      std::string error;
      if (!state_.Save(&error)) {
        k::Log("linkstate.unwritable", {state_.file(), error});
        reply_.push_back("Your changes could not be stored; please try again later.");
        for (const RescanJob& job : rescans_)
          reply_[job.reply_line] = Dotted(job.area->name, "not sent");
        state_.Load();
        return;
      }
    }
    SendRescans();
    if (!forward_.empty()) {
      const LinkInfo* up = FindLink(uplink_);
      std::string pw = TrimText(BlockValue(*up->block, "Areafix.Password").value_or(""));
      // Not from "AreaFix": the uplink's robot takes a message from a robot for an answer and
      // leaves it unhandled; its reply to the sysop lands in our netmail area for them to read.
      // The sender is the sysop (hpt's forwarded requests come from the sysop too).
      PostNetmail(OurAkaFor(uplink_), KernelKey("Sysop"), uplink_, "AreaFix", pw, forward_);
      k::Log("areafix.forwarded",
             {Addr2Str(link_.address), Addr2Str(uplink_), std::to_string(forward_.size())});
    }
  }

  std::vector<std::string>& reply() { return reply_; }

 private:
  static bool IsTagStart(uint8_t c) {
    return c > 0x20 && c != 0x7F && c != '=' && c != '&' && c != '~' && c != '#';
  }

  std::vector<size_t> Matches(const std::string& pattern) {
    std::vector<size_t> out;
    if (pattern.size() > kMaxTagLength) return out;
    std::string upper = UpperText(pattern);
    if (!HasWildcard(upper)) {
      auto it = by_tag_.find(upper);
      if (it != by_tag_.end()) out.push_back(it->second);
      return out;
    }
    for (size_t i = 0; i < areas_.size(); ++i)
      if (WildMatch(areas_[i].upper, upper)) out.push_back(i);
    return out;
  }

  void Add(const std::string& tag) {
    if (tag.empty()) {
      reply_.push_back(Dotted("+", "no area named"));
      return;
    }
    std::vector<size_t> found = Matches(tag);
    if (found.empty()) {
      if (carried_.count(UpperText(tag)) != 0)
        reply_.push_back(Dotted(tag, "not found"));
      else
        NotCarried(tag);
      return;
    }
    for (size_t i : found) {
      const ConfigBlock& area = *areas_[i].block;
      if (Linked(area, link_.address)) {
        reply_.push_back(Dotted(area.name, "already linked"));
        continue;
      }
      state_.Link(area.name, link_.address, LinkSource::kAreafix);
      changed_ = true;
      reply_.push_back(Dotted(area.name, "added"));
      k::Log("areafix.linked", {area.name, Addr2Str(link_.address)});
    }
  }

  // A tag we do not carry: forwarded to the uplink when there is one that may be asked.
  void NotCarried(const std::string& tag) {
    std::string why;
    std::optional<std::string> up_text = GlobalValue("Areafix.Uplink");
    FtnAddress up;
    if (robot_ != Robot::kArea || HasWildcard(tag) || !up_text.has_value() ||
        !ParseAddress(TrimText(*up_text), &up) || up == link_.address || FindLink(up) == nullptr ||
        !IsPlainAreaTag(tag, &why)) {
      reply_.push_back(Dotted(tag, "not found"));
      return;
    }
    // With the uplink's list at hand only what it offers is asked for.
    const AvailList& avail = Avail();
    if (avail.readable && avail.by_upper.count(UpperText(tag)) == 0) {
      reply_.push_back(Dotted(tag, "not found"));
      return;
    }
    for (const PendingRequest& p : state_.pending()) {
      if (SameFolded(p.tag, tag) && p.requester == link_.address) {
        reply_.push_back(Dotted(tag, "already requested from uplink"));
        return;
      }
    }
    bool asked = false;
    for (const PendingRequest& p : state_.pending()) asked = asked || SameFolded(p.tag, tag);
    state_.AddPending({tag, link_.address, up, static_cast<int64_t>(std::time(nullptr))});
    changed_ = true;
    uplink_ = up;
    if (!asked) forward_.push_back("+" + tag);
    reply_.push_back(Dotted(tag, "forwarded to uplink"));
  }

  void Remove(const std::string& tag) {
    std::vector<size_t> found = Matches(tag);
    if (found.empty()) {
      reply_.push_back(Dotted(tag.empty() ? "-" : tag, "not found"));
      return;
    }
    for (size_t i : found) {
      const ConfigBlock& area = *areas_[i].block;
      if (!Linked(area, link_.address)) {
        if (!HasWildcard(tag)) reply_.push_back(Dotted(area.name, "not linked"));
        continue;
      }
      // A wildcard removes only what may be removed; a mandatory area named is refused.
      if (Mandatory(area)) {
        if (!HasWildcard(tag)) reply_.push_back(Dotted(area.name, "mandatory, not removed"));
        k::Log("areafix.mandatory.kept", {area.name, Addr2Str(link_.address)});
        continue;
      }
      state_.Unlink(area.name, link_.address, Configured(area, link_.address));
      changed_ = true;
      reply_.push_back(Dotted(area.name, "removed"));
      k::Log("areafix.unlinked", {area.name, Addr2Str(link_.address)});
    }
  }

  void Command(const std::string& line) {
    std::string word = UpperText(NthWord(1, line, kBlanks));
    if (word == "%HELP") {
      for (const char* h : kHelp) reply_.push_back(h);
    } else if (word == "%AVAIL") {
      AvailReply();
    } else if (word == "%LIST") {
      reply_.push_back("Areas you may link (* linked):");
      for (const Offer& o : areas_)
        reply_.push_back((Linked(*o.block, link_.address) ? "* " : "  ") + o.block->name);
      reply_.push_back("");
    } else if (word == "%QUERY" || word == "%LINKED") {
      reply_.push_back("Areas you are linked to:");
      for (const Offer& o : areas_)
        if (Linked(*o.block, link_.address)) reply_.push_back("  " + o.block->name);
      reply_.push_back("");
    } else if (word == "%UNLINKED") {
      reply_.push_back("Areas you are not linked to:");
      for (const Offer& o : areas_)
        if (!Linked(*o.block, link_.address)) reply_.push_back("  " + o.block->name);
      reply_.push_back("");
    } else if (word == "%PAUSE" || word == "%RESUME") {
      bool pause = word == "%PAUSE";
      if (state_.IsPaused(link_.address) != pause) {
        state_.SetPaused(link_.address, pause);
        changed_ = true;
        k::Log(pause ? "areafix.paused" : "areafix.resumed", {Addr2Str(link_.address)});
      }
      // `Pause Yes` in the link's block wins over its own %RESUME.
      const LinkInfo* configured = FindLink(link_.address);
      bool held = !pause && configured != nullptr && configured->paused;
      reply_.push_back(Dotted(word, held ? "paused by the sysop" : pause ? "paused" : "resumed"));
    } else if (word == "%RESCAN") {
      Rescan(line);
    } else if (word == "%PWD") {
      Password(NthWord(2, line, kBlanks), CountWords(line, kBlanks));
    } else {
      reply_.push_back(Dotted(word, "unknown command"));
    }
  }

  const AvailList& Avail() {
    if (!avail_.has_value()) avail_ = ReadAvailList();
    return *avail_;
  }

  // %AVAIL: what the uplink offers, from its list; areas we carry and the link may not see are
  // left out, those it is linked to marked.
  void AvailReply() {
    const AvailList& avail = Avail();
    if (robot_ != Robot::kArea || !avail.readable) {
      reply_.push_back(Dotted("%AVAIL", "no list of the uplink's areas here; %LIST shows ours"));
      return;
    }
    reply_.push_back("Areas of the uplink you may ask for (* linked):");
    for (const auto& [tag, description] : avail.areas) {
      std::string upper = UpperText(tag);
      auto ours = by_tag_.find(upper);
      if (ours == by_tag_.end() && carried_.count(upper) != 0) continue;
      bool linked = ours != by_tag_.end() && Linked(*areas_[ours->second].block, link_.address);
      std::string line = (linked ? "* " : "  ") + OneLineText(tag);
      if (!description.empty()) line += " " + description;
      reply_.push_back(line);
    }
    reply_.push_back("");
  }

  // "%RESCAN AREA [N]" or "%RESCAN AREA R=N": the area (wildcards allowed) must be linked, as it
  // is after this request's lines above. The messages are written in Finish.
  void Rescan(const std::string& line) {
    std::string tag = NthWord(2, line, kBlanks);
    if (robot_ != Robot::kArea) {
      reply_.push_back(Dotted(tag.empty() ? "%RESCAN" : tag, "rescan not available"));
      return;
    }
    if (tag.empty()) {
      reply_.push_back(Dotted("%RESCAN", "no area named: %RESCAN AREA [N]"));
      return;
    }
    size_t count = kRescanDefault;
    bool capped = false;
    if (CountWords(line, kBlanks) > 3 || !RescanCount(NthWord(3, line, kBlanks), &count, &capped)) {
      reply_.push_back(Dotted(tag, "bad number of messages"));
      return;
    }
    if (IsPaused(link_.address)) {
      reply_.push_back(Dotted(tag, "not sent: mail to you is paused"));
      return;
    }
    std::vector<size_t> found = Matches(tag);
    bool any = false;
    for (size_t i : found) {
      const ConfigBlock& area = *areas_[i].block;
      if (!Linked(area, link_.address)) {
        if (!HasWildcard(tag)) reply_.push_back(Dotted(area.name, "not linked"));
        continue;
      }
      any = true;
      rescans_.push_back({&area, count, capped, reply_.size()});
      reply_.push_back(Dotted(area.name, "rescan"));  // the count once it is sent
    }
    if (found.empty())
      reply_.push_back(Dotted(tag, "not found"));
    else if (!any && HasWildcard(tag))
      reply_.push_back(Dotted(tag, "not linked"));
  }

  // The count word: empty (the default), N or R=N; a number past the cap is cut to it.
  static bool RescanCount(std::string word, size_t* count, bool* capped) {
    if (word.empty()) return true;
    if (word.size() > 2 && (word[0] == 'R' || word[0] == 'r') && word[1] == '=') word.erase(0, 2);
    size_t n = 0;
    for (char c : word) {
      if (c < '0' || c > '9') return false;
      // Saturates past the cap: a number of any length neither overflows nor is taken for a
      // small one.
      n = std::min<size_t>(n * 10 + static_cast<size_t>(c - '0'), kRescanMax + 1);
    }
    if (n == 0) return false;
    *capped = n > kRescanMax;
    *count = std::min(n, kRescanMax);
    return true;
  }

  // Writes the rescans this request asked for and makes their packets final; each gets its line
  // of the reply. A failed write spoils the packets of all of them: none is sent then.
  void SendRescans() {
    if (rescans_.empty()) return;
    Rescanner rescanner;
    std::vector<Rescanner::Result> results;
    std::string write_error;
    for (const RescanJob& job : rescans_) {
      Rescanner::Result r;
      if (!write_error.empty()) {
        r.ok = false;
      } else {
        r = rescanner.Area(*job.area, link_, job.count);
        if (r.write_failed) write_error = r.error.empty() ? "write failed" : r.error;
      }
      results.push_back(r);
    }
    BaseStatus finished =
        write_error.empty() ? rescanner.Finish() : BaseStatus::Error("", -1, write_error);
    if (!finished.ok && write_error.empty())
      write_error =
          finished.file.empty() ? finished.reason : finished.file + ": " + finished.reason;
    for (size_t i = 0; i < rescans_.size(); ++i) {
      const RescanJob& job = rescans_[i];
      const Rescanner::Result& r = results[i];
      if (!r.ok || !write_error.empty()) {
        k::Log("areafix.rescan.failed", {job.area->name, Addr2Str(link_.address),
                                         r.ok || r.error.empty() ? write_error : r.error});
        reply_[job.reply_line] = Dotted(job.area->name, "rescan failed; please try again later");
        continue;
      }
      k::Log("areafix.rescan", {job.area->name, Addr2Str(link_.address), std::to_string(r.sent)});
      std::string status =
          std::to_string(r.sent) + (r.sent == 1 ? " message" : " messages") + " sent";
      if (job.capped) status += " (at most " + std::to_string(kRescanMax) + " a rescan)";
      reply_[job.reply_line] = Dotted(job.area->name, status);
    }
  }

  void Password(const std::string& word, int words) {
    if (!IsTrueText(TrimText(BlockValue(*link_.block, "Areafix.AllowPwd").value_or("No")))) {
      reply_.push_back(Dotted("%PWD", "no access"));
      return;
    }
    bool plain = words == 2 && !word.empty() && word.size() <= kMaxPasswordLength;
    for (char c : word) plain = plain && static_cast<uint8_t>(c) > 0x20 && c != 0x7F;
    if (!plain) {
      reply_.push_back(Dotted("%PWD", "not changed: one word of 1 to 60 characters"));
      return;
    }
    state_.SetPassword(link_.address, word);
    changed_ = true;
    k::Log("areafix.password.changed", {Addr2Str(link_.address)});
    reply_.push_back(Dotted("%PWD", "password changed"));
  }

  static inline const CharSet kBlanks{" \t"};
  Robot robot_;
  const LinkInfo& link_;
  LinkState& state_ = NodeLinkState();
  std::vector<Offer> areas_;  // the areas the link may see
  std::unordered_map<std::string, size_t> by_tag_;
  std::unordered_set<std::string> carried_;  // every area offered, seen or not (upper case)
  std::optional<AvailList> avail_;
  std::vector<std::string> reply_;
  std::vector<std::string> forward_;
  struct RescanJob {
    const ConfigBlock* area;
    size_t count;
    bool capped;
    size_t reply_line;  // the reply's line for it, filled in once it is sent
  };
  std::vector<RescanJob> rescans_;
  FtnAddress uplink_;
  bool changed_ = false;
};

bool IsTearLine(const std::string& line) {
  return line == "---" || line.rfind("--- ", 0) == 0;
}

// Handles one request; false when its reply could not be posted (it stays unhandled).
bool Handle(Robot robot, const StoredMessage& m) {
  std::string robot_name = RobotName(robot);
  std::vector<std::string> reply;
  const LinkInfo* link = FindLink(m.from);
  std::string given = NthWord(1, m.subject, CharSet(" \t"));
  const char* refusal = nullptr;
  if (link == nullptr)
    refusal = "unknown system";
  else if (LinkPassword(*link, PasswordUse::kAreafix).empty())
    refusal = "no AreaFix password is set for you";
  else if (!PasswordMatches(*link, PasswordUse::kAreafix, given))
    refusal = "wrong password";
  if (refusal != nullptr) {
    k::Log("areafix.refused", {Addr2Str(m.from), refusal});
    reply.push_back("Your request was not handled: " + std::string(refusal) + ".");
    reply.push_back("Nothing was changed.");
    return PostNetmail(m.to, robot_name, m.from, m.from_name,
                       robot_name + " reply: request refused", reply);
  }

  size_t handled = 0, skipped = 0;
  Request request(robot, *link);
  for (const std::string& line : m.lines) {
    if (!line.empty() && line[0] == '\x01') continue;
    if (IsTearLine(line)) break;
    if (line.rfind(" * Origin:", 0) == 0) continue;
    if (handled == kMaxRequestLines) {
      ++skipped;
      continue;
    }
    ++handled;
    request.Line(line);
  }
  k::Log("areafix.request", {Addr2Str(m.from), std::to_string(handled)});
  request.Finish();
  reply = std::move(request.reply());
  if (skipped > 0)
    reply.push_back(std::to_string(skipped) + " more lines were not handled: at most " +
                    std::to_string(kMaxRequestLines) + " lines make one request.");
  if (reply.empty()) reply.push_back("Your request held no commands; send %HELP for help.");
  return PostNetmail(m.to, robot_name, m.from, m.from_name,
                     robot_name + " reply: node change request", reply);
}

}  // namespace

int ProcessAreafixRequests() {
  int handled = 0;
  MessageArea netmail;
  bool found = false;
  for (const ConfigBlock* b : BlocksOfKind("Area")) {
    found = MessageAreaOf(b->handle, &netmail) && netmail.netmail && !netmail.path.empty();
    if (found) break;
  }
  if (!found) return 0;
  // A netmail area that holds nothing yet holds no request either; opening it would make it.
  if (!MessageBaseExists(netmail.type, netmail.path)) return 0;
  BaseStatus status;
  std::unique_ptr<MessageBase> base = OpenMessageBase(netmail.type, netmail.path, &status);
  if (base == nullptr) {
    k::Log("areafix.base.error", {netmail.tag, status.file, status.reason});
    return 0;
  }
  bool have_folder = !KernelKey("LocalInbound").empty();
  for (uint32_t number : base->Numbers()) {
    StoredMessage m;
    if (!base->Read(number, &m).ok) continue;
    Robot robot = RobotOf(m.to_name);
    if (robot == Robot::kNone || (m.attributes & kAttrReceived) != 0 || !IsOurAddress(m.to))
      continue;
    if (!have_folder) {
      // Without a folder for our own packets no reply can go out; the request waits.
      k::Log("areafix.no.localinbound", {Addr2Str(m.from)});
      return handled;
    }
    if (RobotOf(m.from_name) != Robot::kNone) {
      // Another robot's answer (to a request we forwarded, say): answering it could start two
      // robots replying to each other for ever.
      k::Log("areafix.robot.ignored", {Addr2Str(m.from), OneLineText(m.from_name)});
    } else if (!Handle(robot, m)) {
      continue;
    } else {
      ++handled;
    }
    m.attributes |= kAttrReceived;
    BaseStatus st = base->Update(m);
    if (!st.ok) k::Log("areafix.base.error", {netmail.tag, st.file, st.reason});
  }
  return handled;
}

}  // namespace tv::kernel
