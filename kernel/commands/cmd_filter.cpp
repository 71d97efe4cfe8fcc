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
#include <sstream>
#include <string>
#include <vector>

#include "kernel/commands/command_words.h"
#include "kernel/commands/commands.h"
#include "kernel/kernel_state.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/msgbase/message_base.h"
#include "kernel/plugin_host.h"
#include "kernel/records.h"
#include "kernel/scan/record_convert.h"
#include "trelvane/address.h"
#include "trelvane/ftn_date.h"
#include "trelvane/kernel.h"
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

void Print(std::string_view line) {
  ConsoleWrite(line, true, true);
}

void PrintMessage(const StoredMessage& m) {
  Print("From: " + m.from_name);
  Print("To: " + m.to_name);
  Print("Subject: " + m.subject);
  Print("Date: " + m.date_text);
  Print("FromAddr: " + Addr2Str(m.from));
  Print("ToAddr: " + Addr2Str(m.to));
  Print("");
  for (const std::string& line : m.lines) Print(line);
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

  MessageArea message_area;
  if (!MessageAreaOf(area_block, &message_area)) {  // a file area: its block stands alone
    message_area.block = area_block;
    message_area.tag = k::CfgBlockString(area_block, "Name");
    message_area.netmail = k::CfgAreaBool(area_block, "Netmail");
  }
  if (message_area.tag.empty()) message_area.tag = area;

  // The message as a base would give it to the scan, then the scan's own conversion: the same
  // address rules (INTL, FMPT, TOPT for netmail; MSGID or origin line for echomail), the same
  // record tag and the same cutting of long lines.
  StoredMessage message;
  message.from_name = in.from;
  message.to_name = in.to;
  message.subject = in.subject;
  message.date_text = in.date.empty() ? FtnDateTimeNow() : in.date;
  message.from = Str2Addr(in.from_addr);
  message.to = Str2Addr(in.to_addr);
  message.netmail = message_area.netmail;
  message.lines = std::move(in.body);

  MessageRecord* record = RecordNew();
  if (record == nullptr) return kExitSoftware;
  StoredToRecord(message, message_area.record_tag(), area_block, record);
  RecordSnapshot before = TakeSnapshot(*record, message.lines);

  SetAddedMessageSink({});
  TakeAddedMessages();
  PrepareScannedMessage();
  Send("VIVU", record);
  Send("ROUTEX", record);
  const char* outcome = ScannedMessageKilled()            ? "killed"
                        : SameAsSnapshot(*record, before) ? "unchanged"
                                                          : "changed";

  PrintMessage(RecordToStored(*record, message));
  Print(outcome);
  for (const AddedMessage& m : TakeAddedMessages()) PrintAdded(m);
  k::Log("kernel.filter.done", {area, file, outcome});
  RecordFree(record);
  return kExitOk;
}

}  // namespace tv::kernel
