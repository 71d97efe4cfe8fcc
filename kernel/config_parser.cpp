/*
 * Turns a configuration file and the files it includes into ConfigData. ParseConfigFile clears the
 * output and calls ParseFile, which checks depth, file count, total size and include cycles before
 * handing the bytes to ParseLines. ParseLines splits lines, refuses control bytes, resolves values
 * through ParseValue, and calls back into ParseFile on each Include. One Parser carries the state
 * shared across that recursion: the stack of file ids being read, the file and byte counts, the
 * block names seen and the entry counter. The first failure fills ConfigError through Parser::Fail
 * and unwinds with false; ConfigError::Text renders it with a caret.
 */
#include "kernel/config_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "kernel/kernel_text.h"
#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

// The longest key accepted, in bytes; it is checked before the value is parsed.
constexpr size_t kMaxKey = 255;
// How much of a long line an error shows, and how much of it comes before the caret.
constexpr size_t kShownBytes = 72;
constexpr size_t kShownBefore = 40;

}  // namespace

// Worked example: a 206-byte line with its bad byte at 204 gives start = min(164, 134) = 134. The
// shown text is "..." plus bytes 134..205, and the caret sits at 3 + 204 - 134 = 73.
std::string ConfigError::Text() const {
  std::string out = file;
  if (line > 0) out += ":" + std::to_string(line);
  out += ": " + reason;
  if (line <= 0 || column < 0) return out;
  // A column past the end is clamped, so the caret lands just after the last byte.
  size_t at = std::min(static_cast<size_t>(column), source.size());
  size_t start = 0;
  // Only a line longer than 72 bytes with its caret past byte 40 scrolls. The start is capped so
  // the window still shows a full 72 bytes up to the line's end.
  if (source.size() > kShownBytes && at > kShownBefore)
    start = std::min(at - kShownBefore, source.size() - kShownBytes);
  size_t end = std::min(source.size(), start + kShownBytes);
  std::string shown = start > 0 ? "..." : "";
  const size_t lead = shown.size();
  for (size_t i = start; i < end; ++i) {
    uint8_t b = static_cast<uint8_t>(source[i]);
    // Each source byte becomes exactly one shown character, which keeps the caret under its byte;
    // tabs and control bytes are replaced, other bytes copied.
    shown += b == '\t' ? ' ' : (b < 0x20 || b == 0x7F) ? '?' : source[i];
  }
  if (end < source.size()) shown += "...";
  // `lead` counts the leading "...", so the caret moves right by three when the window is cut at
  // the front.
  return out + "\n" + shown + "\n" + std::string(lead + at - start, ' ') + "^";
}

namespace {

const char* const kBlockKinds[] = {"Block", "Area", "Archiver", "Link"};

struct Parser {
  ConfigData* out;
  ConfigError* error;
  const ConfigFileReader* reader;   // null: files on disk
  std::vector<ConfigFileId> stack;  // files being read, outermost first
  // Counts every file opened in the whole parse, nested or not, so repeated includes of one file
  // are bounded too.
  int files = 0;
  // Bytes of all files read so far; each read is allowed only what is left of kMaxConfigBytes.
  size_t bytes = 0;
  std::unordered_set<std::string> block_names;  // folded "kind name" of every block so far
  uint32_t entries = 0;                         // keys and blocks read so far (ConfigSpot::order)

  // `source` and `column` place the caret (column -1: none).
  bool Fail(const std::string& file, int line, std::string reason, std::string_view source = {},
            int column = -1) {
    // Fail always returns false, so callers write `return p.Fail(...)`; the call made just before
    // unwinding is the one left in *error.
    error->file = file;
    error->line = line;
    error->reason = std::move(reason);
    error->source = std::string(source);
    error->column = column;
    return false;
  }
};

// Where a file was asked for: the Include line (empty for the top file).
struct IncludeSpot {
  std::string file;
  int line = 0;
  std::string source;
  int column = -1;
};

// Gives the folder for resolving relative Includes: "a.cfg" gives ".", "/a.cfg" gives "/",
// "conf/a.cfg" gives "conf".
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Two uppercase hex digits after "0x"; for example, byte 7 gives "0x07".
std::string ByteText(uint8_t c) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

// Reads the whole file, at most `limit` bytes; false with a reason otherwise.
bool ReadWhole(const std::string& path, size_t limit, std::string* data, std::string* reason,
               ConfigFileId* id) {
  // O_NONBLOCK keeps open from waiting on a FIFO; the S_ISREG check that follows refuses anything
  // but a regular file.
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    *reason = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    return false;
  }
  // Device and inode identify the file for the cycle check, whichever name reached it.
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  data->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    // Fails as soon as the running total would pass `limit`, so a huge or endless file is never
    // read whole.
    if (data->size() + static_cast<size_t>(n) > limit) {
      *reason = "configuration larger than " + std::to_string(kMaxConfigBytes >> 20) + " MB";
      return false;
    }
    data->append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The value part of a line: quotes and ${NAME} resolved. False with a reason and the offset in
// `raw` the error points at on a syntax error.
bool ParseValue(std::string_view raw, std::string* value, std::string* reason, size_t* at) {
  // Walks the raw text once. A quote toggles quoting, two quotes inside quotes give one, ${NAME}
  // is replaced by the environment value, and anything else is copied. Blanks inside quotes
  // survive because raw was trimmed before this, and the trim stops at the quotes. For example, a"
  // b  "c gives a  b  c.
  value->clear();
  bool quoted = false;
  size_t quote_at = 0;
  *at = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      if (quoted && i + 1 < raw.size() && raw[i + 1] == '"') {
        *value += '"';
        ++i;
      } else {
        quoted = !quoted;
        quote_at = i;
      }
      continue;
    }
    if (c == '$' && i + 1 < raw.size() && raw[i + 1] == '{') {
      *at = i;
      size_t close_at = raw.find('}', i + 2);
      if (close_at == std::string_view::npos) {
        *reason = "'${' without '}'";
        return false;
      }
      std::string name(raw.substr(i + 2, close_at - i - 2));
      if (name.empty()) {
        *reason = "empty variable name in '${}'";
        return false;
      }
      const char* env = std::getenv(name.c_str());
      if (env == nullptr) {
        *reason = "environment variable " + name + " is not set";
        return false;
      }
      *value += env;
      i = close_at;
    } else {
      *value += c;
    }
    // Also checked inside the loop, so a long expansion or line fails before the whole value is
    // built; the caret then goes to the value's start.
    if (value->size() > kMaxText) {
      *reason = "value longer than 255 bytes";
      *at = 0;
      return false;
    }
  }
  // The caret goes under the last quote, the one that opened the unclosed string.
  if (quoted) {
    *reason = "unterminated quote";
    *at = quote_at;
    return false;
  }
  if (value->size() > kMaxText) {
    *reason = "value longer than 255 bytes";
    *at = 0;
    return false;
  }
  return true;
}

// A case-folded match against the four block words. *kind gets the table spelling, so "area" is
// stored as "Area".
bool IsBlockKind(std::string_view word, std::string* kind) {
  for (const char* k : kBlockKinds) {
    if (SameFolded(word, k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

bool ParseFile(Parser& p, const std::string& path, const IncludeSpot& from);

bool ParseLines(Parser& p, const std::string& path, const std::string& data) {
  ConfigBlock* block = nullptr;
  int block_line = 0;
  std::string block_source;  // the block's opening line, for "without End"
  int block_column = 0;
  size_t pos = 0;
  int line_no = 0;
  // A UTF-8 byte order mark that an editor put at the start is not part of the first key.
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string_view line(data.data() + pos, end - pos);
    pos = end + 1;
    ++line_no;
    // Strips one CR, so CRLF files read like LF files; a CR anywhere else is a control byte and
    // fails below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An error of this line, with the caret under byte `column` of it.
    auto fail = [&](size_t column, std::string reason) {
      return p.Fail(path, line_no, std::move(reason), line, static_cast<int>(column));
    };
    // The whole line is checked first, comment lines included, so the caret lands on the first bad
    // byte.
    for (size_t i = 0; i < line.size(); ++i) {
      uint8_t b = static_cast<uint8_t>(line[i]);
      // 0x01 is allowed: it starts kludge lines, and rule patterns and templates name them.
      if ((b < 0x20 && b != '\t' && b != 0x01) || b == 0x7F)
        return fail(i, "control byte " + ByteText(b) + " in line");
    }
    size_t k = line.find_first_not_of(" \t");
    // Lines of only blanks, and lines whose first non-blank is # or ;, are skipped. A # later in a
    // line stays part of the value.
    if (k == std::string_view::npos || line[k] == '#' || line[k] == ';') continue;
    size_t k_end = line.find_first_of(" \t", k);
    if (k_end == std::string_view::npos) k_end = line.size();
    std::string_view key = line.substr(k, k_end - k);
    if (key.size() > kMaxKey) return fail(k, "key longer than 255 bytes");
    if (key.find('"') != std::string_view::npos)
      return fail(k + key.find('"'), "quote in key '" + std::string(key.substr(0, 40)) + "'");
    // `v` is where the value starts in the line, the base for carets into the value; without a
    // value it is the line's end.
    size_t v = line.find_first_not_of(" \t", k_end);
    if (v == std::string_view::npos) v = line.size();
    // raw starts at the first non-blank after the key, the same byte as `v`, so v + value_at is
    // the caret's column in the line.
    std::string raw = TrimText(line.substr(k_end));
    std::string value, reason;
    size_t value_at = 0;
    if (!ParseValue(raw, &value, &reason, &value_at)) return fail(v + value_at, reason);

    std::string kind;
    if (IsBlockKind(key, &kind)) {
      if (block != nullptr)
        return fail(k, kind + " inside " + block->kind + " " + block->name + " (opened at line " +
                           std::to_string(block_line) + ")");
      if (value.empty()) return fail(k, kind + " without a name");
      // Names are unique per kind and compared case-folded: Area X and area x clash, while Area X
      // and Link X do not.
      if (!p.block_names.insert(UpperText(kind + " " + value)).second)
        return fail(v, kind + " " + value + " given twice");
      // Blocks are held through unique_ptr, so `block` stays valid while later push_backs grow the
      // vector.
      p.out->blocks.push_back(std::make_unique<ConfigBlock>());
      block = p.out->blocks.back().get();
      block->kind = kind;
      block->name = value;
      // The block line takes an order number too, so blocks and keys share one sequence.
      block->spot = {
          path, line_no, std::string(line), static_cast<int>(k), static_cast<int>(v), ++p.entries};
      block_line = line_no;
      block_source = std::string(line);
      block_column = static_cast<int>(k);
      continue;
    }
    if (SameFolded(key, "End")) {
      if (block == nullptr) return fail(k, "End without a block");
      block = nullptr;
      continue;
    }
    if (SameFolded(key, "Include")) {
      if (block != nullptr) return fail(k, "Include inside a block");
      if (value.empty()) return fail(k, "Include without a file name");
      // A relative name resolves against the including file's folder, not the working directory.
      // The Include line and its value column go along, so errors in reaching the file point here.
      std::string target = value[0] == '/' ? value : DirOf(path) + "/" + value;
      if (!ParseFile(p, target, {path, line_no, std::string(line), static_cast<int>(v)}))
        return false;
      continue;
    }
    // Only stored keys and block lines take order numbers; Include and End lines take none.
    ConfigSpot spot{
        path, line_no, std::string(line), static_cast<int>(k), static_cast<int>(v), ++p.entries};
    if (block != nullptr) {
      // A block's name is answered from its opening line, so a Name key inside the block is
      // refused.
      if (SameFolded(key, "Name")) return fail(k, "Name is given on the " + block->kind + " line");
      block->keys.emplace_back(std::string(key), std::move(value));
      block->key_spots.push_back(std::move(spot));
    } else {
      p.out->globals.emplace_back(std::string(key), std::move(value));
      p.out->global_spots.push_back(std::move(spot));
    }
  }
  // A block still open at the file's end fails at its opening line. Blocks cannot span files,
  // because each ParseLines call starts with no block open.
  if (block != nullptr)
    return p.Fail(path, block_line, block->kind + " " + block->name + " without End", block_source,
                  block_column);
  return true;
}

// The guards run in order: depth, file count, read, size, cycle. Only then are the bytes counted
// and the id pushed for the nested parse. The id is popped after the parse, so a file may be
// included again once it is off the stack.
bool ParseFile(Parser& p, const std::string& path, const IncludeSpot& from) {
  // Errors about reaching a file are reported at the Include line that asked for it.
  auto fail_at_include = [&](std::string reason) {
    if (from.file.empty()) return p.Fail(path, 0, std::move(reason));
    return p.Fail(from.file, from.line, std::move(reason), from.source, from.column);
  };
  if (static_cast<int>(p.stack.size()) >= kMaxIncludeDepth)
    return fail_at_include("includes nested deeper than " + std::to_string(kMaxIncludeDepth));
  // Counted before the read, so a file that fails to open still uses one of the allowed files.
  if (++p.files > kMaxIncludedFiles)
    return fail_at_include("more than " + std::to_string(kMaxIncludedFiles) + " included files");
  std::string data, reason;
  ConfigFileId id{};
  bool read = p.reader != nullptr
                  ? (*p.reader)(path, kMaxConfigBytes - p.bytes, &data, &reason, &id)
                  : ReadWhole(path, kMaxConfigBytes - p.bytes, &data, &reason, &id);
  if (!read) return fail_at_include(from.file.empty() ? reason : path + ": " + reason);
  // Checked again here because a supplied reader may return more than `limit`.
  if (data.size() > kMaxConfigBytes - p.bytes)
    return fail_at_include("configuration larger than " + std::to_string(kMaxConfigBytes >> 20) +
                           " MB");
  for (const ConfigFileId& f : p.stack)
    if (f.dev == id.dev && f.ino == id.ino)
      return fail_at_include("include cycle: " + path + " is already being read");
  p.bytes += data.size();
  p.stack.push_back(id);
  bool ok = ParseLines(p, path, data);
  p.stack.pop_back();
  return ok;
}

}  // namespace

// `out` is cleared first, and a failed parse leaves whatever was read before the error. *error is
// written only on failure, and an empty reader means files on disk.
bool ParseConfigFile(const std::string& path, ConfigData* out, ConfigError* error,
                     const ConfigFileReader& reader) {
  out->path = path;
  out->globals.clear();
  out->global_spots.clear();
  out->blocks.clear();
  Parser p{out, error, reader ? &reader : nullptr, {}, 0, 0, {}, 0};
  return ParseFile(p, path, IncludeSpot{});
}

}  // namespace tv::kernel
