// Decoding files carried in messages: a message with a whole uuencoded file is decoded at once; a
// part of a multi-part set waits in the state folder (decode/) until its set is complete. The
// decoded bytes go into a private temporary folder under the state folder, the file-info block of
// the area's Decode service is filled, 0x2000 goes to that service, and the temporary folder is
// removed. The messages themselves stay in their base whatever happens here.
#include "kernel/decode/file_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/decode/pending_sets.h"
#include "kernel/decode/uue.h"
#include "kernel/decode/uue_parts.h"
#include "kernel/file_info_block.h"
#include "kernel/kernel_text.h"
#include "kernel/records.h"
#include "trelvane/address.h"
#include "trelvane/file_plugin_client.h"
#include "trelvane/kernel.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

constexpr int kDefaultKeepDays = 14;
constexpr char kTempName[] = "0001.tmp";

std::string Num(uint64_t n) {
  return std::to_string(n);
}

MultipartStore Store() {
  return MultipartStore(StateDirectory() + "/decode");
}

bool ServiceOf(const std::string& area_tag, TvHandle block, FileService* out) {
  std::string value = k::CfgBlockString(block, "Decode");
  if (SameFolded(value, "Folian")) {
    *out = FileService::kFolian;
  } else if (SameFolded(value, "Hatcher")) {
    *out = FileService::kHatcher;
  } else {
    if (!value.empty()) k::Log("decode.bad.service", {area_tag, value});
    return false;
  }
  return true;
}

std::string AddressText(const FtnAddress& a) {
  return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0 ? std::string() : Addr2Str(a);
}

// The bytes of parts[0..total) written to `path`, checked against every checksum the set carries
// whose coverage agrees with what was read. False with the reason logged.
bool WriteDecoded(const std::vector<const UueMessagePart*>& parts, const std::string& name,
                  const std::string& area_tag, const std::string& path, uint64_t* size_out) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    k::Log("decode.temp.failed", {name, path, std::strerror(errno)});
    return false;
  }
  uint16_t sum = 0;
  uint64_t size = 0;
  const UueChecksum* file_check = nullptr;
  bool ok = true;
  bool summed = false;  // the file checksum is computed only for a set that carries one
  for (const UueMessagePart* p : parts) summed = summed || p->file_check.present;
  for (size_t i = 0; i < parts.size() && ok; ++i) {
    const UueMessagePart& p = *parts[i];
    // Written in pieces of 64 KB: a large file is never held whole a second time.
    ok = DecodeUueData(p, 64 * 1024, [&](std::string_view bytes) {
      if (summed) sum = BsdSum(sum, bytes);
      size += bytes.size();
      return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    });
    if (!ok) k::Log("decode.temp.failed", {name, path, std::strerror(errno)});
    if (ok && p.section_check.present && p.section_check.size == p.section_size &&
        p.section_check.sum != p.section_sum) {
      k::Log("decode.checksum.bad", {name, area_tag, "section " + Num(i + 1),
                                     Num(p.section_check.sum), Num(p.section_sum)});
      ok = false;
    }
    if (p.file_check.present) file_check = &p.file_check;
  }
  if (std::fclose(out) != 0 && ok) {
    k::Log("decode.temp.failed", {name, path, std::strerror(errno)});
    ok = false;
  }
  if (ok && file_check != nullptr && (file_check->sum != sum || file_check->size != size)) {
    k::Log("decode.checksum.bad",
           {name, area_tag, "file", Num(file_check->sum) + "/" + Num(file_check->size),
            Num(sum) + "/" + Num(size)});
    ok = false;
  }
  *size_out = size;
  return ok;
}

// Decodes a complete file and hands it to the service.
void Deliver(FileService service, const std::string& area_tag, TvHandle area_block,
             const StoredMessage& message, const std::vector<const UueMessagePart*>& parts) {
  const std::string& raw_name = parts.front()->begin_name;
  std::string name = PlainFileName(raw_name);
  if (name.empty()) {
    k::Log("decode.name.refused", {raw_name, area_tag});
    return;
  }
  FileTempFolder temp;
  if (!temp.Make()) {
    k::Log("decode.temp.failed", {name, FileTempFolder::Parent(), std::strerror(errno)});
    return;
  }
  std::string temp_file = temp.path() + "/" + kTempName;
  uint64_t size = 0;
  if (!WriteDecoded(parts, name, area_tag, temp_file, &size)) return;

  FileInfoLists lists;
  FillFileInfoFromConfig(service, BlockOf(area_block), &lists);
  FileFacts facts;
  facts.area = area_tag;
  facts.sender_name = message.from_name;
  facts.sender_address = AddressText(message.from);
  facts.receiver_name = message.to_name;
  facts.receiver_address = AddressText(message.to);
  facts.subject = message.subject;
  facts.temp_file = temp_file;
  facts.file_name = name;
  SetFileFacts(service, facts);
  const char* service_name = FileServiceName(service);
  NoteOutsideEffect();  // whatever the answer, the service may have placed or hatched it
  int32_t answer = k::SrvExecute(service_name, kSvcFileDecoded, 0);
  if (answer != files::kFileRunDone) {
    k::Log("decode.not.handled", {service_name, name, IntText(answer)});
    return;
  }
  k::Log("decode.file", {name, area_tag, Num(size), service_name});
}

// The key a set is kept under: area, sender and the name the markers give (else the subject with
// its part numbers taken out), so that every part of one set finds the others.
std::string SetKey(const std::string& area_tag, const StoredMessage& message,
                   const UueMessagePart& part) {
  std::string what = part.marker_name;
  if (what.empty()) {
    int n = 0, m = 0;
    if (!SubjectPartMarker(message.subject, &n, &m, &what)) what = message.subject;
  }
  return UpperText(area_tag) + "\n" + message.from_name + "\n" + what;
}

}  // namespace

void OfferMessageForDecoding(const std::string& area_tag, TvHandle area_block,
                             const StoredMessage& message) {
  UueMessagePart part;
  if (!ReadUueMessage(message.subject, message.lines, &part)) return;
  FileService service;
  if (!ServiceOf(area_tag, area_block, &service)) return;

  if (part.has_begin && part.has_end) {
    Deliver(service, area_tag, area_block, message, {&part});
    return;
  }
  if (part.number == 0 || (part.total > 0 && part.number > part.total)) {
    k::Log("decode.unfinished",
           {Num(message.number), area_tag, part.has_begin ? part.begin_name : std::string("-")});
    return;
  }
  MultipartStore store = Store();
  std::string key = SetKey(area_tag, message, part);
  std::string label = part.has_begin ? part.begin_name : part.marker_name;
  if (label.empty()) label = message.subject;
  int err = store.Put(key, label, part, static_cast<int64_t>(std::time(nullptr)));
  if (err != 0) {
    k::Log("decode.store.failed", {label, StateDirectory() + "/decode", std::strerror(err)});
    return;
  }
  std::string set = store.SetFolder(key);
  std::vector<std::string> bad;
  std::vector<StoredPart> parts = store.Parts(set, &bad);
  for (const std::string& path : bad) {
    k::Log("decode.part.unreadable", {path});
    std::remove(path.c_str());
  }
  int total = 0;
  if (!SetComplete(parts, &total)) {
    k::Log("decode.part.stored", {Num(part.number), total > 0 ? Num(total) : "?", label, area_tag});
    return;
  }
  std::vector<const UueMessagePart*> ordered;
  for (int i = 0; i < total; ++i) ordered.push_back(&parts[static_cast<size_t>(i)].part);
  Deliver(service, area_tag, area_block, message, ordered);
  store.Remove(set);
}

void FinishDecoding() {
  int days = kDefaultKeepDays;
  std::string value = KernelKey("Decode.Keep.Days");
  char* end = nullptr;
  long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || v < 0 || v > 36500) {
    k::Log("decode.keep.days.bad", {value, Num(kDefaultKeepDays)});
  } else {
    days = static_cast<int>(v);
  }
  MultipartStore store = Store();
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& set : store.Sets()) {
    std::vector<std::string> bad;
    std::vector<StoredPart> parts = store.Parts(set, &bad);
    for (const std::string& path : bad) {
      k::Log("decode.part.unreadable", {path});
      std::remove(path.c_str());
    }
    if (parts.empty()) {
      store.Remove(set);
      continue;
    }
    int64_t oldest = parts.front().arrived;
    for (const StoredPart& p : parts) oldest = std::min(oldest, p.arrived);
    if (now - oldest < static_cast<int64_t>(days) * 86400) continue;
    int total = 0;
    SetComplete(parts, &total);
    k::Log("decode.set.expired", {parts.front().name, Num(parts.size()),
                                  total > 0 ? Num(total) : "?", Num(static_cast<uint64_t>(days))});
    store.Remove(set);
  }
}

}  // namespace tv::kernel
