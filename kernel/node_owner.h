// Who runs the node, and where an installed program finds its configuration.
//
// The node's files belong to one user: the owner of StateDir (the Debian package's system user
// `trelvane`, whom the systemd units run as). A command started by root on such a node takes that
// user's ids before it writes anything, as a mail system's tools run as its owner, so that no file
// of the node (above all the log and the run lock) ends up root's, which the next unit run could
// not open. Root keeps its ids on a node whose StateDir is root's or does not exist yet.
#ifndef TRELVANE_KERNEL_NODE_OWNER_H_
#define TRELVANE_KERNEL_NODE_OWNER_H_

#include <string>

namespace tv::kernel {

// Run as root: takes the user and group ids (and the supplementary groups) of the owner of
// `state_dir` when that is not root. Answers 0, or kExitNoPerm with *error saying why the ids
// could not be taken. Nothing happens for any other caller.
int BecomeNodeOwner(const std::string& state_dir, std::string* error);

// The user name the run took on ("" when it kept its own ids).
const std::string& NodeOwnerTaken();

// The configuration read without -c and $TRELVANE_CONFIG: for a program installed under PREFIX
// (its kernel in PREFIX/lib/trelvane) /etc/trelvane/trelvane.cfg for the prefix /usr, else
// PREFIX/etc/trelvane/trelvane.cfg; for the program of a build tree, ./trelvane.cfg.
std::string DefaultConfigFile(const std::string& kernel_dir);

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_NODE_OWNER_H_
