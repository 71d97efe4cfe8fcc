#include "routex/tree_drawing.h"

#include <vector>

#include "routex/dos_time.h"
#include "trelvane/overwrite_file.h"
#include "trelvane/text.h"

namespace tv::routex {

namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kBlock = 64 * 1024;

void AppendLine(const PathTree& tree, NodeId id, size_t depth, const std::vector<char>& is_last,
                std::string* line) {
  line->clear();
  // Ancestors below the root, top down; the root itself gives no prefix. Only the first 255
  // bytes of a line are kept, so a very deep node stops building its prefix there.
  for (size_t k = 1; k < depth && line->size() < kMaxLine; ++k) {
    line->push_back(is_last[k] ? ' ' : kVertical);
    line->push_back(' ');
  }
  if (depth > 0) {
    line->push_back(is_last[depth] ? kCorner : kTee);
    line->push_back(kHorizontal);
  }
  const PathNode& n = tree.at(id);
  *line += IntText(n.net);
  *line += '/';
  *line += IntText(n.node);
  if (line->size() > kMaxLine) line->resize(kMaxLine);
  if (depth > 0 && line->size() < kDotsColumn) {
    line->push_back(' ');
    line->append(kDotsColumn - line->size(), '.');
    *line += " [";
    *line += PadLeftTo(IntText(n.seen), '0', 5);
    *line += "] ";
    *line += DosDateText9(n.lastSeen);
  }
  *line += "\r\n";
}

// Visits the nodes depth first, parent before children, sorting each node's children before its
// line is made; `emit` receives each line. An explicit stack: a chain a million systems deep is
// drawn like any other tree.
template <typename Emit>
void Walk(PathTree& tree, Emit emit) {
  std::string line;
  std::vector<char> is_last{1};
  tree.SortChildren(kRoot);
  AppendLine(tree, kRoot, 0, is_last, &line);
  if (!emit(line)) return;
  // Each entry is the next child to visit at that depth (entry i is depth i + 1).
  std::vector<NodeId> stack{tree.at(kRoot).first_child};
  while (!stack.empty()) {
    NodeId id = stack.back();
    if (id == kNoNode) {
      stack.pop_back();
      continue;
    }
    NodeId next = tree.at(id).next_sibling;
    stack.back() = next;
    size_t depth = stack.size();
    if (is_last.size() <= depth) is_last.resize(depth + 1);
    is_last[depth] = next == kNoNode;
    tree.SortChildren(id);
    AppendLine(tree, id, depth, is_last, &line);
    if (!emit(line)) return;
    stack.push_back(tree.at(id).first_child);
  }
}

}  // namespace

std::string DrawTree(PathTree& tree) {
  std::string text;
  Walk(tree, [&text](const std::string& line) {
    text += line;
    return true;
  });
  return text;
}

int WriteDrawing(const std::string& path, PathTree& tree) {
  files::OverwriteFile out;
  if (int error = out.Open(path); error != 0) return error;
  std::string block;
  block.reserve(kBlock + 2 * kMaxLine);
  int error = 0;
  Walk(tree, [&](const std::string& line) {
    block += line;
    if (block.size() < kBlock) return true;
    error = out.Write(block);
    block.clear();
    return error == 0;
  });
  if (error == 0) error = out.Write(block);
  int commit = out.Commit(/*sync=*/true);
  return error != 0 ? error : commit;
}

}  // namespace tv::routex
