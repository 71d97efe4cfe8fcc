/*
 * Turns a parsed fidoconfig, given as an ordered run of lines and reader notes, into the text of
 * an equivalent configuration in this program's format. ConvertFidoconfig feeds each item to a
 * Converter through Line or Note, then calls Finish once. The Converter builds Sections in output
 * order, each holding key-value lines and comments. Top-level keys go in at once, while links are
 * gathered in LinkModels and archivers in ArchiverModels and completed only in Finish, because
 * later lines such as routes, defaults, pack and unpack still change them. Anything not carried
 * over is written as a comment at its place and added to ConvertResult's lost list, before Write
 * renders the sections as text.
 */
#include "kernel/convert/fidoconfig_convert.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "kernel/config_schema.h"
#include "kernel/convert/fidoconfig_keywords.h"
#include "kernel/kernel_text.h"
#include "kernel/transit/links.h"

namespace tv::kernel::convert {

namespace {

// Gives zone:net/node, adding .point only when it is nonzero; for example 2:5020/1 with point 0
// stays "2:5020/1", and point 3 gives "2:5020/1.3".
std::string AddrText(const FtnAddress& a) {
  std::string s =
      std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  return a.point != 0 ? s + "." + std::to_string(a.point) : s;
}

// ASCII-only case change; other bytes pass unchanged. Upper serves as the case-insensitive key of
// archivers and area tags.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Words of a line; a word that starts with a double quote runs to the word that ends with one
// (fidoconfig's descriptions, -d "Linux development"), quotes removed.
std::vector<std::string> Words(std::string_view text) {
  // Only a quote at the start of a word opens a quoted word. An escaped quote (\") does not close
  // it, and the backslash stays in the word. An unclosed quote runs to the end of the line. For
  // example, -d "Linux dev" -g A gives -d, Linux dev, -g and A.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    if (text[i] == '"') {
      size_t end = i + 1;
      while (end < text.size() && !(text[end] == '"' && text[end - 1] != '\\')) ++end;
      words.emplace_back(text.substr(i + 1, end - i - 1));
      // Steps past the closing quote; for an unclosed quote this lands beyond the end, and the
      // outer loop stops.
      i = end + 1;
      continue;
    }
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// A fidoconfig boolean: no word at all means on.
bool FcBool(std::string_view value) {
  // A present value is judged by IsTrueText, so "autoCreate" alone is on and "autoCreate off" is
  // whatever IsTrueText makes of "off".
  std::string v = TrimText(value);
  return v.empty() || IsTrueText(v);
}

// Matching ignores case and surrounding blanks, and the result is the canonical spelling, such as
// "Crash" for "crash".
std::optional<std::string> FlavourWord(std::string_view word) {
  for (const char* f : {"Normal", "Hold", "Crash", "Direct", "Immediate"})
    if (SameFolded(f, TrimText(word))) return std::string(f);
  return std::nullopt;
}

// Known archive formats: the name an unpack line's signature gets, and the signature a pack
// line of that name lacks when no unpack line gives one.
constexpr struct {
  const char* name;
  long offset;
  const char* hex;
} kFormats[] = {
    {"ZIP", 0, "504B0304"},    {"ARJ", 0, "60EA"},        {"RAR", 0, "52617221"},
    {"RAR", 28, "52534658"},   {"7Z", 0, "377ABCAF271C"}, {"LHA", 2, "2D6C68"},
    {"ZOO", 0, "5A4F4F"},      {"ARC", 0, "1A"},          {"HA", 0, "4841"},
    {"JAR", 14, "1A4A61721B"},
};

// One line of the output: a key and its value, or (key empty) a comment.
struct OutLine {
  std::string key, value, comment;
};

// A part of the output: top-level lines (kind empty) or a block.
struct Section {
  // The kind is empty for top-level lines; otherwise it is the block keyword written before the
  // name, and the block is closed by End.
  std::string kind, name;
  std::vector<std::string> head;  // comments above the block
  std::vector<OutLine> lines;
  bool dropped = false;  // written as comments only (a link without an address)
};

// A link's settings are gathered here and written only in FinishLink, because later lines (routes,
// the link's own lines after its defaults) can still change them. The section field is the index
// of the link's block in sections_.
struct LinkModel {
  size_t section = 0;
  FcSpot spot;
  std::string name;
  std::optional<FtnAddress> aka;
  // The optionals tell "not given" from "given as empty": FinishLink falls back to the general
  // password only when a specific one is unset.
  std::optional<std::string> password, pktpwd, ticpwd, areafixpwd, filefixpwd;
  FcSpot filefix_spot;
  std::optional<std::pair<FtnAddress, FcSpot>> our_aka;
  std::string packer;
  FcSpot packer_spot;
  // Records that arcmailSize was given, so the global defArcmailSize is not added on top of it.
  bool bundle_size = false;
  bool auto_create = false;
  std::string auto_defaults, link_group;
  FcSpot auto_spot;
  std::string netmail_flavour = "Normal";
  // Set by netMailFlavour or by the first route through the link; after that, routes with a
  // different flavour are reported instead of changing it.
  bool netmail_flavour_given = false;  // by netMailFlavour or by a route through the link
  bool forward_requests = false;
  std::string forward_file;
  FcSpot forward_spot;
};

// The options of an echo or file area line, defaults first.
struct AreaOptions {
  // The echo and file defaults are whole AreaOptions. Every area line starts from a copy of them,
  // so a default link list or group is carried into each later area.
  std::string type;  // Squish, Jam, Msg, Passthrough; "" : Squish
  std::string group, description;
  bool mandatory = false;
  std::optional<std::string> dupe_check;
  std::optional<FtnAddress> aka;
  FcSpot aka_spot;
  std::string purge_days, purge_max;
  std::vector<std::string> links;  // "ADDRESS" or "ADDRESS:ro"
};

class Converter {
 public:
  // The schema is built without plug-ins, so purge_keys_ reflects only the kernel's Area table.
  // getcwd anchors relative paths; if it fails, cwd_ stays empty and Absolute leaves paths as
  // given.
  explicit Converter(ConvertResult* out) : out_(out) {
    KeySchema schema = BuildKeySchema({});
    purge_keys_ =
        schema.Find("Area", "Purge.Days") != nullptr && schema.Find("Area", "Purge.Max") != nullptr;
    char buf[4096];
    cwd_ = getcwd(buf, sizeof buf) != nullptr ? buf : "";
  }

  // The keyword is the text before the first blank or tab, and the rest is trimmed. Link keywords
  // go to the pending defaults while a linkDefaults block is open, otherwise to the most recent
  // link; everything else goes to the top-level handler.
  void Line(const FcLine& line) {
    spot_ = line.spot;
    text_ = line.text;
    size_t blank = line.text.find_first_of(" \t");
    std::string keyword = line.text.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : TrimText(line.text.substr(blank));
    FcKeywordInfo info = FindFcKeyword(keyword);
    if (info.kind == FcKeyword::kNone) {
      Lost(Global(), "convert.keyword.unknown",
           keyword + ": not a keyword of fidoconfig, hpt or htick");
      return;
    }
    if (IsLinkKeyword(info.kind)) {
      if (in_defaults_) {
        // Stored raw and replayed for each later link line, since the defaults apply to links not
        // yet seen.
        defaults_.push_back(line);
        return;
      }
      if (links_.empty()) {
        Lost(Global(), "convert.link.none", keyword + ": no link before it");
        return;
      }
      LinkKeyword(info, keyword, rest, links_.back());
      return;
    }
    Global(info, keyword, rest);
  }

  // The reader's own findings are reported at their place. text_ is cleared so no source line is
  // echoed beneath them.
  void Note(const FcNote& note) {
    spot_ = note.spot;
    text_.clear();
    Lost(Global(), note.id, note.reason);
  }

  // Order matters. Shared inbounds are settled first. FinishLink marks links without an aka as
  // dropped, and FinishArchivers then skips those links. The implicit duplicate report is placed
  // at the first area concerned. Write renders everything last.
  void Finish() {
    SharedInbounds();
    for (LinkModel& link : links_) FinishLink(link);
    FinishArchivers();
    if (implicit_dupes_ > 0) {
      spot_ = first_implicit_dupe_;
      text_.clear();
      Lost(first_implicit_dupe_section_, "convert.area.dupecheck.default",
           std::to_string(implicit_dupes_) +
               " areas have no -dupeCheck: hpt tosses their duplicates, trelvane drops them");
    }
    Write();
  }

 private:
  // --- output --------------------------------------------------------------------------------

  size_t Global() {
    // Reuses the last section when it is top-level, so consecutive global lines share one section.
    // After a block, a new top-level section starts, which keeps the output in the order of the
    // source.
    if (sections_.empty() || !sections_.back().kind.empty()) sections_.push_back(Section());
    return sections_.size() - 1;
  }

  // Always appends a new section, even for a name used before; the returned index stays valid
  // because sections are only appended, never removed.
  size_t Block(const std::string& kind, const std::string& name) {
    Section s;
    s.kind = kind;
    s.name = name;
    sections_.push_back(std::move(s));
    return sections_.size() - 1;
  }

  // A value the configuration reads back as written, or nullopt (a value over 255 bytes, a
  // control byte, "${", which would be read as an environment variable).
  static std::optional<std::string> Written(const std::string& value) {
    // Values with a leading or trailing blank, or with a double quote, are wrapped in quotes, with
    // inner quotes doubled: ` a"b` becomes `" a""b"`, while `abc` is returned as is. Tabs are the
    // only control byte let through.
    if (value.size() > 250 || value.find("${") != std::string::npos) return std::nullopt;
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::nullopt;
    bool quote =
        !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                           value.back() == '\t' || value.find('"') != std::string::npos);
    if (!quote) return value;
    std::string out = "\"";
    for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }

  // Adds KEY VALUE to a section; a value that cannot be written is reported instead.
  bool Put(size_t section, const std::string& key, const std::string& value) {
    std::optional<std::string> w = Written(value);
    if (!w.has_value()) {
      Lost(section, "convert.value.unwritable",
           key + ": the value holds a control byte or ${, or is longer than 250 bytes");
      return false;
    }
    sections_[section].lines.push_back({key, *w, ""});
    return true;
  }

  // A key of one value: a later line (a link's own after its defaults) replaces the earlier,
  // as fidoconfig's last line wins.
  bool Set(size_t section, const std::string& key, const std::string& value) {
    std::vector<OutLine>& lines = sections_[section].lines;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].key == key) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    return Put(section, key, value);
  }

  // Control bytes become '?', so text from the source cannot split a comment line in the output.
  static std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
  }

  void Comment(size_t section, const std::string& text) {
    sections_[section].lines.push_back({"", "", Printable(text)});
  }

  // The location comes from spot_ and the echoed line from text_. Callers therefore set both
  // before reporting, so each comment points at the line it concerns rather than the one being
  // read.
  void Annotated(size_t section, bool lost, const std::string& id, const std::string& reason) {
    std::string where =
        spot_.file.empty() ? "" : ", " + spot_.file + ":" + std::to_string(spot_.line);
    Comment(section, std::string(lost ? "not carried over" : "kept as a comment") + " (" + id +
                         where + "): " + reason);
    if (!text_.empty()) Comment(section, "  " + text_);
  }

  // Lost reports go both into the output as comments and into out_->lost; Kept ones only add a
  // comment and bump the count of kept comments.
  void Lost(size_t section, const std::string& id, const std::string& reason) {
    Annotated(section, true, id, reason);
    out_->lost.push_back({spot_, id, reason});
  }

  void Kept(size_t section, const std::string& id, const std::string& reason) {
    Annotated(section, false, id, reason);
    ++out_->kept_as_comments;
  }

  // Leading "./" segments are stripped before joining: with cwd "/home/n", "./in" gives
  // "/home/n/in". Other relative forms such as "../x" are only prefixed, and an empty path stays
  // empty.
  std::string Absolute(const std::string& path) const {
    if (path.empty() || path[0] == '/' || cwd_.empty()) return path;
    std::string p = path;
    while (p.size() >= 2 && p.compare(0, 2, "./") == 0) p = p.substr(2);
    return cwd_ + "/" + p;
  }

  // --- top level -----------------------------------------------------------------------------

  void Global(const FcKeywordInfo& info, const std::string& keyword, const std::string& rest) {
    size_t g = Global();
    switch (info.kind) {
      case FcKeyword::kNoEffect:
        Kept(g, "convert.keyword.noeffect", keyword + ": " + info.reason);
        return;
      case FcKeyword::kUnsupported:
        Lost(g, "convert.keyword.unsupported", keyword + ": " + info.reason);
        return;
      case FcKeyword::kAddress: {
        FtnAddress a;
        // Only the first word is read as the address; any further words are ignored.
        std::string word = Words(rest).empty() ? "" : Words(rest)[0];
        if (!ParseAddress(word, &a)) {
          Lost(g, "convert.address.bad", "address: '" + word + "' is no address");
          return;
        }
        // The addresses are kept in order for OurAkaFor, where the first one is the fallback for a
        // zone we have no address in.
        addresses_.push_back(a);
        Put(g, "Address", AddrText(a));
        return;
      }
      case FcKeyword::kSysop:
        Put(g, "Sysop", rest);
        return;
      case FcKeyword::kInbound:
        Folder(g, "Inbound.Insecure", rest);
        return;
      case FcKeyword::kProtInbound:
        Folder(g, "Inbound", rest);
        return;
      case FcKeyword::kLocalInbound:
        Folder(g, "LocalInbound", rest);
        return;
      case FcKeyword::kOutbound:
        Folder(g, "Outbound", rest);
        return;
      case FcKeyword::kLogFileDir: {
        std::string dir = Absolute(rest);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        Put(g, "LogFile", dir + "/trelvane.log");
        return;
      }
      case FcKeyword::kMsgBaseDir:
        // Not written as a key: it is only the base folder of the autocreate templates built in
        // FinishLink, so it must precede the links that use it.
        msg_base_dir_ = Absolute(rest);
        Kept(g, "convert.msgbasedir",
             "msgBaseDir: the folder of areas created on first mail (AutoCreate.Template)");
        return;
      case FcKeyword::kDefArcmailSize:
        // Kept raw; FinishLink adds it to each link that gave no arcmailSize of its own.
        default_bundle_size_ = TrimText(rest);
        Kept(g, "convert.defarcmailsize",
             "defArcmailSize: Bundle.Size of each link that sets no arcmailSize");
        return;
      case FcKeyword::kPack:
        Pack(rest);
        return;
      case FcKeyword::kUnpack:
        Unpack(rest);
        return;
      case FcKeyword::kRoute:
        Route(rest);
        return;
      case FcKeyword::kRouteFile:
        Lost(g, "convert.route.file",
             "routeFile: files attached to netmail are not routed by trelvane");
        return;
      case FcKeyword::kEchoArea:
      case FcKeyword::kLocalArea:
      case FcKeyword::kNetmailArea:
      case FcKeyword::kBadArea:
      case FcKeyword::kDupeArea:
        Area(info.kind, keyword, rest);
        return;
      case FcKeyword::kFileArea:
        FileArea(rest);
        return;
      case FcKeyword::kEchoAreaDefaults:
      case FcKeyword::kFileAreaDefaults: {
        // A defaults line replaces the earlier defaults entirely rather than merging with them. A
        // lone "off" clears them, and a leading "passthrough" makes later areas passthrough.
        AreaOptions& d =
            info.kind == FcKeyword::kEchoAreaDefaults ? echo_defaults_ : file_defaults_;
        d = AreaOptions();
        std::vector<std::string> words = Words(rest);
        if (words.size() == 1 && SameFolded(words[0], "off")) words.clear();
        size_t i = 0;
        if (!words.empty() && SameFolded(words[0], "passthrough")) {
          d.type = "Passthrough";
          i = 1;
        }
        // The result of Options is not checked: reading stops at a bad word, but the options
        // already read stay in the defaults.
        size_t section = Global();
        Options(words, i, &d, section, info.kind == FcKeyword::kFileAreaDefaults);
        Kept(section, "convert.areadefaults", keyword + ": applied to the areas that follow");
        return;
      }
      case FcKeyword::kLink: {
        // A link line also ends any open linkDefaults block. The link's block is created now so it
        // appears at this place in the output; its name is filled in when the aka is read.
        in_defaults_ = false;
        LinkModel link;
        link.spot = spot_;
        link.name = rest;
        link.section = Block("Link", "");
        links_.push_back(std::move(link));
        // The defaults collected so far apply to each new link, as fidoconfig copies them.
        for (const FcLine& d : defaults_) {
          FcSpot keep = spot_;
          std::string keep_text = text_;
          spot_ = d.spot;
          text_ = d.text;
          size_t blank = d.text.find_first_of(" \t");
          std::string kw = d.text.substr(0, blank);
          LinkKeyword(FindFcKeyword(kw), kw,
                      blank == std::string::npos ? "" : TrimText(d.text.substr(blank)),
                      links_.back());
          spot_ = keep;
          text_ = keep_text;
        }
        return;
      }
      case FcKeyword::kLinkDefaults: {
        // An empty argument opens a block just as "begin" does; "destroy" both closes the block
        // and forgets the lines gathered so far.
        std::string word = Lower(TrimText(rest));
        if (word.empty() || word == "begin") {
          in_defaults_ = true;
        } else if (word == "end") {
          in_defaults_ = false;
        } else if (word == "destroy") {
          in_defaults_ = false;
          defaults_.clear();
        } else {
          Lost(g, "convert.linkdefaults.bad", "linkDefaults " + rest + ": begin, end or destroy");
          return;
        }
        Kept(g, "convert.linkdefaults", "linkDefaults: applied to each link that follows");
        return;
      }
      default:
        return;
    }
  }

  // Records the folder in inbounds_ only when it was written, so SharedInbounds never removes a
  // line that does not exist.
  void Folder(size_t g, const char* key, const std::string& value) {
    std::string v = TrimText(value);
    if (v.empty()) {
      Lost(g, "convert.value.missing", std::string(key) + ": no folder given");
      return;
    }
    std::string dir = Absolute(v);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (Put(g, key, dir)) inbounds_.push_back({key, dir, g, spot_, text_});
  }

  // One folder under two inbound keys would give what arrives there two trusts (check refuses
  // it): fidoconfig's inbound and protInbound are often one folder. It stays the more trusted
  // one; the other key is left out and reported.
  void SharedInbounds() {
    // A lower rank means more trust. For every pair with the same folder, the less trusted key's
    // line is removed and reported. For example, an inbound and a protInbound on one folder keep
    // only Inbound and lose Inbound.Insecure.
    static const char* const kTrust[] = {"LocalInbound", "Inbound", "Inbound.Insecure"};
    auto rank = [](const std::string& key) {
      for (size_t i = 0; i < 3; ++i)
        if (key == kTrust[i]) return i;
      return size_t{3};
    };
    for (const InboundLine& a : inbounds_) {
      if (rank(a.key) > 2) continue;
      for (const InboundLine& b : inbounds_) {
        if (rank(b.key) > 2 || rank(b.key) <= rank(a.key) || a.dir != b.dir) continue;
        std::vector<OutLine>& lines = sections_[b.section].lines;
        for (size_t i = 0; i < lines.size(); ++i) {
          if (lines[i].key == b.key) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
        spot_ = b.spot;
        text_ = b.text;
        Lost(b.section, "convert.inbound.shared",
             b.key + " " + b.dir + ": the same folder as " + a.key +
                 "; each inbound gives its own trust here, so it is read as " + a.key + " only");
      }
    }
  }

  // --- links ---------------------------------------------------------------------------------

  void LinkKeyword(const FcKeywordInfo& info, const std::string& keyword, const std::string& rest,
                   LinkModel& link) {
    size_t s = link.section;
    std::string v = TrimText(rest);
    // Most link keywords take only their first word; a missing value gives an empty first word.
    std::string first = Words(v).empty() ? "" : Words(v)[0];
    switch (info.kind) {
      case FcKeyword::kLinkNoEffect:
        Kept(s, "convert.keyword.noeffect", keyword + ": " + info.reason);
        return;
      case FcKeyword::kLinkUnsupported:
        Lost(s, "convert.keyword.unsupported", keyword + ": " + info.reason);
        return;
      case FcKeyword::kAka: {
        FtnAddress a;
        if (!ParseAddress(first, &a)) {
          Lost(s, "convert.address.bad", "aka: '" + first + "' is no address");
          return;
        }
        // Two links may not share an aka; a repeat is reported, and the later link keeps whatever
        // aka it had, or none, in which case it is dropped in FinishLink.
        for (const LinkModel& other : links_) {
          if (&other != &link && other.aka.has_value() && *other.aka == a) {
            Lost(s, "convert.link.twice", "aka: " + AddrText(a) + " is another link's already");
            return;
          }
        }
        link.aka = a;
        sections_[s].name = AddrText(a);
        return;
      }
      case FcKeyword::kOurAka: {
        FtnAddress a;
        if (!ParseAddress(first, &a)) {
          Lost(s, "convert.address.bad", "ourAka: '" + first + "' is no address");
          return;
        }
        link.our_aka = std::make_pair(a, spot_);
        return;
      }
      case FcKeyword::kPassword:
        // An empty value still sets the optional, so FinishLink writes no password for this kind
        // and does not fall back to the general one.
        link.password = first;
        return;
      case FcKeyword::kPktPwd:
        link.pktpwd = first;
        return;
      case FcKeyword::kTicPwd:
        link.ticpwd = first;
        return;
      case FcKeyword::kAreafixPwd:
        link.areafixpwd = first;
        return;
      case FcKeyword::kFilefixPwd:
        link.filefixpwd = first;
        link.filefix_spot = spot_;
        return;
      case FcKeyword::kPacker:
        // "none" is stored as an empty packer, which FinishArchivers reads as plain packets and
        // skips.
        link.packer = SameFolded(first, "none") ? "" : first;
        link.packer_spot = spot_;
        return;
      case FcKeyword::kEchoMailFlavour:
      case FcKeyword::kNetMailFlavour:
      case FcKeyword::kFileEchoFlavour: {
        std::optional<std::string> f = FlavourWord(first);
        if (!f.has_value()) {
          Lost(s, "convert.flavour.bad", keyword + ": '" + first + "' is no flavour");
          return;
        }
        const char* key = info.kind == FcKeyword::kEchoMailFlavour  ? "Echomail.Flavour"
                          : info.kind == FcKeyword::kNetMailFlavour ? "Netmail.Flavour"
                                                                    : "File.Flavour";
        Set(s, key, *f);
        // The netmail flavour is also remembered on the model, since Route compares its own
        // flavour against it.
        if (info.kind == FcKeyword::kNetMailFlavour) {
          link.netmail_flavour = *f;
          link.netmail_flavour_given = true;
        }
        return;
      }
      case FcKeyword::kPause:
        // pause, pause on, pause earea stop its echomail, pause farea its file echoes; ours
        // stops both.
        if (!v.empty() && SameFolded(first, "off")) {
          Set(s, "Pause", "No");
        } else {
          Set(s, "Pause", "Yes");
          if (SameFolded(first, "earea") || SameFolded(first, "farea"))
            Lost(s, "convert.link.pause",
                 "pause " + first + ": Pause stops echomail and file echoes together here");
        }
        return;
      case FcKeyword::kAccessGrp: {
        std::string groups;
        // Turns a comma list into a blank-separated one: "A,B" becomes "A B".
        for (char c : v) groups += c == ',' ? ' ' : c;
        Set(s, "Groups", TrimText(groups));
        return;
      }
      case FcKeyword::kLinkGrp:
        link.link_group = first;
        return;
      case FcKeyword::kAutoCreate:
        link.auto_create = FcBool(v);
        link.auto_spot = spot_;
        if (link.auto_create) {
          Set(s, "AutoCreate", "Yes");
        } else {
          // Turning autocreate off removes any AutoCreate line, including one replayed from
          // defaults, instead of writing No.
          sections_[s].lines.erase(
              std::remove_if(sections_[s].lines.begin(), sections_[s].lines.end(),
                             [](const OutLine& l) { return l.key == "AutoCreate"; }),
              sections_[s].lines.end());
        }
        return;
      case FcKeyword::kAutoCreateDefaults:
        link.auto_defaults = v;
        return;
      case FcKeyword::kForwardRequests:
        link.forward_requests = FcBool(v);
        link.forward_spot = spot_;
        return;
      case FcKeyword::kForwardRequestFile:
        link.forward_file = Absolute(first);
        return;
      case FcKeyword::kPktSize:
      case FcKeyword::kArcmailSize: {
        // Only plain decimal digits pass, so "500k" or "-1" is reported and leaves any earlier
        // value in place.
        bool number = !first.empty() && first.find_first_not_of("0123456789") == std::string::npos;
        if (!number) {
          Lost(s, "convert.value.bad", keyword + ": '" + first + "' is no number");
          return;
        }
        if (info.kind == FcKeyword::kArcmailSize) link.bundle_size = true;
        Set(s, info.kind == FcKeyword::kPktSize ? "Packet.Size" : "Bundle.Size", first);
        return;
      }
      default:
        return;
    }
  }

  // The address trelvane presents to a peer: ours in its zone, else the main one.
  std::optional<FtnAddress> OurAkaFor(const FtnAddress& peer) const {
    for (const FtnAddress& a : addresses_)
      if (a.zone == peer.zone) return a;
    if (addresses_.empty()) return std::nullopt;
    return addresses_[0];
  }

  void FinishLink(LinkModel& link) {
    size_t s = link.section;
    Section& sec = sections_[s];
    // The original link name goes above the block as a comment, since the block itself is named by
    // the aka.
    if (!link.name.empty()) sec.head.push_back("link " + Printable(link.name));
    spot_ = link.spot;
    text_ = "link " + link.name;
    // Without an aka the block is kept but written entirely as comments, and the link is not
    // counted.
    if (!link.aka.has_value()) {
      Lost(s, "convert.link.noaka", "link " + link.name + ": no aka, so no address");
      sections_[s].dropped = true;
      return;
    }
    text_.clear();
    ++out_->links;
    // A specific password wins whenever it is set, even as empty; otherwise the general password
    // applies.
    auto pick = [&](const std::optional<std::string>& own) { return own ? own : link.password; };
    std::optional<std::string> pkt = pick(link.pktpwd);
    std::optional<std::string> afix = pick(link.areafixpwd);
    std::optional<std::string> tic = pick(link.ticpwd);
    std::optional<std::string> ffix = pick(link.filefixpwd);
    if (pkt && !pkt->empty()) Put(s, "Password", *pkt);
    if (afix && !afix->empty()) Put(s, "Areafix.Password", *afix);
    if (tic && !tic->empty()) Put(s, "Tic.Password", *tic);
    // hpt's FileFix takes its own password; ours takes the AreaFix one: said where one is given.
    if (link.filefixpwd.has_value() && ffix != afix) {
      spot_ = link.filefix_spot;
      Lost(s, "convert.link.filefixpwd",
           "filefixPwd: FileFix takes the link's Areafix.Password here, which differs");
    }
    if (link.our_aka.has_value()) {
      spot_ = link.our_aka->second;
      std::optional<FtnAddress> ours = OurAkaFor(*link.aka);
      // The ourAka is reported when it is not the address OurAkaFor would pick for the link's aka,
      // with the address that will be used when there is one.
      if (!ours.has_value() || !(*ours == link.our_aka->first))
        Lost(s, "convert.link.ouraka",
             "ourAka " + AddrText(link.our_aka->first) +
                 ": trelvane presents our address of the link's zone (else the first)" +
                 (ours ? ", " + AddrText(*ours) : std::string()));
    }
    // The global default applies only to links that gave no arcmailSize, so a link's own value is
    // never replaced.
    if (!link.bundle_size && !default_bundle_size_.empty())
      Put(s, "Bundle.Size", default_bundle_size_);
    if (link.auto_create) AutoCreateTemplate(link);
    if (link.forward_requests) {
      spot_ = link.forward_spot;
      // The first link with forwardRequests becomes the uplink, written in a new top-level section
      // after the link's block; every later one is reported instead.
      if (uplink_.empty()) {
        uplink_ = AddrText(*link.aka);
        size_t g = Block("", "");
        Put(g, "Areafix.Uplink", uplink_);
        if (!link.forward_file.empty()) Put(g, "Areafix.Avail.File", link.forward_file);
      } else {
        Lost(s, "convert.link.forward",
             "forwardRequests: requests are forwarded to one uplink only, " + uplink_);
      }
    }
  }

  // areafixAutoCreate: the areas this link creates, as hpt makes them: a Squish base (or the
  // -b of the autocreate defaults) in msgBaseDir named by the tag, in the link's group.
  void AutoCreateTemplate(LinkModel& link) {
    // Starts from Squish and the link's linkGrp. The autocreate defaults may change the base type,
    // group or passthrough. An unknown -b base falls back to Squish, and the -dupeCheck value is
    // skipped silently.
    std::string type = "Squish", group = link.link_group;
    std::vector<std::string> words = Words(link.auto_defaults);
    spot_ = link.auto_spot;
    for (size_t i = 0; i < words.size(); ++i) {
      if (SameFolded(words[i], "-b") && i + 1 < words.size()) {
        type = BaseType(words[++i]).value_or("Squish");
      } else if (SameFolded(words[i], "-g") && i + 1 < words.size()) {
        group = words[++i];
      } else if (SameFolded(words[i], "-pass") || SameFolded(words[i], "passthrough")) {
        type = "Passthrough";
      } else if (SameFolded(words[i], "-dupeCheck") && i + 1 < words.size()) {
        ++i;
      } else {
        Lost(link.section, "convert.autocreate.option",
             "areafixAutoCreateDefaults: " + words[i] + " is not carried to areas it creates");
      }
    }
    // A msgBaseDir of "passthrough" makes every created area passthrough, whatever the defaults
    // said.
    if (SameFolded(msg_base_dir_, "passthrough")) type = "Passthrough";
    // Without a base folder no template is written; the link still keeps AutoCreate Yes, and the
    // report says where areas go instead.
    if (type != "Passthrough" && msg_base_dir_.empty()) {
      Lost(link.section, "convert.autocreate.nobase",
           "areafixAutoCreate: no msgBaseDir, so areas are created as Jam in StateDir/bases");
      return;
    }
    // For aka 2:5020/1 and msgBaseDir /msg, the block is "AutoCreate.2:5020/1", with Path
    // "/msg/@tag", and the link gets AutoCreate.Template naming it.
    std::string name = "AutoCreate." + AddrText(*link.aka);
    size_t b = Block("Block", name);
    Put(b, "Type", type);
    if (type != "Passthrough") {
      std::string dir = msg_base_dir_;
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      Put(b, "Path", dir + "/@tag");
    }
    if (!group.empty()) Put(b, "Group", group);
    Put(link.section, "AutoCreate.Template", name);
  }

  // --- archivers -----------------------------------------------------------------------------

  struct ArchiverModel {
    // Whether a Signature and an ExtractAll line have been written for this archiver, so they are
    // not written twice or left missing.
    size_t section = 0;
    bool signature = false, extract = false;
  };

  // One archiver per upper-cased name, shared by pack lines, unpack lines and packer references;
  // its block is created and counted only on first mention.
  ArchiverModel& Archiver(const std::string& name) {
    std::string key = Upper(name);
    auto it = archivers_.find(key);
    if (it != archivers_.end()) return it->second;
    ArchiverModel a;
    a.section = Block("Archiver", key);
    ++out_->archivers;
    return archivers_.emplace(key, a).first->second;
  }

  // $a, $f and $p of Husky's commands as our macros, which come quoted for the shell already:
  // quotes written around them are dropped.
  static std::string Macros(const std::string& command, bool unpack) {
    // Turns $a, $f and $p (either case) into %archive, %filename and %target, with $f dropped for
    // unpack commands. For example, `zip -9 -j -q "$a" $f` gives `zip -9 -j -q %archive
    // %filename`, and `unzip $a $f -d $p` gives `unzip %archive -d %target`. Other $ sequences are
    // copied unchanged.
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
      size_t at = i;
      char c = command[i];
      // A quoted macro is exactly quote, $, letter and the same quote; only then are the quotes
      // dropped along with the macro.
      bool quoted = (c == '"' || c == '\'') && i + 3 < command.size() && command[i + 1] == '$' &&
                    command[i + 3] == c;
      if (quoted) at = i + 1;
      if (command[at] == '$' && at + 1 < command.size()) {
        char m = static_cast<char>(command[at + 1] | 0x20);
        const char* macro = m == 'a'   ? "%archive"
                            : m == 'f' ? (unpack ? "" : "%filename")
                            : m == 'p' ? "%target"
                                       : nullptr;
        if (macro != nullptr) {
          out += macro;
          // Skips the macro letter and, for a quoted macro, its closing quote; the loop's ++i then
          // moves past them.
          i = at + 1 + (quoted ? 1 : 0);
          continue;
        }
      }
      out += c;
    }
    // Blanks left where a macro went away.
    std::string tidy;
    // Collapses runs of blanks left where a macro was removed; the final trim removes blanks at
    // either end.
    for (char c : out)
      if (!(c == ' ' && !tidy.empty() && tidy.back() == ' ')) tidy += c;
    return TrimText(tidy);
  }

  void Pack(const std::string& rest) {
    size_t blank = rest.find_first_of(" \t");
    std::string name = rest.substr(0, blank);
    std::string command = blank == std::string::npos ? "" : TrimText(rest.substr(blank));
    if (name.empty() || command.empty()) {
      Lost(Global(), "convert.pack.bad", "pack: a name and a command are needed");
      return;
    }
    // The built-in zip stands in as an external command so the archiver still has an Add line.
    if (SameFolded(command, "zipInternal")) command = "zip -9 -j -q $a $f";
    ArchiverModel& a = Archiver(name);
    // The extension is the archiver's name in lower case. The Add value starts with a comma,
    // leaving the DIR part of DIR,COMMAND empty.
    Put(a.section, "Extension", Lower(name));
    Put(a.section, "Add", "," + Macros(command, false));
  }

  void Unpack(const std::string& rest) {
    std::vector<std::string> words = Words(rest);
    // The command must be a single quoted word, so exactly three words are needed.
    if (words.size() != 3) {
      Lost(Global(), "convert.unpack.bad", "unpack: \"COMMAND\" OFFSET HEXBYTES are needed");
      return;
    }
    std::string command = words[0], hex = Upper(words[2]);
    long offset = 0;
    try {
      size_t used = 0;
      // The whole offset word must be consumed, so "12x" is rejected; stol's own failures are
      // caught by the same handler.
      offset = std::stol(words[1], &used);
      if (used != words[1].size()) throw std::invalid_argument("offset");
    } catch (const std::exception&) {
      Lost(Global(), "convert.unpack.bad", "unpack: offset '" + words[1] + "' is no number");
      return;
    }
    // The signature must be an even number of hex digits, at most 128 (64 bytes); it was
    // upper-cased above, so lower-case digits pass.
    bool plain = !hex.empty() && hex.size() % 2 == 0 && hex.size() <= 128 &&
                 hex.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    if (!plain) {
      Lost(Global(), "convert.unpack.signature",
           "unpack: signature " + words[2] + " (?? bytes match nothing here; hex digits only)");
      return;
    }
    if (SameFolded(command, "zipInternal")) command = "unzip -o -qq $a -d $p";
    std::string name;
    for (const auto& f : kFormats)
      if (f.offset == offset && hex == f.hex) name = f.name;
    if (name.empty()) name = "UNPACK" + std::to_string(++unnamed_);
    ArchiverModel& a = Archiver(name);
    Put(a.section, "Signature", std::to_string(offset) + " " + hex);
    a.signature = true;
    std::string extract = "," + Macros(command, true);
    // The first command becomes the archiver's ExtractAll. A later different command for the same
    // name is reported, and an identical one is accepted silently.
    if (!a.extract) {
      Put(a.section, "ExtractAll", extract);
      a.extract = true;
      extract_of_[Upper(name)] = extract;
    } else if (extract_of_[Upper(name)] != extract) {
      Lost(a.section, "convert.unpack.second",
           "unpack: a second command for " + name + " (one ExtractAll an archiver)");
    }
  }

  void FinishArchivers() {
    for (LinkModel& link : links_) {
      // Links without a packer, and links dropped for lacking an aka, get no Packer line.
      if (link.packer.empty() || sections_[link.section].dropped) continue;
      spot_ = link.packer_spot;
      text_ = "packer " + link.packer;
      auto it = archivers_.find(Upper(link.packer));
      if (it == archivers_.end()) {
        Lost(link.section, "convert.packer.undefined",
             "packer " + link.packer + ": no pack line defines it");
        continue;
      }
      // An archiver known only from a pack line gets its signature from kFormats by its
      // upper-cased name. A name missing from the table leaves the link without a Packer, and the
      // link is reported.
      if (!it->second.signature) {
        const char* hex = nullptr;
        long offset = 0;
        for (const auto& f : kFormats) {
          if (it->first == f.name) {
            hex = f.hex;
            offset = f.offset;
            break;
          }
        }
        if (hex == nullptr) {
          Lost(link.section, "convert.packer.nosignature",
               "packer " + link.packer + ": no unpack line gives its signature");
          continue;
        }
        Put(it->second.section, "Signature", std::to_string(offset) + " " + hex);
        Comment(it->second.section,
                "the signature of " + it->first + " archives (no unpack line gave one)");
        it->second.signature = true;
      }
      // The value is the archiver's upper-cased name, the same name as its block.
      sections_[link.section].lines.push_back({"Packer", it->first, ""});
    }
    text_.clear();
  }

  // --- routes --------------------------------------------------------------------------------

  void Route(const std::string& rest) {
    size_t g = Global();
    std::vector<std::string> words = Words(rest);
    // A first word of nopack or no-pack is reported before the flavour is read.
    if (!words.empty() && (SameFolded(words[0], "nopack") || SameFolded(words[0], "no-pack"))) {
      Lost(g, "convert.route.nopack", "route nopack: netmail is always processed here");
      return;
    }
    // At least a flavour, a via word and one target are needed.
    if (words.size() < 3) {
      Lost(g, "convert.route.bad", "route: FLAVOUR VIA TARGET... are needed");
      return;
    }
    std::optional<std::string> flavour = FlavourWord(words[0]);
    if (!flavour.has_value()) {
      Lost(g, "convert.route.bad", "route: '" + words[0] + "' is no flavour");
      return;
    }
    if (SameFolded(words[2], "nopack") || SameFolded(words[2], "no-pack")) {
      Lost(g, "convert.route.nopack", "route nopack: netmail is always processed here");
      return;
    }
    std::string via;
    FtnAddress a;
    // no-route means direct delivery; otherwise the via word must be an address.
    if (SameFolded(words[1], "noroute") || SameFolded(words[1], "no-route")) {
      via = "direct";
    } else if (ParseAddress(words[1], &a)) {
      via = AddrText(a);
    } else {
      Lost(g, "convert.route.via",
           "route via " + words[1] + ": only an address or no-route (direct) is understood here");
      return;
    }
    std::string patterns;
    // The targets are joined with a leading blank, so "route crash 2:5020/1 2:*" gives Route
    // "2:5020/1 2:*".
    for (size_t i = 2; i < words.size(); ++i) patterns += " " + words[i];
    // The route is counted, and flavours compared, only when its line could be written.
    if (!Put(g, "Route", via + patterns)) return;
    ++out_->routes;
    // Our netmail takes the Netmail.Flavour of the link it goes to (Normal for a node that is
    // no link); hpt's takes the route's. Equal flavours lose nothing.
    std::vector<std::string> differing;
    std::vector<FtnAddress> to;
    // Via a link, only that link's flavour matters. For a direct route, each plain target address
    // is checked, while a wildcard target is reported whenever the route's flavour is not Normal.
    if (via != "direct") {
      to.push_back(a);
    } else {
      for (size_t i = 2; i < words.size(); ++i) {
        FtnAddress t;
        if (ParseAddress(words[i], &t) && words[i].find_first_of("*?") == std::string::npos) {
          to.push_back(t);
        } else if (*flavour != "Normal") {
          differing.push_back(words[i]);
        }
      }
    }
    for (const FtnAddress& t : to) {
      LinkModel* link = nullptr;
      for (LinkModel& l : links_)
        if (l.aka.has_value() && *l.aka == t) link = &l;
      // The last link with that aka is taken. If the link has no netmail flavour yet, the route
      // gives it one, and Normal needs no line since it is the default.
      if (link != nullptr && !link->netmail_flavour_given) {
        // The first route through a link that sets no flavour of its own gives it one.
        link->netmail_flavour = *flavour;
        link->netmail_flavour_given = true;
        if (*flavour != "Normal") Set(link->section, "Netmail.Flavour", *flavour);
        continue;
      }
      // Otherwise the route's flavour must equal the link's, or Normal for a node that is no link;
      // each difference is listed in one report.
      std::string theirs = link != nullptr ? link->netmail_flavour : "Normal";
      if (theirs != *flavour) differing.push_back(AddrText(t) + " (" + theirs + ")");
    }
    if (!differing.empty()) {
      std::string list;
      for (const std::string& d : differing) list += (list.empty() ? "" : ", ") + d;
      Lost(g, "convert.route.flavour",
           "the flavour " + *flavour +
               " of this route: netmail takes the Netmail.Flavour of "
               "the link it goes to: " +
               list);
    }
  }

  // --- areas ---------------------------------------------------------------------------------

  static std::optional<std::string> BaseType(const std::string& word) {
    // Matches ignoring case and returns the canonical name; Passthrough is not a base type here.
    for (const char* t : {"Squish", "Jam", "Msg"})
      if (SameFolded(word, t)) return std::string(t);
    return std::nullopt;
  }

  // Area options from words[i] on; links and their options go to d->links. False when a word
  // cannot be read (reported).
  bool Options(const std::vector<std::string>& words, size_t i, AreaOptions* d, size_t section,
               bool file_area) {
    // Options that change nothing here, and those whose effect is lost, with their argument count.
    static constexpr struct {
      const char* option;
      int args;
      bool lost;
      const char* reason;
    } kOthers[] = {
        {"h", 0, true, "areas are not hidden from AreaFix"},
        {"hide", 0, true, "areas are not hidden from AreaFix"},
        {"nohide", 0, false, ""},
        {"manual", 0, true, "links may always subscribe by AreaFix"},
        {"nomanual", 0, false, ""},
        {"lr", 1, true, "no levels here: use Group"},
        {"lw", 1, true, "no levels here: use Group"},
        {"nopause", 0, true, "%PAUSE stops every area of the link"},
        {"pause", 0, false, ""},
        {"paused", 0, true, "the area is not paused at the uplink here"},
        {"noautoareapause", 0, false, ""},
        {"autoareapause", 0, true, "areas are not paused at the uplink here"},
        {"dupehistory", 1, false, "the duplicate list is one for all areas"},
        {"tinysb", 0, true, "SEEN-BY is stored as it came"},
        {"notinysb", 0, false, ""},
        {"killsb", 0, true, "SEEN-BY and PATH are stored as they came"},
        {"nokillsb", 0, false, ""},
        {"keepsb", 0, false, ""},
        {"nokeepsb", 0, false, ""},
        {"sbkeepall", 0, true, "SEEN-BY is gated by zone"},
        {"nosbkeepall", 0, false, ""},
        {"dosfile", 0, false, ""},
        {"nodosfile", 0, false, ""},
        {"debug", 0, false, ""},
        {"nodebug", 0, false, ""},
        {"nolink", 0, false, ""},
        {"link", 0, false, ""},
        {"scan", 1, false, ""},
        {"ccoff", 0, false, ""},
        {"noccoff", 0, false, ""},
        {"ccon", 0, false, ""},
        {"kill", 0, false, ""},
        {"nokill", 0, false, ""},
        {"k", 0, false, ""},
        {"pack", 0, false, ""},
        {"killread", 0, true, "purging is the upkeep's, by age and count"},
        {"nokillread", 0, false, ""},
        {"keepunread", 0, true, "purging is the upkeep's, by age and count"},
        {"nokeepunread", 0, false, ""},
        {"toonew", 1, true, "mail is never set aside by its date"},
        {"tooold", 1, true, "mail is never set aside by its date"},
        {"r", 0, true, "links subscribed by AreaFix may post"},
        {"w", 0, true, "no write-only links here"},
        {"$", 0, false, ""},
        {"0", 0, false, ""},
        {"noreplace", 0, true, "Replaces is honoured for every file echo"},
        {"replace", 0, false, ""},
        {"nocrc", 0, true, "the CRC of every file is checked"},
        {"crc", 0, false, ""},
        {"rename", 0, false, ""},
        {"norename", 0, false, ""},
        {"sendorig", 0, false, ""},
        {"nosendorig", 0, false, ""},
        {"diz", 0, false, ""},
        {"nodiz", 0, false, ""},
    };
    for (; i < words.size(); ++i) {
      const std::string& w = words[i];
      // A word starting with '-' and longer than one character is an option; anything else,
      // including a lone "-", is read as a link or a mask.
      if (w.size() > 1 && w[0] == '-') {
        std::string o = Lower(w.substr(1));
        // Takes the next word as the option's value; with none left, reports it and returns false,
        // which ends the option reading.
        auto arg = [&](std::string* value) {
          if (i + 1 >= words.size()) {
            Lost(section, "convert.area.option", w + " needs a value");
            return false;
          }
          *value = words[++i];
          return true;
        };
        std::string value;
        if (o == "b") {
          if (!arg(&value)) return false;
          std::optional<std::string> t = BaseType(value);
          if (!t.has_value()) {
            Lost(section, "convert.area.type", "-b " + value + ": Squish, Jam or Msg");
            return false;
          }
          // -b does not undo a passthrough chosen earlier, so "passthrough -b Jam" stays
          // passthrough.
          if (d->type != "Passthrough") d->type = *t;
        } else if (o == "pass") {
          d->type = "Passthrough";
        } else if (o == "g") {
          if (!arg(&d->group)) return false;
        } else if (o == "d") {
          if (!arg(&d->description)) return false;
        } else if (o == "mandatory") {
          d->mandatory = true;
        } else if (o == "nomandatory") {
          d->mandatory = false;
        } else if (o == "dupecheck") {
          if (!arg(&value)) return false;
          d->dupe_check = Lower(value);
        } else if (o == "a") {
          if (!arg(&value)) return false;
          FtnAddress a;
          if (!ParseAddress(value, &a)) {
            Lost(section, "convert.address.bad", "-a " + value + ": no address");
            return false;
          }
          d->aka = a;
          d->aka_spot = spot_;
        } else if (o == "p") {
          if (!arg(&d->purge_days)) return false;
        } else if (o == "$m") {
          if (!arg(&d->purge_max)) return false;
        } else if (o == "nopack") {
          // Both purge values become 0, which the purge meanings define as keeping every message.
          d->purge_days = d->purge_max = "0";  // 0 keeps everything, whatever the global keys
        } else if (o.rfind("sbadd(", 0) == 0 || o.rfind("sbign(", 0) == 0 ||
                   o.rfind("sbstrip(", 0) == 0 || o.rfind("sbkeep(", 0) == 0) {
          Lost(section, "convert.area.option", w + ": SEEN-BY is written by the rules of the net");
        } else {
          bool known = false;
          for (const auto& k : kOthers) {
            if (o != k.option) continue;
            known = true;
            if (k.args > 0 && !arg(&value)) return false;
            if (k.lost) Lost(section, "convert.area.option", w + ": " + k.reason);
            break;
          }
          // An unknown option stops the reading with false, which makes Area and FileArea drop the
          // whole area.
          if (!known) {
            Lost(section, "convert.area.option", w + ": not an option of fidoconfig's areas");
            return false;
          }
        }
        continue;
      }
      // A link, or a mask of links (*:*/*: every link so far, as fidoconfig expands it).
      std::vector<FtnAddress> matched;
      FtnAddress a;
      // A mask is matched only against links defined before this line, as the source expands it at
      // this point. A mask that matches nothing adds no link and is not reported.
      if (w.find('*') != std::string::npos || w.find('?') != std::string::npos) {
        for (const LinkModel& l : links_)
          if (l.aka.has_value() && MaskMatch(AddrText(*l.aka), w)) matched.push_back(*l.aka);
      } else if (ParseAddress(w, &a)) {
        // A plain address must belong to a known link. One that does not is reported and skipped,
        // and reading continues.
        if (!LinkKnown(a)) {
          Lost(section, "convert.area.link.undefined", w + ": no link of that aka");
        } else {
          matched.push_back(a);
        }
      } else {
        Lost(section, "convert.area.word", "'" + w + "' is neither an option nor an address");
        return false;
      }
      bool read_only = false;
      // Options right after a link belong to it: -r makes it read-only, -w and -mn are reported,
      // and -def is skipped. Any other option ends the link's options and is read on the next pass
      // as an area option.
      while (i + 1 < words.size() && words[i + 1].size() > 1 && words[i + 1][0] == '-') {
        std::string lo = Lower(words[i + 1].substr(1));
        if (lo == "r") {
          read_only = true;
        } else if (lo == "w") {
          Lost(section, "convert.area.option", w + " -w: no write-only links here");
        } else if (lo == "mn") {
          Lost(section, "convert.area.option", w + " -mn: areas are mandatory, not one link");
        } else if (lo != "def") {
          break;
        }
        ++i;
      }
      // A match is not added when the list already holds the same entry or the bare address, so a
      // link listed plainly and then with -r keeps its first form.
      for (const FtnAddress& m : matched) {
        std::string entry = AddrText(m) + (read_only ? ":ro" : "");
        bool seen = false;
        for (const std::string& l : d->links)
          if (l == entry || l == AddrText(m)) seen = true;
        if (!seen) d->links.push_back(entry);
      }
    }
    (void)file_area;
    return true;
  }

  // Glob matching with * and ?. For an address without a point, text plus ".0" is tried as well,
  // so 2:5020/1 matches the mask 2:5020/1.*.
  static bool MaskMatch(std::string_view text, std::string_view mask) {
    // The same rules as the reader's =~, with ".0" tried for a node as fidoconfig does.
    auto match = [](std::string_view t, std::string_view p) {
      // Backtracking match: star remembers the last '*' in the pattern and mark the text position
      // it began to cover. On a mismatch, the star takes one more character and matching resumes
      // after it. For example, "2:50*" against "2:5020/1" lets '*' cover "20/1".
      size_t ti = 0, pi = 0, star = std::string_view::npos, mark = 0;
      while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
          ++ti;
          ++pi;
        } else if (pi < p.size() && p[pi] == '*') {
          star = pi++;
          mark = ti;
        } else if (star != std::string_view::npos) {
          pi = star + 1;
          ti = ++mark;
        } else {
          return false;
        }
      }
      while (pi < p.size() && p[pi] == '*') ++pi;
      return pi == p.size();
    };
    return match(text, mask) ||
           (text.find('.') == std::string_view::npos && match(std::string(text) + ".0", mask));
  }

  bool LinkKnown(const FtnAddress& a) const {
    for (const LinkModel& l : links_)
      if (l.aka.has_value() && *l.aka == a) return true;
    return false;
  }

  // Tags are compared in upper case. A tag is recorded even when its area is later dropped, so a
  // repeat of it is still reported.
  bool TagFree(const std::string& tag, size_t section) {
    std::string key = Upper(tag);
    if (tags_.count(key) != 0) {
      Lost(section, "convert.area.twice", tag + ": an area of that tag is defined already");
      return false;
    }
    tags_.insert(key);
    return true;
  }

  static bool GoodTag(const std::string& tag) {
    // Tags of 1 to 200 bytes with no blank, control byte or double quote pass.
    if (tag.empty() || tag.size() > 200) return false;
    for (char c : tag)
      if (static_cast<unsigned char>(c) <= 0x20 || c == '"') return false;
    return true;
  }

  void Area(FcKeyword kind, const std::string& keyword, const std::string& rest) {
    std::vector<std::string> words = Words(rest);
    size_t g = Global();
    if (words.empty() || !GoodTag(words[0])) {
      Lost(g, "convert.area.bad", keyword + ": no tag, or a tag with blanks or quotes");
      return;
    }
    const std::string& tag = words[0];
    bool echo = kind == FcKeyword::kEchoArea || kind == FcKeyword::kLocalArea;
    // Echo and local areas start from the echo defaults; local areas drop the default links.
    // Netmail, bad and dupe areas start from nothing.
    AreaOptions d = echo ? echo_defaults_ : AreaOptions();
    if (kind == FcKeyword::kLocalArea) d.links.clear();
    size_t i = 1;
    std::string path;
    // The second word is "passthrough", a path containing a '/', or missing; without a path, the
    // area is kept only when the defaults made it passthrough.
    if (i < words.size() && SameFolded(words[i], "passthrough")) {
      d.type = "Passthrough";
      ++i;
    } else if (i < words.size() && words[i].find('/') != std::string::npos) {
      path = Absolute(words[i++]);
    } else if (d.type != "Passthrough") {
      Lost(g, "convert.area.path", keyword + " " + tag + ": no path of its base");
      return;
    }
    // The block is created before the options are checked, so reports about a bad option land
    // inside it, and the block is written commented out.
    size_t section = Block("Area", tag);
    if (!TagFree(tag, section) || !Options(words, i, &d, section, false)) {
      sections_[section].dropped = true;
      return;
    }
    Section& s = sections_[section];
    std::string type = d.type.empty() ? "Squish" : d.type;
    if (kind == FcKeyword::kNetmailArea) {
      // Only the first netmail area becomes the netmail area; a later one is kept as a plain area
      // and reported.
      if (netmail_area_.empty()) {
        netmail_area_ = tag;
        Put(section, "Netmail", "Yes");
      } else {
        Lost(section, "convert.netmail.second",
             keyword + " " + tag + ": netmail is tossed into the first netmail area, " +
                 netmail_area_ + "; this one stays a plain area");
      }
      if (type == "Passthrough") {
        Lost(section, "convert.area.type", "a netmail area needs a base");
        s.dropped = true;
        return;
      }
    }
    ++out_->areas;
    Put(section, "Type", type);
    if (type != "Passthrough") Put(section, "Path", path);
    // The description has no key here, so it is kept as a comment inside the block.
    if (!d.description.empty()) Comment(section, d.description);
    if (!d.group.empty()) Put(section, "Group", d.group);
    if (d.mandatory) Put(section, "Mandatory", "Yes");
    Links(section, d.links);
    if (!d.purge_days.empty() || !d.purge_max.empty()) {
      if (purge_keys_) {
        if (!d.purge_days.empty()) Put(section, "Purge.Days", d.purge_days);
        if (!d.purge_max.empty()) Put(section, "Purge.Max", d.purge_max);
      } else {
        Lost(section, "convert.area.purge", "-p and -$m: no upkeep keys in this build");
      }
    }
    // -a is compared with the address OurAkaFor would pick for the area's first link, after
    // ParseAreaLink strips any ":ro"; a mismatch is reported at the -a line.
    if (d.aka.has_value() && !d.links.empty()) {
      FtnAddress first;
      bool ro = false;
      ParseAreaLink(d.links[0], &first, &ro);
      std::optional<FtnAddress> ours = OurAkaFor(first);
      if (!ours.has_value() || !(*ours == *d.aka)) {
        spot_ = d.aka_spot;
        Lost(section, "convert.area.aka",
             "-a " + AddrText(*d.aka) +
                 ": the area's mail goes out from our address of each "
                 "link's zone");
      }
    }
    if (kind == FcKeyword::kBadArea) {
      if (!bad_area_.empty()) {
        Lost(section, "convert.badarea.second", "a second badArea: " + bad_area_ + " stays it");
      } else {
        bad_area_ = tag;
        // Global() starts a new top-level section here, since the last section is this area's
        // block, so BadArea follows the area in the output.
        Put(Global(), "BadArea", tag);
      }
    }
    if (kind == FcKeyword::kDupeArea)
      Kept(section, "convert.dupearea",
           "dupeArea: duplicates are dropped here, never moved (-dupeCheck move is reported where "
           "an area asks for it); the area stays a plain area");
    if (!d.dupe_check.has_value()) {
      // Only echo areas without -dupeCheck are counted; the first one's place and section are kept
      // for the single report Finish writes.
      if (kind == FcKeyword::kEchoArea && implicit_dupes_++ == 0) {
        first_implicit_dupe_ = spot_;
        first_implicit_dupe_section_ = section;
      }
    } else if (*d.dupe_check == "move") {
      Lost(section, "convert.area.dupecheck", "-dupeCheck move: duplicates are dropped here");
    } else if (*d.dupe_check == "off") {
      Lost(section, "convert.area.dupecheck", "-dupeCheck off: duplicates are always dropped here");
    }
  }

  // Splits the links into several Links lines so that none grows past about 200 characters; a link
  // is never split across lines.
  void Links(size_t section, const std::vector<std::string>& links) {
    std::string line;
    for (const std::string& l : links) {
      if (line.size() + l.size() + 1 > 200) {
        Put(section, "Links", line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + l;
    }
    if (!line.empty()) Put(section, "Links", line);
  }

  void FileArea(const std::string& rest) {
    std::vector<std::string> words = Words(rest);
    size_t g = Global();
    if (words.size() < 2 || !GoodTag(words[0])) {
      Lost(g, "convert.area.bad", "fileArea: a tag and a folder are needed");
      return;
    }
    const std::string& tag = words[0];
    // File areas start from the file defaults; a second word that is neither passthrough nor a
    // path with '/' is read by Options as the first option or link.
    AreaOptions d = file_defaults_;
    size_t i = 1;
    std::string path;
    if (SameFolded(words[1], "passthrough")) {
      d.type = "Passthrough";
      ++i;
    } else if (words[1].find('/') != std::string::npos) {
      path = Absolute(words[i++]);
    }
    size_t section = Block("Area", tag);
    if (!TagFree(tag, section) || !Options(words, i, &d, section, true)) {
      sections_[section].dropped = true;
      return;
    }
    ++out_->file_echoes;
    Put(section, "FileEcho", "Yes");
    if (!d.description.empty()) Comment(section, d.description);
    if (!d.group.empty()) Put(section, "Group", d.group);
    if (d.mandatory) Put(section, "Mandatory", "Yes");
    Links(section, d.links);
    // A passthrough file area, or one without a folder, is kept with a report; otherwise its
    // folder is written under a plug-in's key.
    if (d.type == "Passthrough" || path.empty()) {
      Lost(section, "convert.filearea.passthrough",
           "fileArea " + tag +
               ": files of a file echo are always placed here; give its folder "
               "as Folian.FileInfo.DirFilename");
    } else {
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      Put(section, "Folian.FileInfo.DirFilename", path);
    }
  }

  // --- writing -------------------------------------------------------------------------------

  void Write() {
    // Blocks are set off by a blank line, their head comments, "KIND NAME", indented lines and
    // End. A dropped block has every line commented out, and its comment lines keep a single "# ".
    std::string& t = out_->text;
    t += "# trelvane configuration converted from a fidoconfig by `trelvane convert`.\n";
    for (const Section& s : sections_) {
      bool block = !s.kind.empty();
      bool commented = s.dropped;
      if (block) {
        t += "\n";
        for (const std::string& h : s.head) t += "# " + h + "\n";
        t += std::string(commented ? "# " : "") + s.kind + " " + s.name + "\n";
      }
      std::string indent = block ? "  " : "";
      for (const OutLine& l : s.lines) {
        if (l.key.empty()) {
          t += indent + "# " + l.comment + "\n";
          continue;
        }
        std::string line = indent + (commented ? "# " : "") + l.key;
        // Pads each key to column 18, counting the indent, with at least one blank: "  Type" is
        // padded to 18 characters before its value, while a 20-character key gets one blank.
        line.resize(std::max(line.size() + 1, indent.size() + 18), ' ');
        t += line + l.value + "\n";
      }
      if (block) t += std::string(commented ? "# " : "") + "End\n";
    }
  }

  ConvertResult* out_;
  FcSpot spot_;
  std::string text_;  // the line being converted, for the comments
  std::string cwd_;
  // True when the kernel defines both purge keys for areas; otherwise -p and -$m are reported
  // rather than written.
  bool purge_keys_ = false;
  std::vector<Section> sections_;
  std::vector<LinkModel> links_;
  // Link keyword lines gathered in linkDefaults blocks, replayed in order on each later link until
  // destroy.
  std::vector<FcLine> defaults_;
  bool in_defaults_ = false;
  std::vector<FtnAddress> addresses_;
  // Keyed by upper-cased name; std::map keeps FinishArchivers' lookups by that same name.
  std::map<std::string, ArchiverModel> archivers_;
  // The first ExtractAll value of each archiver, to tell a repeated unpack command from a
  // differing one.
  std::map<std::string, std::string> extract_of_;
  // Counter behind the UNPACKn names of unpack lines whose signature is not in kFormats.
  int unnamed_ = 0;
  AreaOptions echo_defaults_, file_defaults_;
  // Upper-cased tags of every area line seen, dropped areas included.
  std::set<std::string> tags_;
  std::string netmail_area_, bad_area_, uplink_, msg_base_dir_, default_bundle_size_;
  struct InboundLine {
    std::string key, dir;
    size_t section;
    FcSpot spot;
    std::string text;
  };
  std::vector<InboundLine> inbounds_;
  // Count of echo areas without -dupeCheck; only the first one's place is kept, in the two fields
  // below.
  int implicit_dupes_ = 0;
  FcSpot first_implicit_dupe_;
  size_t first_implicit_dupe_section_ = 0;
};

}  // namespace

// Resets the result, reads the file and its includes through ReadFidoconfig, and returns false
// with its error when reading fails. Lines and notes are then passed in their original order, so
// each report lands where it occurred.
bool ConvertFidoconfig(const std::string& path, ConvertResult* out, std::string* error) {
  *out = ConvertResult();
  FcReadResult read;
  if (!ReadFidoconfig(path, &read, error)) return false;
  out->files = read.files;
  out->lines = read.lines;
  Converter c(out);
  for (const FcItem& item : read.items) {
    if (item.is_note) {
      c.Note(item.note);
    } else {
      c.Line(item.line);
    }
  }
  c.Finish();
  return true;
}

}  // namespace tv::kernel::convert
