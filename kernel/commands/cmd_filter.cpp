// `filter AREA FILE`: one message from a file through VIVU and ROUTEX, exactly as a scan hands a
// message over, without any message base. The result is printed in the input's own form followed
// by "killed", "changed" or "unchanged", and then every message the actions added, each followed
// by "added". A sysop tries a new rule with it before a scan.
//
// FILE: header lines `Name: value` (From, To, Subject, Date, FromAddr, ToAddr; names compare
// case-insensitively), an empty line, then the body lines (kludges with their 0x01 byte). Lines
// end with LF or CR LF; a body line longer than 255 bytes is handed over as a scan hands it over
// (record_convert.h) and printed whole again.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/commands/command_words.h"
#include "kernel/commands/commands.h"
#include "kernel/kernel_state.h"
#include "kernel/plugin_host.h"
#include "kernel/records.h"
#include "kernel/scan/record_convert.h"
#include "trelvane/address.h"
#include "trelvane/ftn_date.h"
#include "trelvane/kernel.h"
#include "trelvane/short_string.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

struct FilterInput {
  std::string from, to, subject, date, from_addr, to_addr;
  std::vector<std::string> body;
};

// The header names of FILE, in the order the result prints them.
struct HeaderField {
  const char* name;
  std::string FilterInput::*field;
};
constexpr HeaderField kHeaders[] = {
    {"From", &FilterInput::from},          {"To", &FilterInput::to},
    {"Subject", &FilterInput::subject},    {"Date", &FilterInput::date},
    {"FromAddr", &FilterInput::from_addr}, {"ToAddr", &FilterInput::to_addr},
};

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    size_t end = lf == std::string::npos ? bytes.size() : lf;
    size_t stop = end;
    if (lf != std::string::npos && stop > start && bytes[stop - 1] == '\r') --stop;
    lines.push_back(bytes.substr(start, stop - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Parses FILE; on a bad header line answers false with the line number in *bad_line.
bool ParseInput(const std::string& bytes, FilterInput* in, size_t* bad_line) {
  std::vector<std::string> lines = SplitLines(bytes);
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) {
      ++i;
      break;
    }
    size_t colon = line.find(':');
    bool known = false;
    if (colon != std::string::npos) {
      std::string name = TrimBlanks(line.substr(0, colon));
      for (const HeaderField& h : kHeaders) {
        if (UpperText(name) == UpperText(h.name)) {
          in->*h.field = TrimLeadingBlanks(line.substr(colon + 1));
          known = true;
          break;
        }
      }
    }
    if (!known) {
      *bad_line = i + 1;
      return false;
    }
  }
  in->body.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  return true;
}

struct Snapshot {
  uint8_t fields[1316 - 4];  // names, subject, date, area tag and addresses
  std::vector<std::optional<std::string>> lines;
};

Snapshot Take(const MessageRecord& r) {
  Snapshot s;
  std::memcpy(s.fields, reinterpret_cast<const uint8_t*>(&r) + 4, sizeof s.fields);
  int32_t count = listCount(r.text);
  for (int32_t i = 1; i <= count; ++i) {
    const uint8_t* item = listAt(r.text, i);
    if (item == nullptr) {
      s.lines.emplace_back(std::nullopt);
    } else {
      s.lines.emplace_back(FromPas(item));
    }
  }
  return s;
}

bool Same(const Snapshot& a, const Snapshot& b) {
  return std::memcmp(a.fields, b.fields, sizeof a.fields) == 0 && a.lines == b.lines;
}

void Print(std::string_view line) {
  ConsoleWrite(line, true, true);
}

void PrintRecord(const MessageRecord& r, const std::vector<std::string>& body) {
  Print("From: " + FromPas(r.fromName));
  Print("To: " + FromPas(r.toName));
  Print("Subject: " + FromPas(r.subject));
  Print("Date: " + FromPas(r.dateTime));
  int32_t f[4], t[4];
  std::memcpy(f, r.fromAddr, sizeof f);
  std::memcpy(t, r.toAddr, sizeof t);
  Print("FromAddr: " + Addr2Str(AddrFromFields(f)));
  Print("ToAddr: " + Addr2Str(AddrFromFields(t)));
  Print("");
  for (const std::string& line : RecordLines(r.text, body)) Print(line);
}

void PrintAdded(const AddedMessage& m) {
  Print("Area: " + m.area);
  Print("From: " + m.from_name);
  Print("To: " + m.to_name);
  Print("Subject: " + m.subject);
  Print("FromAddr: " + Addr2Str(m.from));
  Print("ToAddr: " + Addr2Str(m.to));
  Print("");
  for (const std::string& line : m.lines) Print(line);
  Print("added");
}

void Send(const char* service, MessageRecord* record) {
  if (ServiceAvailable(service)) {
    k::SrvExecute(service, kSvcScannedMessage, reinterpret_cast<uintptr_t>(record));
  }
}

}  // namespace

int CmdFilter(const CommandArgs& args) {
  if (args.size() != 2) {
    k::Log("kernel.filter.usage", {});
    return kExitUsage;
  }
  const std::string& area = args[0];
  const std::string& file = args[1];
  if (!WordFits("filter", "area", area)) return kExitUsage;

  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    k::Log("kernel.filter.no.file", {file, std::strerror(errno)});
    return kExitNoInput;
  }
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  FilterInput in;
  size_t bad_line = 0;
  if (!ParseInput(bytes.str(), &in, &bad_line)) {
    k::Log("kernel.filter.bad.header", {file, IntText(static_cast<int32_t>(bad_line))});
    return kExitDataErr;
  }

  TvHandle area_block = k::CfgFindArea(area);
  if (area_block == 0) {
    k::Log("kernel.filter.no.area", {area});
    return kExitDataErr;
  }

  MessageRecord* record = RecordNew();
  if (record == nullptr) return kExitSoftware;
  std::string tag = k::CfgBlockString(area_block, "Name");
  if (tag.empty()) tag = area;
  if (k::CfgAreaBool(area_block, "Netmail")) tag = "NETMAIL";
  ToPas(in.from, record->fromName);
  ToPas(in.to, record->toName);
  ToPas(in.subject, record->subject);
  ToPas(in.date.empty() ? FtnDateTimeNow() : in.date, record->dateTime);
  ToPas(tag, record->areaTag);
  int32_t fields[4];
  AddrToFields(Str2Addr(in.from_addr), fields);
  std::memcpy(record->fromAddr, fields, sizeof fields);
  AddrToFields(Str2Addr(in.to_addr), fields);
  std::memcpy(record->toAddr, fields, sizeof fields);
  record->areaBlock = area_block;
  AppendRecordLines(record->text, in.body);

  SetAddedMessageSink({});
  TakeAddedMessages();
  Snapshot before = Take(*record);
  PrepareScannedMessage();
  Send("VIVU", record);
  Send("ROUTEX", record);
  bool killed = ScannedMessageKilled();
  Snapshot after = Take(*record);

  PrintRecord(*record, in.body);
  Print(killed ? "killed" : Same(before, after) ? "unchanged" : "changed");
  for (const AddedMessage& m : TakeAddedMessages()) PrintAdded(m);
  k::Log("kernel.filter.done", {area, file,
                                killed                ? "killed"
                                : Same(before, after) ? "unchanged"
                                                      : "changed"});
  RecordFree(record);
  return kExitOk;
}

}  // namespace tv::kernel
