#include "postor/packet_writer.h"

#include <cstring>

#include "postor/packet_header.h"
#include "postor/postor_codes.h"
#include "trelvane/address.h"
#include "trelvane/ftn_date.h"
#include "trelvane/text.h"

namespace tv::postor {

namespace {

constexpr char kMacroOriginAddr[] = "@originaddr";
constexpr size_t kMacroLength = sizeof(kMacroOriginAddr) - 1;
constexpr char kSoh = '\x01';

// The three-part form used by INTL: the address text cut before its first '.'.
std::string ThreePart(const FtnAddress& a) {
  std::string s = Addr2Str(a);
  size_t dot = s.find('.');
  if (dot != std::string::npos) s.resize(dot);
  return s;
}

std::string_view Cut(std::string_view s, size_t n) {
  return s.size() > n ? s.substr(0, n) : s;
}

// True when `p` starts with the macro in any letter case (the macro is plain ASCII, so comparing
// against its upper case by the code-page 866 rule matches only its own letters).
bool MacroAt(const char* p, size_t left) {
  if (left < kMacroLength) return false;
  for (size_t i = 0; i < kMacroLength; ++i) {
    uint8_t want = UpCase866(static_cast<uint8_t>(kMacroOriginAddr[i]));
    if (UpCase866(static_cast<uint8_t>(p[i])) != want) return false;
  }
  return true;
}

}  // namespace

std::string ReplaceOriginAddr(std::string_view line, std::string_view address) {
  // One left-to-right pass gives what repeated first-occurrence replacement gives: the address
  // text holds no letters and no '@', so a replacement can never form a new occurrence.
  std::string out;
  out.reserve(line.size() + 16);
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '@' && MacroAt(line.data() + i, line.size() - i)) {
      out.append(address);
      i += kMacroLength;
    } else {
      out.push_back(line[i++]);
    }
  }
  return out;
}

std::unique_ptr<PacketWriter> PacketWriter::Create(const std::string& final_path, int* error) {
  std::unique_ptr<OutputFile> file = OutputFile::Create(final_path, error);
  if (file == nullptr) return nullptr;
  return std::unique_ptr<PacketWriter>(new PacketWriter(std::move(file)));
}

void PacketWriter::StartPart(const PostingRequest& r, const std::string& date,
                             const std::string& pid, PostorHost& host) {
  OutputFile& f = *file_;
  auto header = EncodeMessageHeader(r.from_addr, r.to_addr);
  f.Write(header.data(), header.size());
  f.WriteNoNul(date);
  f.Put(0);
  f.WriteNoNul(Cut(r.to_name, kMaxNameLength));
  f.Put(0);
  f.WriteNoNul(Cut(r.from_name, kMaxNameLength));
  f.Put(0);
  f.WriteNoNul(Cut(r.subject, kMaxSubjectLength));
  f.Put(0);

  // A value written into a kludge line stays on that line (OneLineText): a CR, LF or other control
  // byte in it would end the line and start a forged one (another kludge, a fake AREA line).
  std::string kludges;
  if (r.area == AreaKind::kNetmail) {
    kludges += kSoh;
    kludges += "INTL " + ThreePart(r.to_addr) + " " + ThreePart(r.from_addr) + "\r";
    if (r.from_addr.point != 0)
      kludges += std::string(1, kSoh) + "FMPT " + IntText(r.from_addr.point) + "\r";
    if (r.to_addr.point != 0)
      kludges += std::string(1, kSoh) + "TOPT " + IntText(r.to_addr.point) + "\r";
  } else {
    kludges += "AREA:" + OneLineText(r.area_tag) + "\r";
  }
  kludges += std::string(1, kSoh) + "MSGID: " + Addr2Str(r.from_addr) + " " +
             OneLineText(host.NewMsgIdSerial()) + "\r";
  kludges += std::string(1, kSoh) + "PID: " + OneLineText(pid) + "\r";
  f.WriteNoNul(kludges);
}

size_t PacketWriter::WriteBodyLine(std::string_view line, const std::string& origin) {
  if (std::memchr(line.data(), '@', line.size()) != nullptr) {
    scratch_ = ReplaceOriginAddr(line, origin);
    line = scratch_;
  }
  file_->WriteNoNul(line);
  file_->Put('\r');
  return line.size();
}

bool PacketWriter::WritePosting(const PostingRequest& r, const BodyLines& body, int32_t max_part,
                                PostorHost& host, int* parts, int* error) {
  OutputFile& f = *file_;
  *parts = 0;
  *error = 0;
  const uint64_t start = f.offset();
  PacketTime now = host.Now();
  if (start == 0) {
    PacketHeaderInfo info{r.pkt_from, r.pkt_to, now, r.password};
    auto header = EncodePacketHeader(info);
    f.Write(header.data(), header.size());
  }
  std::string date =
      PadRightTo(FtnDateTimeOf(now.day, now.month + 1, now.year, now.hour, now.minute, now.second),
                 ' ', kDateTextLength)
          .substr(0, kDateTextLength);
  std::string pid = host.ProgramVersion();
  if (pid.empty()) pid = "POSTOR " + VersionText(kVersion);
  const std::string origin = Addr2Str(r.from_addr);

  const int32_t count = body.Count();
  int32_t next = 1;
  do {
    StartPart(r, date, pid, host);
    ++*parts;
    int64_t part_bytes = 0;
    while (next <= count) {
      part_bytes += static_cast<int64_t>(WriteBodyLine(body.Line(next++), origin)) + 1;
      if (part_bytes > max_part) break;
    }
    f.Put(0);
    // A new part starts only for lines still to come: a body that ends exactly where a part
    // overflows does not get a trailing part without text.
  } while (next <= count);

  if (f.Flush()) return true;
  *error = f.error();
  if (!f.RollBack(start)) broken_ = true;
  *parts = 0;
  return false;
}

bool PacketWriter::Finish(int* error) {
  file_->Put(0);
  file_->Put(0);
  if (file_->Commit()) return true;
  *error = file_->error();
  return false;
}

}  // namespace tv::postor
