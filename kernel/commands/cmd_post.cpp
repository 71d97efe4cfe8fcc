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
#include <utility>
#include <vector>

#include "kernel/commands/commands.h"
#include "kernel/commands/post_headers.h"
#include "kernel/config.h"
#include "kernel/transit/links.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"
#include "trelvane/postor_client.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

constexpr const auto& kHeaderNames = kPostHeaderNames;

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

// "ADDRESS,NAME" split at the first comma; a text without one is all address.
std::pair<std::string, std::string> SplitAddress(const std::string& text) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) return {text, std::string()};
  return {text.substr(0, comma), text.substr(comma + 1)};
}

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

size_t Index(std::string_view name) {
  return *HeaderIndex(name);
}

bool Blank(const std::string& text) {
  return TrimBlanks(text).empty();
}

// The address part of "ADDRESS,NAME" (or of a bare address).
std::string AddressPart(const std::string& text) {
  return TrimBlanks(SplitAddress(text).first);
}

// Fills what the node knows itself into the header values a message and the configuration left
// empty, and answers the names of the lines that are still missing. A packet goes into
// LocalInbound, from our address (the one in the zone of its destination) to our address (our
// own import tosses it), and a message without a sender's address is from us.
std::vector<std::string> FillNodeDefaults(std::array<std::string, kHeaderNames.size()>* v) {
  auto at = [v](std::string_view name) -> std::string& { return (*v)[Index(name)]; };
  std::vector<std::string> missing;
  for (const char* required : {"Format", "Name", "Area.Type"})
    if (Blank(at(required))) missing.push_back(required);
  std::string type = UpperText(TrimBlanks(at("Area.Type")));
  bool echomail = !type.empty() && type[0] == 'E';
  std::string format = UpperText(TrimBlanks(at("Format")));
  if (format.empty() || format[0] != 'P') return missing;
  if (echomail && Blank(at("Area.Tag"))) missing.push_back("Area.Tag");

  if (Blank(at("PathName"))) at("PathName") = KernelKey("LocalInbound");
  FtnAddress to;
  bool to_known = ParseAddress(AddressPart(at("Msg.To")), &to);
  if (!to_known && ParseAddress(TrimBlanks(at("pkt.To")), &to)) to_known = true;
  std::optional<FtnAddress> ours;
  if (!OurAddresses().empty()) ours = to_known ? OurAkaFor(to) : OurAddresses().front();
  auto fill = [&](const char* name, bool with_name) {
    std::string& value = at(name);
    std::string address = with_name ? AddressPart(value) : TrimBlanks(value);
    if (!address.empty()) return;
    if (!ours.has_value()) {
      missing.push_back(name);
      return;
    }
    std::string rest = with_name ? SplitAddress(value).second : std::string();
    value = Addr2Str(*ours) + (with_name ? "," + rest : std::string());
  };
  fill("pkt.From", false);
  fill("pkt.To", false);
  fill("Msg.From", true);
  // Netmail goes to someone in particular: only the message can say whom.
  if (Blank(AddressPart(at("Msg.To")))) {
    if (echomail)
      at("Msg.To") = TrimBlanks(at("pkt.To")) + "," + SplitAddress(at("Msg.To")).second;
    else
      missing.push_back("Msg.To");
  }
  return missing;
}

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

  std::array<std::string, kHeaderNames.size()> values;
  for (size_t i = 0; i < kHeaderNames.size(); ++i)
    values[i] = given[i] ? *given[i] : k::CfgGetString(std::string("Post.") + kHeaderNames[i]);
  std::vector<std::string> missing = FillNodeDefaults(&values);
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    k::Log("post.missing", {source, names});
    return kExitDataErr;
  }
  for (size_t i = 0; i < kHeaderNames.size(); ++i)
    k::VarSet(std::string("post.") + kHeaderNames[i], values[i]);
  k::VarSet("post.Data", PointerText(body.handle()));
  int32_t result = k::SrvExecute(postor::kServiceName, postor::kCodePost, 0);
  k::VarSet("post.Data", "");  // the list is freed below; no stale handle is left behind

  for (const ResultWord& r : kResults) {
    if (r.code == result) {
      if (r.exit_code == kExitOk)
        k::Log("post.result", {r.words, HexLong(static_cast<uint32_t>(result))});
      else
        k::Log("post.failed", {source, r.words});
      return r.exit_code;
    }
  }
  k::Log("post.unavailable", {IntText(result)});
  return kExitUnavailable;
}

}  // namespace tv::kernel
