/*
 * Builds the catalogue of every key a configuration may hold, grouped by block kind (top level,
 * Area, Block, Archiver, Link), each with its value type, default, meaning and owner.
 * BuildKeySchema first copies the kernel's own tables, then the Post.NAME keys, then adds the keys
 * each loaded plug-in reported as tab-separated lines. Kernel keys and earlier plug-ins win over a
 * later plug-in giving the same key for the same kind. ForKind and Find then answer lookups by
 * kind and key, case-insensitively, with "NAME.*" entries matching any longer key that has the
 * prefix.
 */
#include "kernel/config_schema.h"

#include "kernel/commands/post_headers.h"
#include "kernel/config.h"
#include "kernel/kernel_text.h"

namespace tv::kernel {

namespace {

// One row of a kernel table, kept as plain C strings so the tables can be constexpr; AddKernelKeys
// copies each row into a KeyEntry whose owner is empty, which marks it as the kernel's.
struct BlockKey {
  const char* key;
  ValueType type;
  const char* default_value;
  const char* meaning;
};

// An empty default here means no default is written; the Purge rows leave the value to the
// top-level keys, as their meanings say.
constexpr BlockKey kAreaKeys[] = {
    {"Type", ValueType::kBaseType, "",
     "Jam, Squish, Msg or Passthrough (forwarded, stored nowhere); without it the area holds no "
     "messages"},
    {"Path", ValueType::kBasePath, "",
     "the base: Jam's or Squish's files without extension, Msg's folder"},
    {"Netmail", ValueType::kBool, "No", "the netmail area"},
    {"Decode", ValueType::kText, "", "decode carried files and hand them to Folian or Hatcher"},
    {"Links", ValueType::kAddresses, "", "the links that carry the area, repeated"},
    {"FileEcho", ValueType::kBool, "No", "a file echo"},
    {"Group", ValueType::kText, "", "AreaFix offers the area only to links of this group"},
    {"Mandatory", ValueType::kBool, "No", "links cannot unlink the area by AreaFix"},
    {"Purge.Days", ValueType::kNumber, "",
     "purge: days a message is kept (0: keep; default global)"},
    {"Purge.Max", ValueType::kNumber, "",
     "purge: newest messages kept (0: no limit; default global)"},
    {"Purge.Written", ValueType::kBool, "", "purge by the date written (default global)"},
};

// A Block is a rule block of a plug-in or a template of an area (AutoCreate.Template), so it
// takes the area's keys of the kernel.
constexpr BlockKey kBlockKeys[] = {
    {"Type", ValueType::kBaseType, "", "Jam, Squish, Msg or Passthrough, for an area template"},
    {"Path", ValueType::kText, "", "the base of an area template (@tag is the tag)"},
    {"Links", ValueType::kAddresses, "", "the links of an area template"},
    {"Group", ValueType::kText, "", "the Group of an area template"},
    {"Mandatory", ValueType::kBool, "No", "Mandatory of an area template"},
};

constexpr BlockKey kArchiverKeys[] = {
    {"Extension", ValueType::kText, "", "file extension of its archives, repeated"},
    {"Add", ValueType::kText, "", "DIR,COMMAND that adds a file"},
    {"AddDir", ValueType::kText, "", "DIR,COMMAND that adds a folder"},
    {"Extract", ValueType::kText, "", "DIR,COMMAND that extracts one file"},
    {"ExtractAll", ValueType::kText, "", "DIR,COMMAND that extracts everything"},
    {"Signature", ValueType::kText, "", "OFFSET HEXBYTES that recognise its archives"},
    {"Unpack.External", ValueType::kBool, "No",
     "bundles it recognises are unpacked with ExtractAll even where trelvane reads the format"},
    {"Pack.External", ValueType::kBool, "No",
     "Yes: a ZIP archiver's bundles are made by its Add command, not by the node itself"},
};

constexpr BlockKey kLinkKeys[] = {
    {"Password", ValueType::kText, "", "packet password, checked on import, written on export"},
    {"Packer", ValueType::kArchiver, "", "Archiver for ARCmail bundles; none: plain packets"},
    {"Flavour", ValueType::kFlavour, "Normal", "Normal, Crash, Hold, Direct or Immediate"},
    {"Echomail.Flavour", ValueType::kFlavour, "", "flavour of its echomail (default: Flavour)"},
    {"Netmail.Flavour", ValueType::kFlavour, "", "flavour of its netmail (default: Flavour)"},
    {"File.Flavour", ValueType::kFlavour, "", "flavour of its file echoes (default: Flavour)"},
    {"Bundle.Size", ValueType::kNumber, "500", "KB per bundle (0: no limit)"},
    {"Packet.Size", ValueType::kNumber, "0", "KB per packet (0: no limit)"},
    {"Areafix.Password", ValueType::kText, "", "password of AreaFix and FileFix requests"},
    {"Tic.Password", ValueType::kText, "", "Pw of .tic files from and to the link"},
    {"AutoCreate", ValueType::kBool, "No", "echomail from the link may create areas"},
    {"AutoCreate.Template", ValueType::kBlock, "AutoCreate.Template",
     "the Block that areas this link creates are made from"},
    {"Areafix.AllowPwd", ValueType::kBool, "No",
     "the link may change its AreaFix password by %PWD"},
    {"Groups", ValueType::kText, "", "the area groups AreaFix shows and links for the link"},
    {"Pause", ValueType::kBool, "No",
     "the link gets no echomail and no file echoes, as after its %PAUSE; %RESUME cannot lift it"},
};

// The array size comes from the reference, so one template serves every table; the last field, the
// owner, is left empty for the kernel.
template <size_t N>
void AddKernelKeys(const BlockKey (&table)[N], std::vector<KeyEntry>* out) {
  for (const BlockKey& k : table) out->push_back({k.key, k.type, k.default_value, k.meaning, ""});
}

// Splits at every separator, so the result is never empty: "" gives one empty field, and "a\t\tb"
// gives three fields with an empty middle one.
std::vector<std::string> Split(std::string_view text, char at) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = text.find(at, start);
    // With no further separator, substr(start, npos) takes the rest of the text as the last field.
    fields.emplace_back(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Order matters: kFolder and kFolderMade share the word "folder", so ValueTypeOfWord returns
// kFolder for it, and ValueTypeWord gives "folder" for both.
constexpr struct {
  ValueType type;
  const char* word;
} kTypeWords[] = {
    {ValueType::kText, "text"},           {ValueType::kNumber, "number"},
    {ValueType::kBool, "bool"},           {ValueType::kAddress, "address"},
    {ValueType::kAddresses, "addresses"}, {ValueType::kFlavour, "flavour"},
    {ValueType::kBaseType, "basetype"},   {ValueType::kBasePath, "base"},
    {ValueType::kFolder, "folder"},       {ValueType::kFolderMade, "folder"},
    {ValueType::kFile, "file"},           {ValueType::kBlock, "block"},
    {ValueType::kArchiver, "archiver"},   {ValueType::kArea, "area"},
};

}  // namespace

// The comparison is by SameFolded; an unknown word and the empty word both fall back to kText.
ValueType ValueTypeOfWord(std::string_view word) {
  for (const auto& t : kTypeWords)
    if (SameFolded(t.word, word)) return t.type;
  return ValueType::kText;
}

// Linear scan, first matching row wins; a type with no row is written as "text".
const char* ValueTypeWord(ValueType type) {
  for (const auto& t : kTypeWords)
    if (t.type == type) return t.word;
  return "text";
}

// Both the empty kind and "Global" select the top-level table; any other unknown kind gives
// nullptr, which callers use to reject the kind.
const std::vector<KeyEntry>* KeySchema::ForKind(std::string_view kind) const {
  if (kind.empty() || SameFolded(kind, "Global")) return &global;
  if (SameFolded(kind, "Area")) return &area;
  if (SameFolded(kind, "Block")) return &block;
  if (SameFolded(kind, "Archiver")) return &archiver;
  if (SameFolded(kind, "Link")) return &link;
  return nullptr;
}

// Scans the kind's table in order and returns the first hit, so a plain entry or a wildcard listed
// earlier shadows a later one.
const KeyEntry* KeySchema::Find(std::string_view kind, std::string_view key) const {
  const std::vector<KeyEntry>* table = ForKind(kind);
  if (table == nullptr) return nullptr;
  for (const KeyEntry& k : *table) {
    std::string_view name(k.key);
    // A wildcard entry: for "Post.*" the prefix is "Post.", so "Post.From" matches, but "Post."
    // alone does not, because the key must be longer than the prefix.
    if (name.size() >= 2 && name.substr(name.size() - 2) == ".*") {
      std::string_view prefix = name.substr(0, name.size() - 1);
      if (key.size() > prefix.size() && SameFolded(key.substr(0, prefix.size()), prefix)) return &k;
    } else if (SameFolded(name, key)) {
      return &k;
    }
  }
  return nullptr;
}

namespace {
// Unlike ForKind, this falls back to the top-level table for any unknown kind; BuildKeySchema
// calls it only after ForKind has accepted the kind.
std::vector<KeyEntry>& TableOf(KeySchema& s, std::string_view kind) {
  if (SameFolded(kind, "Area")) return s.area;
  if (SameFolded(kind, "Block")) return s.block;
  if (SameFolded(kind, "Archiver")) return s.archiver;
  if (SameFolded(kind, "Link")) return s.link;
  return s.global;
}
}  // namespace

// Order of filling: kernel top-level keys, the Post.NAME keys, the four kernel block tables, then
// the plug-ins in the order given; that order decides who wins a duplicate key.
KeySchema BuildKeySchema(const std::vector<PluginInfo>& plugins) {
  KeySchema s;
  for (const KernelKeyInfo& k : KernelKeys())
    s.global.push_back({k.key, k.type, k.default_value, k.meaning, ""});
  // `post` takes the default of each header line from Post.NAME.
  for (const char* name : kPostHeaderNames)
    s.global.push_back({std::string("Post.") + name, ValueType::kText, "",
                        "default of the `post` header line " + std::string(name), ""});
  AddKernelKeys(kAreaKeys, &s.area);
  AddKernelKeys(kBlockKeys, &s.block);
  AddKernelKeys(kArchiverKeys, &s.archiver);
  AddKernelKeys(kLinkKeys, &s.link);
  for (const PluginInfo& p : plugins) {
    // A plug-in that did not report its keys adds none; its service is listed in unanswered
    // instead.
    if (!p.keys_known) {
      s.unanswered.push_back(p.service);
      continue;
    }
    for (const std::string& item : p.config_keys) {
      // Each item is KINDS, KEY, TYPE, DEFAULT, MEANING separated by tabs; KINDS is a comma list
      // such as "Area,Link".
      std::vector<std::string> f = Split(item, '\t');
      // An item without a key field, or with a blank key, is skipped.
      if (f.size() < 2 || TrimText(f[1]).empty()) continue;
      // Missing trailing fields give an empty type word (kText), an empty default and an empty
      // meaning; the owner is the plug-in's service.
      KeyEntry entry{TrimText(f[1]), ValueTypeOfWord(f.size() > 2 ? TrimText(f[2]) : ""),
                     f.size() > 3 ? f[3] : "", f.size() > 4 ? f[4] : "", p.service};
      // A plug-in makes the folders it names (relative to the folder the run starts in).
      if (entry.type == ValueType::kFolder) entry.type = ValueType::kFolderMade;
      for (const std::string& word : Split(f[0], ',')) {
        std::string kind = TrimText(word);
        // An unknown kind is skipped, and so is a key already present for that kind, whether from
        // the kernel, an earlier plug-in or a matching wildcard entry. For example,
        // "Area,Link\tX.Y\tbool" adds X.Y once to area and once to link.
        if (s.ForKind(kind) == nullptr || s.Find(kind, entry.key) != nullptr) continue;
        TableOf(s, kind).push_back(entry);
      }
    }
  }
  return s;
}

}  // namespace tv::kernel
