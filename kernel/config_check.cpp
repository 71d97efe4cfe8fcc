/*
 * Checks the loaded configuration against a key schema and returns findings, each an error or a
 * warning with the spot and column to point at. Checker reads LoadedConfigData and collects
 * findings over its passes. UnknownKeys flags keys the schema lacks, suggesting a near spelling.
 * Values checks each value by its type, down to whether a folder can be written. Globals checks
 * the top level, and Blocks checks Area and Link sections. CheckConfiguration runs all four passes
 * in that order, adds the archiver findings and sorts them into reading order; FindUnknownKeys
 * runs only the first pass.
 */
#include "kernel/config_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kernel/config_check_archivers.h"
#include "kernel/config_parser.h"
#include "kernel/kernel_text.h"
#include "kernel/log.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/transit/inbound_trust.h"
#include "kernel/transit/links.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// Optimal string alignment distance over folded bytes: insert, delete, change, swap neighbours.
size_t TypoDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b. "Potr" against
  // "Port" gives 1 through the swap step, where plain edit distance gives 2.
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  // Bytes are folded with UpCase866, so "ADDRESS" against "Address" costs 0.
  auto at = [](std::string_view s, size_t i) { return UpCase866(static_cast<uint8_t>(s[i])); };
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = at(a, i - 1) == at(b, j - 1) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && at(a, i - 1) == at(b, j - 2) && at(a, i - 2) == at(b, j - 1))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

std::string LineText(int line) {
  return std::to_string(line);
}

// The args always start with file and line, then `more`. A column of -1 makes Caret answer "".
ConfigFinding Finding(bool error, std::string id, const ConfigSpot& spot, int column,
                      std::vector<std::string> more) {
  ConfigFinding f;
  f.error = error;
  f.id = std::move(id);
  f.spot = spot;
  f.column = column;
  f.args = {spot.file, LineText(spot.line)};
  for (std::string& a : more) f.args.push_back(std::move(a));
  return f;
}

std::string Where(const ConfigBlock* block) {
  return block == nullptr ? std::string("top level") : block->kind + " " + block->name;
}

// Together with IsTrueText this makes a bool key accept only those words; anything else is
// reported.
bool IsFalseText(std::string_view text) {
  for (const char* w : {"No", "False", "Off", "0"})
    if (SameFolded(TrimText(text), w)) return true;
  return false;
}

// At most 9 digits after one sign, so any accepted value fits an int32; "1234567890" is refused by
// its 10 digits, and "-" alone fails the `i >= t.size()` test.
bool IsNumberText(std::string_view text) {
  std::string t = TrimText(text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i >= t.size() || t.size() - i > 9) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

bool BlockDefined(std::string_view kind, std::string_view name) {
  for (const ConfigBlock* b : BlocksOfKind(kind))
    if (SameFolded(b->name, TrimText(name))) return true;
  return false;
}

// Answers "" when `path` is a writable folder or can be made as one, else why not. With
// `must_exist` a missing folder is a problem of its own ("missing").
std::string FolderProblem(const std::string& path, bool must_exist) {
  // An existing path must be a folder that can be written and entered; any other stat failure than
  // ENOENT is reported by its errno text, read before another call can change it.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    if (access(path.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return std::string();
  }
  if (errno != ENOENT) return std::strerror(errno);
  if (must_exist) return "missing";
  // Made when needed: the nearest folder above that exists must take new entries.
  std::string up = path;
  // Walks up, e.g. /srv/node/out/new to /srv/node/out, until something exists; that first existing
  // ancestor decides. A path with no slash left, or reaching a missing "/", answers "".
  while (true) {
    size_t slash = up.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    up = slash == 0 ? "/" : up.substr(0, slash);
    if (stat(up.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return up + " is not a folder";
      if (access(up.c_str(), W_OK | X_OK) != 0) return up + ": " + std::strerror(errno);
      return std::string();
    }
    if (up == "/") return std::string();
  }
}

// "a.log" gives "." and "/a.log" gives "/".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path as the owner of the key reads it: the kernel relative to the configuration's folder,
// plug-ins relative to the folder the run starts in.
std::string OwnersPath(const KeyEntry& entry, std::string_view value) {
  // The value is trimmed first; a plug-in's relative path is joined to the current folder ("." if
  // getcwd fails).
  std::string v = TrimText(value);
  if (!entry.owner.empty() && !v.empty() && v[0] != '/') {
    char buf[4096];
    std::string cwd = getcwd(buf, sizeof buf) != nullptr ? buf : ".";
    return cwd + "/" + v;
  }
  return ResolvePath(v);
}

// Collects findings across its passes; `inbounds_` keeps the inbound keys already seen, so each
// Checker serves one run of passes and Take moves the findings out.
class Checker {
 public:
  explicit Checker(const KeySchema& schema) : schema_(schema) {}

  void UnknownKeys() {
    const ConfigData& data = LoadedConfigData();
    // Bounding by both vectors keeps a keys/spots mismatch from reading past either.
    for (size_t i = 0; i < data.globals.size() && i < data.global_spots.size(); ++i)
      Unknown(nullptr, data.globals[i].first, data.global_spots[i]);
    for (const auto& block : data.blocks)
      for (size_t i = 0; i < block->keys.size() && i < block->key_spots.size(); ++i)
        Unknown(block.get(), block->keys[i].first, block->key_spots[i]);
  }

  void Values() {
    const ConfigData& data = LoadedConfigData();
    for (size_t i = 0; i < data.globals.size() && i < data.global_spots.size(); ++i)
      Value(nullptr, data.globals[i].first, data.globals[i].second, data.global_spots[i]);
    for (const auto& block : data.blocks)
      for (size_t i = 0; i < block->keys.size() && i < block->key_spots.size(); ++i)
        Value(block.get(), block->keys[i].first, block->keys[i].second, block->key_spots[i]);
    // Folders the kernel uses whether or not they are set: their defaults must be usable too.
    for (const KeyEntry& entry : schema_.global) {
      if (!entry.owner.empty() || entry.default_value.empty() || GlobalValue(entry.key).has_value())
        continue;
      if (entry.type == ValueType::kFolder || entry.type == ValueType::kFolderMade ||
          entry.type == ValueType::kFile) {
        ConfigSpot nowhere{ConfigFilePath(), 0, "", 0, 0, 0};
        Path(entry, entry.default_value, nowhere, -1, /*must_exist=*/false);
      }
    }
  }

  // What the top level must hold for mail to move: our address, routes that can be followed, an
  // uplink that is one of our links.
  void Globals() {
    const ConfigData& data = LoadedConfigData();
    bool has_address = false;
    for (size_t i = 0; i < data.globals.size() && i < data.global_spots.size(); ++i) {
      const std::string& key = data.globals[i].first;
      const std::string value = TrimText(data.globals[i].second);
      const ConfigSpot& spot = data.global_spots[i];
      if (SameFolded(key, "Address")) {
        // Any non-empty Address satisfies the check, wherever it stands.
        has_address = has_address || !value.empty();
      } else if (SameFolded(key, "Route")) {
        Route(value, spot);
      } else if ((SameFolded(key, InboundKey(InboundKind::kSecure)) ||
                  SameFolded(key, InboundKey(InboundKind::kInsecure)) ||
                  SameFolded(key, InboundKey(InboundKind::kLocal))) &&
                 !value.empty()) {
        Inbound(key, value, spot);
      } else if (SameFolded(key, "Areafix.Uplink")) {
        FtnAddress up;
        // An uplink that does not parse is passed over here; only a parsed one without a Link
        // block is reported.
        if (ParseAddress(value, &up) && !LinkDefined(up))
          Add(Finding(true, "config.uplink.no.link", spot, spot.value_column, {value}));
      }
    }
    if (!has_address) {
      ConfigSpot nowhere{ConfigFilePath(), 0, "", 0, 0, 0};
      Add(Finding(true, "config.no.address", nowhere, -1, {}));
    }
  }

  // The inbound folders give different trust: one folder under two of their keys would let what a
  // session without a password (or any session) brings pass for more than it proved.
  void Inbound(const std::string& key, const std::string& folder, const ConfigSpot& spot) {
    // Folders compare through SameFolderKey. The same key given twice is not reported; a second
    // key on an earlier key's folder is reported at the later line, naming the earlier key.
    std::string same = SameFolderKey(folder);
    for (const auto& [other_key, other_same] : inbounds_) {
      if (other_same == same && !SameFolded(other_key, key))
        Add(Finding(true, "config.inbound.shared", spot, spot.value_column,
                    {key, folder, other_key}));
    }
    inbounds_.emplace_back(key, same);
  }

  // Route VIA PATTERN...: VIA is a link's address or `direct`, and at least one pattern follows.
  void Route(const std::string& value, const ConfigSpot& spot) {
    static const CharSet kBlanks(" \t");
    // The first word is VIA. "Route bogus *" reports only bad.via, and "Route direct" alone
    // reports no.pattern.
    std::string via = NthWord(1, value, kBlanks);
    FtnAddress address;
    if (!SameFolded(via, "direct") && !ParseAddress(via, &address)) {
      Add(Finding(true, "config.route.bad.via", spot, spot.value_column, {via}));
    } else if (CountWords(value, kBlanks) < 2) {
      Add(Finding(true, "config.route.no.pattern", spot, spot.value_column, {value}));
    }
  }

  void Blocks() {
    for (const auto& block : LoadedConfigData().blocks) {
      const ConfigBlock& b = *block;
      if (SameFolded(b.kind, "Area")) {
        std::optional<std::string> type = BlockValue(b, "Type");
        bool has_path = !TrimText(BlockValue(b, "Path").value_or("")).empty();
        bool has_type = type.has_value();
        bool file_echo = IsTrueText(TrimText(BlockValue(b, "FileEcho").value_or("")));
        // An area with a non-passthrough Type must have a Path; an area with no Type at all is
        // left to AreaLinks.
        if (has_type && !IsPassthroughType(*type) && !has_path)
          Add(Finding(true, "config.area.no.path", b.spot, b.spot.column, {b.name}));
        AreaLinks(b, has_type || file_echo);
        if (file_echo) FileEchoLinks(b);
      } else if (SameFolded(b.kind, "Link")) {
        FtnAddress a;
        // A Link's name must parse as an address; a missing Password is only a warning (false).
        if (!ParseAddress(TrimText(b.name), &a))
          Add(Finding(true, "config.value.bad", b.spot, b.spot.value_column,
                      {"Link", b.name, "address", Where(&b)}));
        if (TrimText(BlockValue(b, "Password").value_or("")).empty())
          Add(Finding(false, "config.link.no.password", b.spot, b.spot.value_column, {b.name}));
      }
    }
  }

  std::vector<ConfigFinding> Take() { return std::move(findings_); }

 private:
  // Scans every Link block on each call, comparing parsed addresses.
  static bool LinkDefined(const FtnAddress& address) {
    for (const ConfigBlock* b : BlocksOfKind("Link")) {
      FtnAddress a;
      if (ParseAddress(TrimText(b->name), &a) && a == address) return true;
    }
    return false;
  }

  // Each address of an area's Links must be a Link: mail for any other goes nowhere. An area
  // with links but no base (and no file echo) takes in nothing it could pass on.
  void AreaLinks(const ConfigBlock& b, bool carries) {
    static const CharSet kBlanks(" \t");
    // `any` is set for every word, even one ParseAreaLink refuses; refused words are skipped here
    // and not reported.
    bool any = false;
    for (size_t i = 0; i < b.keys.size() && i < b.key_spots.size(); ++i) {
      if (!SameFolded(b.keys[i].first, "Links")) continue;
      const std::string& value = b.keys[i].second;
      const ConfigSpot& spot = b.key_spots[i];
      int n = CountWords(value, kBlanks);
      for (int w = 1; w <= n; ++w) {
        std::string word = NthWord(w, value, kBlanks);
        any = true;
        FtnAddress a;
        bool read_only = false;
        if (ParseAreaLink(word, &a, &read_only) && !LinkDefined(a))
          Add(Finding(true, "config.area.link.undefined", spot, spot.value_column, {word, b.name}));
      }
    }
    if (any && !carries) Add(Finding(true, "config.area.no.type", b.spot, b.spot.column, {b.name}));
  }

  // A link of a file echo without Tic.Password sends .tic files that prove nothing of their
  // sender, and gets ours without a Pw.
  void FileEchoLinks(const ConfigBlock& area) {
    // For each link address, the first Link block with that address decides and the loop breaks;
    // addresses with no Link block are skipped here, as AreaLinks reports them.
    static const CharSet kBlanks(" \t");
    for (const std::string& value : BlockValues(area, "Links")) {
      for (int i = 1, n = CountWords(value, kBlanks); i <= n; ++i) {
        FtnAddress want;
        bool read_only = false;
        if (!ParseAreaLink(NthWord(i, value, kBlanks), &want, &read_only)) continue;
        for (const ConfigBlock* link : BlocksOfKind("Link")) {
          FtnAddress a;
          if (!ParseAddress(TrimText(link->name), &a) || !(a == want)) continue;
          if (TrimText(BlockValue(*link, "Tic.Password").value_or("")).empty())
            Add(Finding(false, "config.fileecho.no.ticpassword", area.spot, area.spot.value_column,
                        {area.name, link->name}));
          break;
        }
      }
    }
  }

  void Add(ConfigFinding f) { findings_.push_back(std::move(f)); }

  // The prefix must match a service folded and be followed by '.', so service "Abc" covers
  // "abc.Dir" but neither "Abc" nor "AbcD.x".
  bool OfUnansweredPlugin(std::string_view key) const {
    for (const std::string& service : schema_.unanswered)
      if (key.size() > service.size() && key[service.size()] == '.' &&
          SameFolded(key.substr(0, service.size()), service))
        return true;
    return false;
  }

  // The suggestion comes only from the table for this block's kind; no table or no close key gives
  // key.unknown.
  void Unknown(const ConfigBlock* block, const std::string& key, const ConfigSpot& spot) {
    std::string_view kind = block == nullptr ? std::string_view() : std::string_view(block->kind);
    if (schema_.Find(kind, key) != nullptr || OfUnansweredPlugin(key)) return;
    const std::vector<KeyEntry>* table = schema_.ForKind(kind);
    std::string near = table == nullptr ? std::string() : NearestKey(key, *table);
    if (near.empty()) {
      Add(Finding(true, "config.key.unknown", spot, spot.column, {key, Where(block)}));
    } else {
      Add(Finding(true, "config.key.misspelt", spot, spot.column, {key, near, Where(block)}));
    }
  }

  void Bad(const std::string& key, const std::string& value, const ConfigSpot& spot,
           const char* wanted, const std::string& block) {
    Add(Finding(true, "config.value.bad", spot, spot.value_column, {key, value, wanted, block}));
  }

  // For a kFile entry the parent folder is checked. The "missing" answer gets its own id; any
  // other problem becomes path.unwritable.
  void Path(const KeyEntry& entry, const std::string& value, const ConfigSpot& spot, int column,
            bool must_exist) {
    std::string path = OwnersPath(entry, value);
    if (path.empty()) return;
    std::string folder = entry.type == ValueType::kFile ? ParentOf(path) : path;
    std::string problem = FolderProblem(folder, must_exist);
    if (problem == "missing") {
      Add(Finding(true, "config.path.missing", spot, column, {entry.key, folder}));
    } else if (!problem.empty()) {
      Add(Finding(true, "config.path.unwritable", spot, column, {entry.key, folder, problem}));
    }
  }

  // Keys the schema lacks are skipped, as Unknown reports them. Checks use the trimmed value, but
  // messages show the value as written.
  void Value(const ConfigBlock* block, const std::string& key, const std::string& value,
             const ConfigSpot& spot) {
    std::string_view kind = block == nullptr ? std::string_view() : std::string_view(block->kind);
    const KeyEntry* entry = schema_.Find(kind, key);
    if (entry == nullptr) return;
    std::string where = Where(block);
    std::string v = TrimText(value);
    FtnAddress address;
    switch (entry->type) {
      case ValueType::kText:
        break;
      case ValueType::kNumber:
        if (!IsNumberText(v)) Bad(key, value, spot, "number", where);
        break;
      case ValueType::kBool:
        if (!IsTrueText(v) && !IsFalseText(v)) Bad(key, value, spot, "bool", where);
        break;
      case ValueType::kAddress:
        if (!ParseAddress(v, &address)) Bad(key, value, spot, "address", where);
        break;
      case ValueType::kAddresses: {
        size_t i = 0;
        // Splits on single blanks or tabs, so runs of blanks give empty words, which are skipped.
        // The column points at the bad word: in "2:1/1 x", "x" sits at i=6, giving value_column+6.
        while (i < v.size()) {
          size_t end = v.find_first_of(" \t", i);
          if (end == std::string::npos) end = v.size();
          std::string word = v.substr(i, end - i);
          bool read_only = false;
          // An area's Links words go through ParseAreaLink, which also yields read_only; other
          // keys need plain addresses.
          bool parsed = SameFolded(key, "Links") ? ParseAreaLink(word, &address, &read_only)
                                                 : ParseAddress(word, &address);
          if (!word.empty() && !parsed) {
            Add(Finding(true, "config.value.bad", spot, spot.value_column + static_cast<int>(i),
                        {key, word, "address", where}));
          }
          i = end + 1;
        }
        break;
      }
      case ValueType::kFlavour:
        if (!ParseFlavour(v).has_value()) Bad(key, value, spot, "flavour", where);
        break;
      case ValueType::kBaseType:
        if (!SameFolded(v, "Jam") && !SameFolded(v, "Msg") && !SameFolded(v, "Squish") &&
            !IsPassthroughType(v))
          Bad(key, value, spot, "basetype", where);
        break;
      case ValueType::kBasePath: {
        // A Jam or Squish base is a prefix of files: the folder to check is the one it lies in.
        std::string type =
            TrimText(block != nullptr ? BlockValue(*block, "Type").value_or("") : std::string());
        KeyEntry folder = *entry;
        folder.type = SameFolded(type, "Jam") || SameFolded(type, "Squish")
                          ? ValueType::kFile
                          : ValueType::kFolderMade;
        Path(folder, v, spot, spot.value_column, false);
        break;
      }
      case ValueType::kFolder:
        // A kFolder folder must already exist; the others may be made later.
        Path(*entry, v, spot, spot.value_column, true);
        break;
      case ValueType::kFolderMade:
      case ValueType::kFile:
        Path(*entry, v, spot, spot.value_column, false);
        break;
      case ValueType::kBlock:
      case ValueType::kArchiver:
      case ValueType::kArea: {
        const char* named = entry->type == ValueType::kBlock      ? "Block"
                            : entry->type == ValueType::kArchiver ? "Archiver"
                                                                  : "Area";
        // An empty value names no block and is accepted.
        if (!v.empty() && !BlockDefined(named, v))
          Add(Finding(true, "config.block.undefined", spot, spot.value_column,
                      {key, v, named, where}));
        break;
      }
    }
  }

  // A reference, so the schema must outlive the Checker.
  const KeySchema& schema_;
  std::vector<ConfigFinding> findings_;
  std::vector<std::pair<std::string, std::string>> inbounds_;  // key, folder resolved
};

}  // namespace

std::string ConfigFinding::Caret() const {
  if (spot.line <= 0 || column < 0) return std::string();
  ConfigError e;
  e.file = spot.file;
  e.line = spot.line;
  e.source = spot.source;
  e.column = column;
  std::string text = e.Text();
  size_t nl = text.find('\n');
  return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

std::string NearestKey(std::string_view key, const std::vector<KeyEntry>& candidates) {
  // Longer keys get no suggestion, which bounds the n×m distance table.
  if (key.size() > 64) return std::string();
  // As git does: a few edits for a long key, one for a short one.
  size_t limit = key.size() <= 4 ? 1 : key.size() <= 8 ? 2 : 3;
  const KeyEntry* best = nullptr;
  size_t best_distance = limit + 1;
  for (const KeyEntry& c : candidates) {
    // Wildcard entries ending ".*" are never suggested.
    if (c.key.size() >= 2 && c.key.compare(c.key.size() - 2, 2, ".*") == 0) continue;
    size_t d = TypoDistance(key, c.key);
    // A strict less-than keeps the first candidate among equal distances.
    if (d < best_distance) {
      best_distance = d;
      best = &c;
    }
  }
  return best == nullptr ? std::string() : best->key;
}

std::vector<ConfigFinding> FindUnknownKeys(const KeySchema& schema) {
  Checker c(schema);
  c.UnknownKeys();
  return c.Take();
}

std::vector<ConfigFinding> CheckConfiguration(const KeySchema& schema) {
  Checker c(schema);
  c.UnknownKeys();
  c.Values();
  c.Globals();
  c.Blocks();
  std::vector<ConfigFinding> findings = c.Take();
  // Archiver findings join before the sort, so they fall into reading order with the rest.
  for (ConfigFinding& f : CheckArchiverSignatures()) findings.push_back(std::move(f));
  // In reading order, as a sysop goes through the files; findings about a default (no line of
  // the files) come last.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const ConfigFinding& a, const ConfigFinding& b) {
                     auto rank = [](const ConfigFinding& f) {
                       return f.spot.line > 0 ? f.spot.order : UINT32_MAX;
                     };
                     return rank(a) < rank(b);
                   });
  return findings;
}

void LogUnknownKeys(const KeySchema& schema) {
  // Writes each finding's id and args straight to the log, the file and line first.
  for (const ConfigFinding& f : FindUnknownKeys(schema)) LogWrite(f.id, f.args);
}

}  // namespace tv::kernel
