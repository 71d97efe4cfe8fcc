// `export [AREA...]`: sends what a reader or editor wrote into the node's bases (Local set, Sent
// not set): echomail to every link of its area with our SEEN-BY and PATH, netmail to the link the
// Route rules name. The packets for the links are final (on the disk, under their names) before
// any message is marked Sent, and a journal written before their renames lets a run cut short
// in between be finished by the next one: a message is sent once, never twice and never not at
// all. Netmail with KillSent is deleted once sent.
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kernel/commands/commands.h"
#include "kernel/config.h"
#include "kernel/import/dupe_store.h"
#include "kernel/import/forward_journal.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/msgbase/fts_addresses.h"
#include "kernel/msgbase/message_base.h"
#include "kernel/progress.h"
#include "kernel/scan/run_lock.h"
#include "kernel/stats/traffic_stats.h"
#include "kernel/transit/echo_forward.h"
#include "kernel/transit/links.h"
#include "kernel/transit/netmail_route.h"
#include "kernel/transit/outbound_move.h"
#include "kernel/transit/outgoing_packets.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

struct Sent {
  const MessageArea* area;
  uint32_t number;
};

bool HasKludge(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& l : lines)
    if (l.size() > name.size() && l[0] == '\x01' && l.compare(1, name.size(), name) == 0)
      return true;
  return false;
}

// An origin line (" * Origin: "), the last line of the text before SEEN-BY and PATH by custom;
// any such line counts.
bool HasOriginLine(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (l.rfind(" * Origin: ", 0) == 0) return true;
  return false;
}

class Exporter {
 public:
  // Queues the new local messages of one area; false when its base cannot be read.
  size_t queued() const { return sent_.size(); }

  bool Area(const MessageArea& area) {
    BaseStatus status;
    std::unique_ptr<MessageBase> base = OpenMessageBase(area.type, area.path, &status);
    if (base == nullptr) {
      k::Log("export.base.error", {area.tag, status.file, status.reason});
      return false;
    }
    const ConfigBlock* block = BlockOf(area.block);
    StoredMessage m;
    for (uint32_t n : base->Numbers()) {
      if (!base->Read(n, &m).ok) continue;
      if ((m.attributes & kAttrLocal) == 0 || (m.attributes & kAttrSent) != 0) continue;
      bool queued = area.netmail ? Netmail(area, m) : block != nullptr && Echomail(area, *block, m);
      if (failed_) return false;
      if (queued) {
        sent_.push_back({&area, n});
        TrafficCounts& out = stats_.Of(TrafficKind::kArea, area.tag);
        ++out.out;
        for (const std::string& l : m.lines) out.bytes_out += l.size() + 1;
      }
    }
    return true;
  }

  // Makes the packets final, then marks what they carry Sent. 0 or an exit code. A journal
  // (forward_journal.h) written before the first rename makes the two one step across a kill.
  int Finish() {
    std::vector<SentMark> marks;
    for (const Sent& s : sent_)
      marks.push_back({s.area->type, s.area->netmail, s.number, s.area->path});
    std::string journal;
    BaseStatus st =
        failed_ ? BaseStatus::Error("", -1, error_)
                : out_.Finish([&](const OutgoingPackets::Batch& batch) {
                    journal = NewForwardJournal(DupeStoreFile());
                    if (int e = WriteForwardJournal(journal, batch.Names(), {}, marks); e != 0)
                      return BaseStatus::Error(journal, -1, std::strerror(e));
                    return BaseStatus::Ok();
                  });
    if (!st.ok) {
      // Nothing is marked: the messages go out with the next export.
      if (!journal.empty()) RemoveForwardJournal(journal);
      k::Log("forward.write.failed", {"export", st.file + ": " + st.reason});
      return kExitIoErr;
    }
    std::string error;
    if (!MarkSent(marks, &error)) {
      // The journal stays: the next run marks what is left.
      k::Log("export.base.error", {"-", error, "not marked Sent yet"});
      return kExitIoErr;
    }
    if (!journal.empty()) RemoveForwardJournal(journal);
    k::Log("export.done", {std::to_string(sent_.size())});
    // The day's traffic: what left, by area and by link.
    for (const auto& [link, n] : out_.added()) {
      TrafficCounts& out = stats_.Of(TrafficKind::kLink, link);
      out.out += n;
      out.bytes_out += out_.added_bytes(link);
    }
    stats_.Save(time(nullptr));
    return kExitOk;
  }

 private:
  bool Echomail(const MessageArea& area, const ConfigBlock& block, const StoredMessage& m) {
    std::vector<std::string> lines;
    lines.reserve(m.lines.size() + 2);
    lines.push_back("AREA:" + area.tag);
    lines.insert(lines.end(), m.lines.begin(), m.lines.end());
    if (!HasOriginLine(m.lines)) {
      // An editor that wrote no origin line: ours, so the next systems know where it began. It
      // goes before SEEN-BY and PATH should the text carry them.
      EchoControl control = SplitEchoControl(lines);
      FtnAddress aka = EchoForwarder::AreaAka(forwarder_.LinksOf(block));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(control.body_end),
                   " * Origin: trelvane (" + Addr2StrShort(aka) + ")");
    }
    ForwardResult r = forwarder_.Forward(block, nullptr, PackedFieldsOf(m), lines, &error_);
    if (r == ForwardResult::kFailed) failed_ = true;
    if (r == ForwardResult::kNoRecipient) k::Log("export.no.links", {area.tag, m.subject});
    return r == ForwardResult::kForwarded;
  }

  bool Netmail(const MessageArea& area, const StoredMessage& stored) {
    // The addresses as the text gives them (INTL, FMPT, TOPT); a message without INTL whose
    // header holds no zones (an editor of the Opus kind keeps date stamps there) is netmail of
    // our own zone: the zone of the area's address, else of the main address.
    StoredMessage m = stored;
    NetmailAddresses(m.lines, &m.from, &m.to);
    if (m.from.zone == 0 || m.to.zone == 0) {
      const ConfigBlock* block = BlockOf(area.block);
      FtnAddress aka = block != nullptr ? EchoForwarder::AreaAka(forwarder_.LinksOf(*block))
                                        : EchoForwarder::AreaAka({});
      if (m.from.zone == 0) m.from.zone = aka.zone;
      if (m.to.zone == 0) m.to.zone = aka.zone;
    }
    FtnAddress via;
    const LinkInfo* link = NetmailLink(m.to, &via);
    if (link == nullptr) {
      k::Log("export.netmail.noroute", {area.tag, Addr2Str(m.to), m.subject});
      return false;
    }
    std::vector<std::string> lines;
    if (!HasKludge(m.lines, "INTL ")) {
      lines.push_back("\x01INTL " + Addr2StrShort(m.to) + " " + Addr2StrShort(m.from));
      if (m.from.point != 0 && !HasKludge(m.lines, "FMPT "))
        lines.push_back(
            "\x01"
            "FMPT " +
            std::to_string(m.from.point));
      if (m.to.point != 0 && !HasKludge(m.lines, "TOPT "))
        lines.push_back("\x01TOPT " + std::to_string(m.to.point));
    }
    lines.insert(lines.end(), m.lines.begin(), m.lines.end());
    lines.push_back(ViaLine(OurAkaFor(link->address), time(nullptr)));
    std::string head = PackedMessageHead(m.from, m.to, static_cast<uint16_t>(m.attributes), 0);
    std::string tail = PackedMessageTail(PackedFieldsOf(m), lines, lines.size());
    if (!out_.Add(*link, NetmailLetterFor(*link, m.attributes), head, tail, &error_)) {
      failed_ = true;
      return false;
    }
    return true;
  }

  OutgoingPackets out_;
  EchoForwarder forwarder_{&out_};
  std::vector<Sent> sent_;
  TrafficCounter stats_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

int CmdExport(const CommandArgs& args) {
  // Export marks messages in the same bases import and scan write: one run at a time.
  RunLock lock;
  if (int code = TakeRunLock(&lock); code != kExitOk) return code;
  std::vector<MessageArea> areas = MessageAreas();
  std::vector<const MessageArea*> chosen;
  for (const std::string& tag : args) {
    const MessageArea* a = FindMessageArea(areas, tag);
    if (a == nullptr) {
      k::Log("export.area.unknown", {tag});
      return kExitUsage;
    }
    chosen.push_back(a);
  }
  if (args.empty())
    for (const MessageArea& a : areas) chosen.push_back(&a);
  // A run killed between making its packets final and marking what they carry is finished first;
  // packets a killed run left unfinished go, and their messages go out again now.
  int renamed = 0;
  std::string journal_error;
  if (!FinishForwardJournals(DupeStoreFile(), &renamed, &journal_error)) {
    k::Log("forward.journal.failed", {journal_error});
    return kExitIoErr;
  }
  if (renamed > 0) k::Log("forward.journal.finished", {std::to_string(renamed)});
  if (int removed = OutgoingPackets::RemoveLeftovers(); removed > 0)
    k::Log("forward.leftovers.removed", {std::to_string(removed)});
  Exporter exporter;
  int code = kExitOk;
  ProgressLine progress;
  size_t done = 0;
  auto progress_text = [&] {
    return "export: " + GroupedNumber(done) + "/" + GroupedNumber(chosen.size()) + " areas, " +
           GroupedNumber(exporter.queued()) + " messages to send";
  };
  for (const MessageArea* a : chosen) {
    if (!exporter.Area(*a)) {
      code = kExitIoErr;
      break;
    }
    ++done;
    if (progress.Due()) progress.Show(progress_text());
  }
  if (!chosen.empty()) progress.Finish(progress_text());
  int finished = exporter.Finish();
  if (code == kExitOk) code = finished;
  int moved = MoveGatheredMail();
  return code != kExitOk ? code : moved;
}

}  // namespace tv::kernel
