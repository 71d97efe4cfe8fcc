// `post FILE` / `post -`: posts one message through POSTOR. The message file holds header lines
// `Name: value` named after the "post." variables (without the prefix), an empty line, then the
// body. Missing headers come from the configuration keys `Post.NAME`.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/commands/commands.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/postor_client.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

// The header names, in the order the variables are set.
constexpr std::array<const char*, 13> kHeaderNames = {
    "Format",   "Name",     "PathName", "Area.Tag",     "Area.Type", "Msg.From",        "Msg.To",
    "Msg.Subj", "pkt.From", "pkt.To",   "pkt.Password", "Flag",      "pkt.SinglePacket"};

// A kernel list holds at most this many items.
constexpr int32_t kMaxBodyLines = 1048576;

struct ResultWord {
  int32_t code;
  const char* words;
  int exit_code;
};
constexpr ResultWord kResults[] = {
    {postor::kResultWritten, "written", kExitOk},
    {postor::kResultInvalid, "invalid request", kExitDataErr},
    {postor::kResultCantCreate, "cannot create the output", kExitCantCreate},
    {postor::kResultNoFreeName, "no free output file name", kExitTempFail},
};

bool SameName(std::string_view a, std::string_view b) {
  return UpperText(a) == UpperText(b);
}

std::optional<size_t> HeaderIndex(std::string_view name) {
  for (size_t i = 0; i < kHeaderNames.size(); ++i)
    if (SameName(name, kHeaderNames[i])) return i;
  return std::nullopt;
}

// Reads a file (or standard input) line by line in 64 KB blocks; a line ends at LF, a CR before
// the LF is dropped. A line longer than kMaxPiece comes back in pieces, so memory stays bounded
// whatever the input holds.
class LineReader {
 public:
  static constexpr size_t kMaxPiece = 255 * 4096;  // a whole number of 255-byte items

  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of the input; *error set when a read failed.
  bool Next(std::string* line, int* error) {
    for (;;) {
      bool continuation = continuing_;
      continuing_ = false;
      line->clear();
      bool any = pending_cr_;
      if (pending_cr_) line->push_back('\r');
      pending_cr_ = false;
      for (;;) {
        if (pos_ == size_ && !Fill(error)) {
          if (!any) return false;
          break;  // the last line has no LF
        }
        any = true;
        const char* start = buf_ + pos_;
        size_t avail = size_ - pos_;
        const void* lf = std::memchr(start, '\n', avail);
        size_t n =
            lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
        if (line->size() + n > kMaxPiece) {
          size_t take = kMaxPiece - line->size();
          line->append(start, take);
          pos_ += take;
          // A CR at the cut may belong to the line end: carry it into the next piece.
          if (!line->empty() && line->back() == '\r') {
            line->pop_back();
            pending_cr_ = true;
          }
          continuing_ = true;
          return true;
        }
        line->append(start, n);
        pos_ += n;
        if (lf != nullptr) {
          ++pos_;
          break;
        }
      }
      if (!line->empty() && line->back() == '\r') line->pop_back();
      if (continuation && line->empty()) continue;  // only the line end was left of a long line
      return true;
    }
  }

 private:
  bool Fill(int* error) {
    for (;;) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) *error = errno;
      if (n <= 0) return false;
      pos_ = 0;
      size_ = static_cast<size_t>(n);
      return true;
    }
  }

  int fd_;
  char buf_[65536];
  size_t pos_ = 0;
  size_t size_ = 0;
  bool continuing_ = false;
  bool pending_cr_ = false;
};

// Body lines go straight into the kernel list that becomes "post.Data"; the list is freed with
// everything in it when the command ends.
class BodyList {
 public:
  BodyList() : list_(listCreate()) {}
  ~BodyList() { listFree(list_); }
  BodyList(const BodyList&) = delete;
  BodyList& operator=(const BodyList&) = delete;
  void Add(std::string_view line) { k::ListAddText(list_, line); }
  int32_t count() const { return listCount(list_); }
  TvHandle handle() const { return list_; }

 private:
  TvHandle list_;
};

}  // namespace

int CmdPost(const CommandArgs& args) {
  if (args.size() != 1) {
    k::Log("post.usage");
    return kExitUsage;
  }
  const std::string& source = args[0];
  int fd = source == "-" ? 0 : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    k::Log("post.cant.open", {source, std::strerror(errno)});
    return kExitNoInput;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd > 0) ::close(fd);
    }
  } closer{fd};

  LineReader reader(fd);
  std::array<std::optional<std::string>, kHeaderNames.size()> given;
  std::string line;
  int error = 0;
  int line_number = 0;
  bool in_body = false;
  while (!in_body && reader.Next(&line, &error)) {
    ++line_number;
    if (line.empty()) {
      in_body = true;
      break;
    }
    size_t colon = line.find(':');
    std::optional<size_t> index =
        colon == std::string::npos
            ? std::nullopt
            : HeaderIndex(TrimBlanks(std::string_view(line).substr(0, colon)));
    if (!index) {
      k::Log("post.bad.header", {source, IntText(line_number), line.substr(0, 200)});
      return kExitDataErr;
    }
    size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? std::string() : line.substr(start);
    if (value.size() > kShortStrMax) {
      k::Log("post.header.too.long", {source, IntText(line_number), kHeaderNames[*index]});
      return kExitDataErr;
    }
    given[*index] = value;
  }

  // The body: a line of more than 255 bytes is carried on in the next item, nothing is cut.
  BodyList body;
  while (in_body && reader.Next(&line, &error)) {
    for (size_t off = 0; off == 0 || off < line.size(); off += kShortStrMax) {
      if (body.count() >= kMaxBodyLines) {
        k::Log("post.body.too.long", {source, IntText(kMaxBodyLines)});
        return kExitDataErr;
      }
      body.Add(std::string_view(line).substr(off, kShortStrMax));
    }
  }
  if (error != 0) {
    k::Log("post.cant.open", {source, std::strerror(error)});
    return kExitIoErr;
  }

  for (size_t i = 0; i < kHeaderNames.size(); ++i) {
    std::string name = kHeaderNames[i];
    std::string value = given[i] ? *given[i] : k::CfgGetString("Post." + name);
    k::VarSet("post." + name, value);
  }
  k::VarSet("post.Data", PointerText(body.handle()));
  int32_t result = k::SrvExecute(postor::kServiceName, postor::kCodePost, 0);
  k::VarSet("post.Data", "");  // the list is freed below; no stale handle is left behind

  for (const ResultWord& r : kResults) {
    if (r.code == result) {
      k::Log("post.result", {r.words, HexLong(static_cast<uint32_t>(result))});
      return r.exit_code;
    }
  }
  k::Log("post.unavailable", {IntText(result)});
  return kExitUnavailable;
}

}  // namespace tv::kernel
