// Drawing a PathTree as text: one line per system, depth first, each node's children sorted by
// net then node (the sort stays in the tree), joined by the code page 866 line-drawing bytes.
//
//   5020/1
//   ├─5020/10 ........................................... [00003] 05 Mar 99
//   │ └─5020/100 ........................................ [00001] 05 Mar 99
//   └─5020/20 ........................................... [00002] 04 Mar 99
//
// A line is the prefix and net/node, cut at 255 bytes; when that is shorter than 61 bytes and the
// node is not the root, a blank, dots to column 61, " [", the seen count with at least five
// digits, "] " and the first nine characters of the lastSeen date follow. Lines end with CR LF.
#ifndef TRELVANE_ROUTEX_TREE_DRAWING_H_
#define TRELVANE_ROUTEX_TREE_DRAWING_H_

#include <string>

#include "routex/path_tree.h"

namespace tv::routex {

inline constexpr char kCorner = '\xC0';
inline constexpr char kTee = '\xC3';
inline constexpr char kVertical = '\xB3';
inline constexpr char kHorizontal = '\xC4';
inline constexpr size_t kDotsColumn = 61;

// The drawing of `tree` (sorting its children) as one text.
std::string DrawTree(PathTree& tree);

// Creates or overwrites `path` with the drawing (files::OverwriteFile: a symlink is followed, an
// existing file keeps its mode and owner, a file this process may not write is refused; the bytes
// are synced before they replace the old drawing). Answers 0, or the system's error number when
// the file cannot be written (the old drawing then stays as it was, unless it had to be written
// in place).
int WriteDrawing(const std::string& path, PathTree& tree);

}  // namespace tv::routex

#endif  // TRELVANE_ROUTEX_TREE_DRAWING_H_
