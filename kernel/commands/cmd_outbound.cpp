// `outbound`: what waits for each link, for the sysop: netmail packets by flavour, bundles and
// other files listed in the flow files, packets gathered and not yet moved, files of file echoes
// not yet listed for it, and whether the mailer holds the link (busy flag) or may not call it
// (.hld). Only reads; takes no flag.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/commands/commands.h"
#include "kernel/kernel_state.h"
#include "kernel/log.h"
#include "kernel/tic/tic_outbound.h"
#include "kernel/transit/bso.h"
#include "kernel/transit/flow_file.h"
#include "kernel/transit/links.h"
#include "trelvane/fd_io.h"
#include "trelvane/text.h"

namespace tv::kernel {

namespace {

constexpr Flavour kFlavours[] = {Flavour::kImmediate, Flavour::kCrash, Flavour::kDirect,
                                 Flavour::kNormal, Flavour::kHold};

struct Row {
  std::string link, state, what, flavour, size, file;
};

// The size of a regular file, or "missing".
std::string SizeText(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "missing";
  return std::to_string(st.st_size);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void LinkRows(const LinkInfo& link, std::vector<Row>* rows) {
  const std::string base = BsoBase(link.address);
  std::string state;
  if (Exists(BusyFile(base))) state = "busy";
  if (Exists(HoldFile(base))) state += state.empty() ? "held" : ",held";
  if (state.empty()) state = "-";
  const std::string name =
      Addr2StrShort(link.address) +
      (link.address.point != 0 ? "." + std::to_string(link.address.point) : "");
  size_t before = rows->size();
  auto add = [&](const char* what, std::string flavour, const std::string& file) {
    rows->push_back({name, state, what, std::move(flavour), SizeText(file), file});
  };
  for (Flavour f : kFlavours) {
    std::string netmail = NetmailFile(base, f);
    if (Exists(netmail)) add("netmail", FlavourName(f), netmail);
  }
  for (Flavour f : kFlavours) {
    for (const FlowLine& line : ReadFlowFile(FlowFile(base, f))) {
      if (line.prefix == '~') continue;  // sent
      add(IsBundleName(FileNameOf(line.path)) ? "bundle" : "file", FlavourName(f), line.path);
    }
  }
  std::string gather = GatherFolderOf(link.address);
  for (const std::string& n : files::NamesInFolder(gather)) {
    // Packets still being written, and the records of joins and bundles under way.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".tmp") continue;
    if (n.size() > 8 && n.substr(n.size() - 8) == ".journal") continue;
    if (n.rfind(".tv-", 0) == 0) continue;
    add("gathered", "-", gather + "/" + n);
  }
  for (const std::string& file : TicFilesWaitingFor(link.address)) add("tic", "-", file);
  if (rows->size() == before) rows->push_back({name, state, "nothing", "-", "-", "-"});
}

}  // namespace

int CmdOutbound(const CommandArgs& /*args*/) {
  std::vector<Row> rows;
  rows.push_back({"link", "state", "what", "flavour", "size", "file"});
  for (const LinkInfo& link : Links()) LinkRows(link, &rows);
  size_t w[5] = {};
  for (const Row& r : rows) {
    const std::string* cells[5] = {&r.link, &r.state, &r.what, &r.flavour, &r.size};
    for (int i = 0; i < 5; ++i) w[i] = std::max(w[i], cells[i]->size());
  }
  for (const Row& r : rows) {
    ConsoleWrite(PadRightTo(r.link, ' ', w[0]) + "  " + PadRightTo(r.state, ' ', w[1]) + "  " +
                     PadRightTo(r.what, ' ', w[2]) + "  " + PadRightTo(r.flavour, ' ', w[3]) +
                     "  " + PadLeftTo(r.size, ' ', w[4]) + "  " + r.file,
                 true);
  }
  if (Links().empty()) LogWrite("outbound.no.links", {});
  return kExitOk;
}

}  // namespace tv::kernel
