// What the node changed in its own links table since the sysop wrote the configuration: areas
// created on first mail, links added to or removed from areas by AreaFix, paused links, AreaFix
// passwords changed by their links and requests forwarded to an uplink that wait for their area.
// Kept in one text file, StateDir/links.state, replaced atomically on every save (the format is
// in doc/formats/link_state.md). The configuration itself is never rewritten: the effective table
// is the configuration's `Links` with these changes applied.
#ifndef TRELVANE_KERNEL_TRANSIT_LINK_STATE_H_
#define TRELVANE_KERNEL_TRANSIT_LINK_STATE_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/config.h"
#include "trelvane/address.h"

namespace tv::kernel {

// Who put a link into an area's effective list.
enum class LinkSource { kConfig, kAreafix, kAutoCreate };
const char* LinkSourceName(LinkSource s);  // "config", "areafix", "autocreate"

// The Type of an area that stores nothing and passes its echomail on.
inline constexpr char kPassthroughType[] = "Passthrough";

struct CreatedArea {
  std::string tag;
  std::string type;           // "Jam", "Squish", "Msg" or kPassthroughType
  std::string path;           // as the template made it (absolute); "" for a passthrough area
  std::string template_name;  // the Block it was made from
  int64_t created = 0;        // Unix time
};

struct AddedLink {
  FtnAddress address;
  LinkSource source = LinkSource::kAreafix;
};

struct PendingRequest {
  std::string tag;
  FtnAddress requester;
  FtnAddress uplink;
  int64_t since = 0;
};

class LinkState {
 public:
  explicit LinkState(std::string file) : file_(std::move(file)) {}
  // Reads the file; a missing file is an empty state. A line that does not parse is logged
  // ("linkstate.line.bad": file, line number) and skipped, and written back unchanged by every
  // save, so nothing a sysop or a newer version wrote is lost. False (logged
  // "linkstate.unreadable") when the file exists but cannot be read.
  bool Load();
  // Writes everything, synced, replacing the old file; false with *error (the old file stays).
  // A file that could not be read is never replaced.
  bool Save(std::string* error);
  const std::string& file() const { return file_; }

  const std::vector<CreatedArea>& created() const { return created_; }
  const CreatedArea* FindCreated(std::string_view tag) const;
  void AddCreated(CreatedArea area);

  // Links added to an area (tags compare case-insensitively), in the order they were added.
  const std::vector<AddedLink>* Added(std::string_view tag) const;
  bool IsRemoved(std::string_view tag, const FtnAddress& link) const;
  // Links `link` to the area: a removal of a configured link is undone, else it is added with
  // `source` (nothing when it is already added).
  void Link(std::string_view tag, const FtnAddress& link, LinkSource source);
  // Unlinks: an added link is dropped; `configured` (the configuration lists it) records a removal.
  void Unlink(std::string_view tag, const FtnAddress& link, bool configured);

  bool IsPaused(const FtnAddress& link) const;
  void SetPaused(const FtnAddress& link, bool paused);

  // The AreaFix password a link set with %PWD, or nullptr.
  const std::string* Password(const FtnAddress& link) const;
  void SetPassword(const FtnAddress& link, std::string password);

  const std::vector<PendingRequest>& pending() const { return pending_; }
  void AddPending(PendingRequest request);  // once per tag and requester
  // Removes and answers the requests waiting for that area.
  std::vector<PendingRequest> TakePending(std::string_view tag);

 private:
  struct AreaChanges {
    std::string tag;  // as first written
    std::vector<AddedLink> added;
    std::vector<FtnAddress> removed;
  };
  bool ParseLine(std::string_view line);
  AreaChanges& ChangesOf(std::string_view tag);

  std::string file_;
  std::vector<CreatedArea> created_;
  std::map<std::string, AreaChanges> changes_;  // folded tag -> changes
  std::vector<FtnAddress> paused_;
  std::vector<std::pair<FtnAddress, std::string>> passwords_;
  std::vector<PendingRequest> pending_;
  std::vector<std::string> unknown_lines_;  // lines that did not parse, kept as they were
  bool unreadable_ = false;
};

std::string LinkStateFile();  // StateDir/links.state

// The node's link state, read once per loaded configuration (the areas it created are added to
// the configuration's Area blocks then, so that every part of the kernel and the plug-ins see
// them as areas). Callers change it and Save it.
LinkState& NodeLinkState();
// Reads the state now (kernel run start), so that the created areas exist before plug-ins start.
void LoadLinkState();

// The Area block that a created area stands for: Type, Path and the template's other keys. The
// block is added to the configuration; nullptr when an area of that name exists already.
const ConfigBlock* AddCreatedAreaBlock(const CreatedArea& area);

// One entry of an area's effective links.
struct EffectiveLink {
  FtnAddress address;
  LinkSource source = LinkSource::kConfig;
  bool paused = false;
};
// The configuration's `Links` of the area, minus the links the state removed, plus the ones it
// added, in that order, without repeats. Paused links are in it, marked.
std::vector<EffectiveLink> EffectiveAreaLinks(const ConfigBlock& area);

// Whether export to that link is paused (its %PAUSE, or `Pause Yes` in its block, which its
// %RESUME cannot lift): the forwarder leaves it out.
bool IsPaused(const FtnAddress& link);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_TRANSIT_LINK_STATE_H_
