/*
 * Lets a command started as root give up its ids for those of the user who owns StateDir, and
 * remembers the name taken so that later code can ask for it through NodeOwnerTaken.
 * BecomeNodeOwner resets that name on each call and sets it only once every step has succeeded.
 * DefaultConfigFile derives the configuration path from where the kernel directory lies.
 */
#include "kernel/node_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kernel/exit_codes.h"

namespace tv::kernel {

namespace {

// Lives for the whole process; stays empty unless BecomeNodeOwner got through setuid.
std::string& Taken() {
  static std::string name;
  return name;
}

// Reads errno itself, so it has to be called right after the failing step, before anything else
// can change errno.
std::string Why(const std::string& state_dir, const std::string& user, const char* step) {
  return "StateDir " + state_dir + " belongs to " + user + ", whose ids this run cannot take (" +
         step + ": " + std::strerror(errno) + "); run the command as " + user;
}

}  // namespace

int BecomeNodeOwner(const std::string& state_dir, std::string* error) {
  Taken().clear();
  if (geteuid() != 0 || state_dir.empty()) return kExitOk;
  struct stat st {};
  // A StateDir that is missing, not a directory, or owned by root leaves root's ids in place.
  if (stat(state_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0) return kExitOk;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // Its return value is not checked: a null `found` covers both an unknown uid and a lookup error.
  getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found);
  const std::string user =
      found != nullptr ? std::string(found->pw_name) : "uid " + std::to_string(st.st_uid);
  if (found == nullptr) {
    // Set by hand so that Why has a reason to print; getpwuid_r does not set errno for a missing
    // user.
    errno = ENOENT;
    *error = Why(state_dir, user, "no such user");
    return kExitNoPerm;
  }
  // Groups first: once the user id is given up, they can no longer be changed.
  if (initgroups(found->pw_name, found->pw_gid) != 0) {
    *error = Why(state_dir, user, "initgroups");
    return kExitNoPerm;
  }
  if (setgid(found->pw_gid) != 0) {
    *error = Why(state_dir, user, "setgid");
    return kExitNoPerm;
  }
  // Must come after setgid: once the user id is no longer root, the group id cannot be changed.
  if (setuid(found->pw_uid) != 0) {
    *error = Why(state_dir, user, "setuid");
    return kExitNoPerm;
  }
  Taken() = user;
  return kExitOk;
}

const std::string& NodeOwnerTaken() {
  return Taken();
}

std::string DefaultConfigFile(const std::string& kernel_dir) {
  namespace fs = std::filesystem;
  // Normalising first makes "/usr/bin/../lib/trelvane" compare as "/usr/lib/trelvane".
  fs::path dir = fs::path(kernel_dir).lexically_normal();
  if (dir.filename() == "trelvane" && dir.parent_path().filename() == "lib") {
    fs::path prefix = dir.parent_path().parent_path();
    // For example "/usr/local/lib/trelvane" gives the prefix "/usr/local" and then
    // "/usr/local/etc/trelvane/trelvane.cfg".
    fs::path etc = prefix == "/usr" ? fs::path("/etc") : prefix / "etc";
    return (etc / "trelvane" / "trelvane.cfg").string();
  }
  // A relative name, so it is looked up in the current directory.
  return "trelvane.cfg";
}

}  // namespace tv::kernel
