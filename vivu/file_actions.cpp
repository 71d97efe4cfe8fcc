// SAVE, SAVEHEAD, SAVEAPPEND, SAVEHEADAPPEND, ADDHEADER and ADDFOOTER. File names are used as the
// sysop configured them (no macro expansion), so nothing taken from a message ever reaches a path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "trelvane/fd_io.h"
#include "trelvane/kernel.h"
#include "trelvane/overwrite_file.h"
#include "trelvane/scanner_client.h"
#include "trelvane/text.h"
#include "trelvane/user_client.h"
#include "vivu/action_log.h"
#include "vivu/actions.h"
#include "vivu/message_macros.h"

namespace tv::vivu {

namespace {

constexpr std::string_view kCrLf = "\r\n";

void LogFileError(std::string_view id, std::string_view file_name, int error) {
  k::Log(id, {file_name, IntText(error)});
}

int WriteAll(int fd, std::string_view bytes) {
  return files::WriteAll(fd, bytes.data(), bytes.size());
}

// Where a saved message goes. Overwriting is the plain create-or-overwrite as the sysop sees it
// (symlinks followed, mode and owner kept, a read-only file refused), written through a temporary
// file where that keeps the same outcome, so the old content stays until the new one is complete.
// Appending adds the whole message in one write under an exclusive lock and cuts the file back to
// its old length when the write fails, so appended messages are never torn or interleaved.
class SaveTarget {
 public:
  explicit SaveTarget(bool append) : append_(append) {}
  ~SaveTarget() {
    if (fd_ >= 0) close(fd_);
  }

  // 0 or the errno of the failed open.
  int Open(const std::string& name) {
    if (!append_) return overwrite_.Open(name);
    fd_ = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ < 0 ? errno : 0;
  }

  // 0 or the errno of the failed write, close or rename.
  int WriteAndClose(std::string_view bytes) {
    if (!append_) {
      int error = overwrite_.Write(bytes);
      int commit = overwrite_.Commit();
      return error != 0 ? error : commit;
    }
    flock(fd_, LOCK_EX);
    struct stat st {};
    off_t old_size = fstat(fd_, &st) == 0 ? st.st_size : -1;
    int error = WriteAll(fd_, bytes);
    if (error != 0 && old_size >= 0 && ftruncate(fd_, old_size) != 0) {
      // The file keeps a partial message; the error below reports it.
    }
    flock(fd_, LOCK_UN);
    if (close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    return error;
  }

 private:
  bool append_;
  int fd_ = -1;
  files::OverwriteFile overwrite_;
};

void AddTemplateLines(MessageMacros& macros, const std::vector<std::string>& templates,
                      std::string* out) {
  for (const std::string& t : templates) {
    std::string line = macros.Expand(t);
    if (macros.LastLineDropped()) continue;
    out->append(line).append(kCrLf);
  }
}

bool Excluded(const RuleBlock& block, std::string_view line) {
  bool excluded = false;
  for (const Pattern& p : block.save_exclude) {
    if (p.Matches(line)) {
      excluded = true;
      break;
    }
  }
  if (!excluded) return false;
  for (const Pattern& p : block.save_remain) {
    if (p.Matches(line)) return false;
  }
  return true;
}

// Lines of a header or footer file: split at LF (a CR before it is dropped), each cut to 255
// bytes; the rest of a longer line is skipped.
class LineReader {
 public:
  explicit LineReader(std::FILE* f) : f_(f) {}
  bool Next(std::string* line) {
    line->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f_)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (line->size() < 256) line->push_back(static_cast<char>(c));
    }
    if (!any) return false;
    if (c == '\n' && !line->empty() && line->back() == '\r' && line->size() <= 256) {
      line->pop_back();
    }
    if (line->size() > 255) line->resize(255);
    return true;
  }

 private:
  std::FILE* f_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads `file_name` and inserts its expanded lines from line `position` on. False when the file
// cannot be opened (logged).
bool InsertFileLines(MessageContext& ctx, std::string_view file_name, int32_t position) {
  std::string name(file_name);
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(name.c_str(), "rb"));
  if (f == nullptr) {
    LogFileError("error.cant.open", file_name, errno);
    return false;
  }
  // Linux opens a folder for reading; its first read fails, which would look like an empty file.
  struct stat st {};
  int error = fstat(fileno(f.get()), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0) {
    LogFileError("error.cant.open", file_name, error);
    return false;
  }
  MessageMacros macros(ctx, MacroValues::kOneLine);
  LineReader reader(f.get());
  std::string line;
  while (reader.Next(&line)) {
    std::string expanded = macros.Expand(line);
    if (macros.LastLineDropped()) continue;
    InsertLine(ctx.msg->text, position, expanded);
    ++position;
  }
  return true;
}

bool StartsWith(const uint8_t* line, std::string_view prefix) {
  return line[0] >= prefix.size() &&
         std::string_view(reinterpret_cast<const char*>(line + 1), prefix.size()) == prefix;
}

}  // namespace

void ActSave(MessageContext& ctx, const RuleBlock& block, std::string_view file_name,
             bool with_header, bool append) {
  std::string name(file_name);
  SaveTarget target(append);
  if (int error = target.Open(name); error != 0) {
    LogFileError("error.cant.create", file_name, error);
    return;
  }
  std::string out;
  std::unique_ptr<MessageMacros> macros;
  if (with_header) {
    macros = std::make_unique<MessageMacros>(ctx, MacroValues::kOneLine);
    AddTemplateLines(*macros, block.save_header, &out);
  }
  TvHandle text = ctx.msg->text;
  int32_t count = LineCount(text);
  for (int32_t i = 1; i <= count; ++i) {
    std::string line = LineText(text, i);
    if (block.save_invalidate) {
      line = user::UserInvLine(line);
      if (line.size() > 255) line.resize(255);
    }
    if (Excluded(block, line)) continue;
    out.append(line).append(kCrLf);
  }
  if (with_header) {
    AddTemplateLines(*macros, block.save_footer, &out);
    macros.reset();
  }
  if (int error = target.WriteAndClose(out); error != 0) {
    LogFileError("vivu.save.failed", file_name, error);
    return;
  }
  // A scan cut short must not save this message a second time.
  k::VarSet(scanner::kVarMessageEffect, "Yes");
  LogAction(*ctx.msg, "Save", file_name);
}

void ActAddHeader(MessageContext& ctx, std::string_view file_name) {
  TvHandle text = ctx.msg->text;
  int32_t count = LineCount(text);
  int32_t position = count + 1;
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* line = LineAt(text, i);
    if (line == nullptr || !(StartsWith(line, "\x01") || StartsWith(line, "AREA:"))) {
      position = i;
      break;
    }
  }
  if (!InsertFileLines(ctx, file_name, position)) return;
  LogAction(*ctx.msg, "Add.Header", file_name);
}

void ActAddFooter(MessageContext& ctx, std::string_view file_name) {
  TvHandle text = ctx.msg->text;
  int32_t count = LineCount(text);
  int32_t position = count + 1;
  for (int32_t i = count; i >= 1; --i) {
    const uint8_t* line = LineAt(text, i);
    if (line != nullptr && (StartsWith(line, "\x01") || StartsWith(line, "SEEN-BY"))) continue;
    position = i + 1;
    break;
  }
  if (!InsertFileLines(ctx, file_name, position)) return;
  LogAction(*ctx.msg, "Add.Footer", file_name);
}

}  // namespace tv::vivu
