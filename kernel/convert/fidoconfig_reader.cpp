/*
 * Reads a fidoconfig file tree the way Husky's library does and flattens it into one ordered list
 * of items: logical lines tagged with their file and first line, interleaved with notes on what
 * was skipped or could not be resolved. ReadFidoconfig drives a Reader whose File opens a file,
 * checks it for include loops and size, depth and count limits, then hands its bytes to Lines.
 * Lines joins continuation lines, strips comments and passes each line to Directive; any line that
 * is no directive and lies in taken branches is expanded and appended. Variables, the if stack,
 * the comment character and the byte total are shared across all files, so a `set`, a
 * `commentChar` or an open `if` inside an include still holds after it.
 */
#include "kernel/convert/fidoconfig_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kernel/kernel_text.h"

namespace tv::kernel::convert {

namespace {

// The six ASCII whitespace bytes only; CP866 bytes above 127 are never blanks, whatever the
// locale.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Case-insensitive prefix test through SameFolded; false when text is shorter than word.
bool StartsFolded(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && SameFolded(text.substr(0, word.size()), word);
}

// `word` followed by a blank or the end: "else" but not "elsewhere".
bool IsWord(std::string_view text, std::string_view word) {
  return StartsFolded(text, word) && (text.size() == word.size() || IsBlank(text[word.size()]));
}

// fidoconfig's pattern match of `=~`: '*' any run, '?' any byte, letters in any case.
bool PatternMatch(std::string_view text, std::string_view pattern) {
  // Greedy match with one backtrack point: star is the last '*' seen in the pattern and mark the
  // text position it started absorbing. On a mismatch the star swallows one more byte and matching
  // resumes after it. "hpt" against "H?T" matches ('?' takes 'p'); "htick" fails at 'i' against
  // 'T' with no star to fall back on.
  size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
  auto same = [](char a, char b) {
    return UpCase866(static_cast<uint8_t>(a)) == UpCase866(static_cast<uint8_t>(b));
  };
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A file on the current include chain, identified by device and inode, so that the same file
// reached through another path spelling still counts as a loop.
struct Frame {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// state says whether lines are taken at this level now; was_true remembers that an earlier branch
// was taken, so every later elseif or else stays off.
struct IfLevel {
  FcSpot spot;
  bool state = false;     // this branch is taken
  bool was_true = false;  // some branch of this if was taken
  bool in_else = false;
};

class Reader {
 public:
  // OS is fixed to UNIX, and each escape variable maps to itself. "module" is stored as hpt only
  // when the environment has no non-empty value, otherwise Lookup finds the environment's.
  explicit Reader(FcReadResult* out) : out_(out) {
    vars_.emplace_back("OS", "UNIX");
    // Escapes of the special characters, as fidoconfig sets them: [[] is '[' and so on.
    for (const char* s : {"[", "`", "\"", "'", "#"}) vars_.emplace_back(s, s);
    const char* module = std::getenv("module");
    if (module == nullptr || *module == '\0') vars_.emplace_back("module", "hpt");
  }

  // Reads one file; `from` is the include line that named it (empty for the top file).
  bool File(const std::string& path, const FcSpot& from, std::string* error) {
    std::string data;
    std::string reason;
    struct stat st {};
    // With O_NONBLOCK, opening a FIFO named by an include does not block; the S_ISREG check then
    // rejects it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      reason = std::string("cannot open ") + path + ": " + std::strerror(errno);
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      reason = path + " is not a regular file";
    } else {
      // Only ancestors are on the stack, so a file included twice in sequence is read twice; only
      // one that includes itself, directly or through others, is skipped, with a note at the
      // include line.
      for (const Frame& f : stack_) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) {
          close(fd);
          Note(from, "convert.include.loop",
               "include of " + path + " again inside itself (through " + f.path + "): skipped");
          return true;
        }
      }
      // Each limit counts what has already been read, across all files; hitting one is handled
      // like an unreadable file.
      if (stack_.size() >= kFcMaxIncludeDepth) {
        reason = "includes nested deeper than " + std::to_string(kFcMaxIncludeDepth);
      } else if (out_->files >= kFcMaxFiles) {
        reason = "more than " + std::to_string(kFcMaxFiles) + " files included";
      } else if (bytes_ + static_cast<size_t>(st.st_size) > kFcMaxBytes) {
        reason = "the files together are larger than " + std::to_string(kFcMaxBytes >> 20) + " MB";
      } else {
        // Reads up to the size fstat reported; a file that shrank meanwhile ends in a short read
        // and becomes a failure.
        data.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < data.size()) {
          ssize_t n = read(fd, data.data() + got, data.size() - got);
          // A read interrupted by a signal is retried; 0 means end of file.
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        if (got < data.size()) reason = std::string("cannot read ") + path;
      }
    }
    if (fd >= 0) close(fd);
    // A failing top file (empty from) ends the whole read with *error; a failing include only
    // leaves a note, and reading goes on after the include line.
    if (!reason.empty()) {
      if (from.file.empty()) {
        *error = reason;
        return false;
      }
      Note(from, "convert.include.missing", reason + ": skipped");
      return true;
    }
    bytes_ += data.size();
    ++out_->files;
    // The stack entry lives only while this file's lines are read.
    stack_.push_back({path, st.st_dev, st.st_ino});
    Lines(path, data);
    stack_.pop_back();
    return true;
  }

  // After the last file: every if still open is reported where it stands.
  void Finish() {
    // Because the if stack outlives each file, an if left open in an include still governs the
    // lines read after it; each one still open is reported here at its own if line.
    for (const IfLevel& level : ifs_)
      Note(level.spot, "convert.if.unclosed",
           "if without endif: the lines after it were read as its branches decided");
  }

 private:
  // Notes go into the same list as the lines, so they keep reading order.
  void Note(const FcSpot& spot, const char* id, std::string reason) {
    FcItem item;
    item.is_note = true;
    item.note = {spot, id, std::move(reason)};
    out_->items.push_back(std::move(item));
  }

  // True only when every open level is taken, so an inner if whose condition holds stays untaken
  // under a false outer one.
  bool Taking() const {
    for (const IfLevel& level : ifs_)
      if (!level.state) return false;
    return true;
  }

  const std::string* Var(std::string_view name) const {
    for (const auto& [key, value] : vars_)
      if (SameFolded(key, name)) return value.empty() ? nullptr : &value;
    return nullptr;
  }

  // The old entry is removed in any case before appending, and an empty value only removes, so
  // "set X=" makes later lookups fall through to the environment.
  void SetVar(const std::string& name, const std::string& value) {
    for (size_t i = 0; i < vars_.size(); ++i) {
      if (SameFolded(vars_[i].first, name)) {
        vars_.erase(vars_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (!value.empty()) vars_.emplace_back(name, value);
  }

  // A variable as fidoconfig's getvar answers it: `set` first, then the environment.
  bool Lookup(const std::string& name, std::string* value) const {
    if (const std::string* v = Var(name)) {
      *value = *v;
      return true;
    }
    // An environment variable set to the empty string is found: ifdef takes it, and it expands to
    // nothing.
    const char* env = std::getenv(name.c_str());
    if (env == nullptr) return false;
    *value = env;
    return true;
  }

  // [NAME] replaced by its value (an unknown name by nothing, with a note); a command in
  // backquotes is never run: the line keeps it as written and a note says so.
  std::string Expand(const std::string& line, const FcSpot& spot) {
    if (line.find_first_of("[`") == std::string::npos) return line;
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      // A backquoted span with a closing backquote is copied verbatim, and brackets inside it are
      // not expanded. A lone backquote is copied as a plain byte.
      if (c == '`' && line.find('`', i + 1) != std::string::npos) {
        size_t end = line.find('`', i + 1);
        Note(spot, "convert.command.skipped",
             "the command `" + line.substr(i + 1, end - i - 1) +
                 "` is not run (a configuration never runs programs here); its text stays as "
                 "written");
        out += line.substr(i, end - i + 1);
        i = end;
        continue;
      }
      // A '[' with no later ']' is copied as it is. With dir set to /tmp/x, "[dir]/links" gives
      // "/tmp/x/links", and "[[]" looks up "[" and gives "[".
      size_t close = c == '[' ? line.find(']', i + 1) : std::string::npos;
      if (close == std::string::npos) {
        out += c;
        continue;
      }
      std::string name = line.substr(i + 1, close - i - 1);
      std::string value;
      if (Lookup(name, &value)) {
        out += value;
      } else {
        Note(spot, "convert.variable.unset",
             "variable [" + name + "] is neither set nor in the environment: replaced by nothing");
      }
      i = close;
    }
    return out;
  }

  // `[not] LEFT ==|!=|=~|!~ RIGHT`, as fidoconfig's boolexpr reads it.
  bool Condition(std::string_view text, const FcSpot& spot) {
    // result starts as the sense of the test: "not" flips it, and "!=" or "!~" flip it again. For
    // "not UNIX!=UNIX" result is false, then '!' makes it true, and the operands are equal, so the
    // condition holds.
    std::string s = TrimText(text);
    bool result = true;
    if (StartsFolded(s, "not ") || StartsFolded(s, "not\t")) {
      result = false;
      s = TrimText(s.substr(4));
    }
    size_t op = std::string::npos;
    bool quoted = false;
    // The first operator outside double quotes is used; a backslash escapes a following backslash
    // or quote.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i] == '\\' && (s[i + 1] == '\\' || s[i + 1] == '"')) {
        ++i;
        continue;
      }
      if (s[i] == '"') quoted = !quoted;
      if (!quoted && (s[i] == '=' || s[i] == '!') && (s[i + 1] == '=' || s[i + 1] == '~')) {
        op = i;
        break;
      }
    }
    if (op == std::string::npos) {
      Note(spot, "convert.if.bad", "bad if expression '" + std::string(text) + "': taken as true");
      return result;
    }
    if (s[op] == '!') result = !result;
    bool pattern = s[op + 1] == '~';
    std::string left = TrimText(s.substr(0, op));
    std::string right = TrimText(s.substr(op + 2));
    // "==" compares in any case; "=~" uses the right side as a pattern.
    bool equal = pattern ? PatternMatch(left, right) : SameFolded(left, right);
    return equal ? result : !result;
  }

  // The directives of the reading; false when the line is none of them.
  bool Directive(std::string& str, const FcSpot& spot) {
    // The conditional directives are handled before the Taking check, so nesting is tracked inside
    // untaken branches too; otherwise an endif there would close the outer if. Their conditions
    // are still expanded and evaluated, and may leave notes.
    if (IsWord(str, "if")) {
      str = Expand(str, spot);
      IfLevel level;
      level.spot = spot;
      // Skips "if"; IsWord guaranteed a blank or the end after it.
      level.state = level.was_true = Condition(std::string_view(str).substr(2), spot);
      ifs_.push_back(level);
      return true;
    }
    if (IsWord(str, "ifdef") || IsWord(str, "ifndef")) {
      str = Expand(str, spot);
      bool negate = IsWord(str, "ifndef");
      std::string name = TrimText(std::string_view(str).substr(negate ? 6 : 5));
      // With no name, no level is pushed.
      if (name.empty()) {
        Note(spot, "convert.if.bad", str + " names no variable: ignored");
        return true;
      }
      std::string value;
      IfLevel level;
      level.spot = spot;
      // ifdef is taken when the variable is found, ifndef when it is not.
      level.state = Lookup(name, &value) != negate;
      level.was_true = level.state;
      ifs_.push_back(level);
      return true;
    }
    if (IsWord(str, "elseif") || IsWord(str, "elif")) {
      if (ifs_.empty() || ifs_.back().in_else) {
        Note(spot, "convert.if.misplaced", "elseif without if (or after else): ignored");
        return true;
      }
      str = Expand(str, spot);
      IfLevel& level = ifs_.back();
      size_t blank = str.find_first_of(" \t");
      // After a taken branch, elseif is switched off without evaluation. Otherwise the text after
      // its first blank is evaluated: "elseif [module] =~ H?T" with module hpt holds once the
      // first test failed.
      if (level.was_true) {
        level.state = false;
      } else {
        level.state = level.was_true =
            Condition(blank == std::string::npos ? "" : str.substr(blank), spot);
      }
      return true;
    }
    if (IsWord(str, "else")) {
      if (ifs_.empty() || ifs_.back().in_else) {
        Note(spot, "convert.if.misplaced", "else without if (or a second else): ignored");
        return true;
      }
      // else is taken exactly when no earlier branch was, and in_else rejects a second else and
      // any elseif after it.
      ifs_.back().in_else = true;
      ifs_.back().state = !ifs_.back().was_true;
      return true;
    }
    if (IsWord(str, "endif")) {
      if (ifs_.empty()) {
        Note(spot, "convert.if.misplaced", "endif without if: ignored");
        return true;
      }
      ifs_.pop_back();
      return true;
    }
    // From here on, directives act only inside taken branches.
    if (!Taking()) return true;  // a line of a branch not taken
    if (IsWord(str, "set")) {
      str = Expand(str, spot);
      // The name lies between "set" and the first '=': "set dir=/tmp/x" gives dir and /tmp/x.
      size_t eq = str.find('=');
      if (eq == std::string::npos) {
        Note(spot, "convert.set.bad", "set without '=': ignored");
        return true;
      }
      std::string name = TrimText(std::string_view(str).substr(3, eq - 3));
      std::string value = TrimText(std::string_view(str).substr(eq + 1));
      if (!value.empty() && value[0] == '"') {
        // Quotes removed, as fidoconfig does: the text up to the next unescaped quote.
        std::string v;
        for (size_t i = 1; i < value.size(); ++i) {
          // An escaped quote keeps its backslash in the value; with no closing quote, the rest of
          // the line is the value.
          if (value[i] == '"' && value[i - 1] != '\\') break;
          v += value[i];
        }
        value = v;
      }
      SetVar(name, value);
      return true;
    }
    if (IsWord(str, "include")) {
      str = Expand(str, spot);
      std::string name = TrimText(std::string_view(str).substr(7));
      if (name.empty()) {
        Note(spot, "convert.include.missing", "include names no file: ignored");
        return true;
      }
      std::string unused;
      // A relative name is opened against the working directory, not the including file's folder.
      // For an include, File reports its failures as notes and never fails.
      File(name, spot, &unused);
      return true;
    }
    if (IsWord(str, "commentchar")) {
      std::string c = TrimText(std::string_view(str).substr(11));
      // The old character's escape variable is dropped and the new one's added, so "[#]" no longer
      // expands after "commentChar ;" but "[;]" does.
      if (c.empty() || std::string_view("!#$%;").find(c[0]) == std::string_view::npos) {
        Note(spot, "convert.commentchar.bad",
             "commentChar '" + c + "' is not one of ! # $ % ;: the comment character stays " +
                 std::string(1, comment_char_));
      } else {
        SetVar(std::string(1, comment_char_), "");
        comment_char_ = c[0];
        SetVar(std::string(1, comment_char_), std::string(1, comment_char_));
      }
      return true;
    }
    return false;
  }

  // fidoconfig's comments: the comment character first on the line, or standing alone with a
  // blank before it and a blank or the end after it.
  void StripComment(std::string& str) const {
    // A comment needs the character first on the line, or a blank before it and a blank or the end
    // after it. With ';', "address 2:5020/9 ; ours" loses " ; ours", while "sysop Ivan # kept" and
    // "a;b" stay whole.
    if (!str.empty() && str[0] == comment_char_) {
      str.clear();
      return;
    }
    for (size_t i = 1; i < str.size(); ++i) {
      if (str[i] == comment_char_ && (str[i - 1] == ' ' || str[i - 1] == '\t') &&
          (i + 1 == str.size() || IsBlank(str[i + 1]))) {
        // i - 1 also drops the blank before the comment character.
        str.resize(i - 1);
        break;
      }
    }
    str = TrimText(str);
  }

  void Lines(const std::string& path, const std::string& data) {
    size_t pos = 0;
    int number = 0;
    while (pos < data.size()) {
      // One logical line: physical lines ending in " \" are joined to the next.
      std::string joined;
      int first = number + 1;
      for (;;) {
        size_t nl = data.find('\n', pos);
        std::string physical = data.substr(pos, nl == std::string::npos ? nl : nl - pos);
        pos = nl == std::string::npos ? data.size() : nl + 1;
        ++number;
        ++out_->lines;
        // The CR is stripped first, so CRLF files join their lines too.
        if (!physical.empty() && physical.back() == '\r') physical.pop_back();
        // Only the backslash is removed and the space before it stays: "a.b \" followed by "  -b
        // Jam" joins to "a.b   -b Jam". The spot keeps the first physical line, so notes name that
        // line.
        bool more =
            physical.size() >= 2 && physical.back() == '\\' && physical[physical.size() - 2] == ' ';
        if (more) physical.pop_back();
        joined += physical;
        if (!more || pos >= data.size()) break;
      }
      FcSpot spot{path, first};
      std::string str = TrimText(joined);
      StripComment(str);
      // Lines that are empty after comment stripping are skipped but were already counted in
      // lines.
      if (str.empty()) continue;
      if (Directive(str, spot)) continue;
      FcItem item;
      item.line = {spot, TrimText(Expand(str, spot))};
      // A line that expands to nothing is dropped.
      if (!item.line.text.empty()) out_->items.push_back(std::move(item));
    }
  }

  // Not owned; ReadFidoconfig's caller holds it.
  FcReadResult* out_;
  std::vector<std::pair<std::string, std::string>> vars_;
  std::vector<Frame> stack_;
  std::vector<IfLevel> ifs_;
  char comment_char_ = '#';
  // Total bytes of all files read so far, checked against kFcMaxBytes.
  size_t bytes_ = 0;
};

}  // namespace

// The result is reset first. False only when the top file cannot be read; otherwise every problem
// is a note among the items.
bool ReadFidoconfig(const std::string& path, FcReadResult* out, std::string* error) {
  *out = FcReadResult();
  Reader reader(out);
  if (!reader.File(path, FcSpot{}, error)) return false;
  reader.Finish();
  return true;
}

}  // namespace tv::kernel::convert
