#include "kernel/link/reply_linker.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "kernel/exit_codes.h"
#include "kernel/link/reply_index.h"
#include "kernel/msgbase/message_base.h"
#include "trelvane/kernel.h"

namespace tv::kernel {

namespace {

constexpr int kMaxWalk = 100000;  // hops along one chain of replies
constexpr int kMaxDepth = 10000;  // hops up from a message to the root of its thread

struct Counts {
  uint64_t handled = 0, linked = 0, loops = 0;
};

// One area's run. A failed write stops it (failed() answers true): the state is then not saved,
// and the next run does the same messages again.
class AreaLinker {
 public:
  AreaLinker(const MessageArea& area, MessageBase* base, ReplyIndex* index)
      : area_(area),
        base_(base),
        index_(index),
        chain_(base->ReplyFieldsKept() == ReplyFields::kChain),
        list_(base->ReplyFieldsKept() == ReplyFields::kList) {}

  void Message(uint32_t n) {
    ThreadIds m;
    if (!Read(n, &m, /*quiet=*/false)) return;
    ++counts_.handled;
    if (m.links != ReplyLinks{} && !Write(n, ReplyLinks{})) return;
    if (!m.msgid.empty()) {
      uint64_t h = ReplyIndex::Hash(m.msgid);
      for (uint32_t c : index_->TakeWaiting(h)) {
        ThreadIds child;
        // A waiting reply that is gone, or answers another MSGID of the same hash, or found its
        // parent meanwhile, is let go.
        if (c == n || !Read(c, &child, true) || child.reply != m.msgid || child.links.reply_to != 0)
          continue;
        // This message has no parent yet, so nothing under it can lead back to the reply.
        if (!SetParent(c, n)) return;
      }
      index_->Add(h, n);
    }
    if (m.reply.empty()) return;
    uint64_t r = ReplyIndex::Hash(m.reply);
    uint32_t parent = 0;
    for (uint32_t p : index_->Candidates(r)) {
      ThreadIds pt;
      if (p != n && Read(p, &pt, true) && pt.msgid == m.reply) {
        parent = p;
        break;
      }
    }
    if (parent == 0) {
      index_->AddWaiting(r, n);
      return;
    }
    if (LeadsTo(parent, n)) {
      ++counts_.loops;
      k::Log("link.loop", {area_.tag, std::to_string(n), std::to_string(parent)});
      return;
    }
    SetParent(n, parent);
  }

  bool failed() const { return !failure_.ok; }
  const BaseStatus& failure() const { return failure_; }
  const Counts& counts() const { return counts_; }

 private:
  // Reads a message's MSGID, REPLY and links. A damaged one is logged (unless `quiet`: a message
  // only looked at as a parent or a link) and passed over.
  bool Read(uint32_t n, ThreadIds* t, bool quiet) {
    if (n == 0) return false;
    BaseStatus s = base_->ReadThread(n, t);
    if (s.ok) return true;
    if (!s.missing && !quiet)
      k::Log("link.message.damaged",
             {area_.tag, std::to_string(n), s.file, std::to_string(s.offset), s.reason});
    return false;
  }

  bool Write(uint32_t n, const ReplyLinks& links) {
    BaseStatus s = base_->WriteReplyLinks(n, links);
    if (s.ok || s.missing) return true;  // a message deleted meanwhile needs no links
    failure_ = s;
    return false;
  }

  // `n` exists and answers `parent`.
  bool ChildOf(uint32_t n, uint32_t parent, ThreadIds* t) {
    return Read(n, t, true) && t->links.reply_to == parent;
  }

  // Whether going up from `from` through the parents reaches `target` (or goes round, or deeper
  // than any thread is: taken as a loop too, so that nothing is linked into it).
  bool LeadsTo(uint32_t from, uint32_t target) {
    std::unordered_set<uint32_t> seen;
    uint32_t cur = from;
    for (int step = 0; step < kMaxDepth; ++step) {
      if (cur == target || !seen.insert(cur).second) return true;
      ThreadIds t;
      if (!Read(cur, &t, true) || t.links.reply_to == 0) return false;
      cur = t.links.reply_to;
    }
    return true;
  }

  // Makes `child` a reply of `parent`: its ReplyTo, then its place at the end of the parent's
  // chain.
  bool SetParent(uint32_t child, uint32_t parent) {
    ThreadIds c;
    if (!Read(child, &c, true)) return true;
    c.links.reply_to = parent;
    c.links.next_reply = 0;
    if (!Write(child, c.links)) return false;
    ++counts_.linked;
    return Attach(parent, child);
  }

  bool Attach(uint32_t parent, uint32_t child) {
    ThreadIds p;
    if (!Read(parent, &p, true)) return true;
    if (list_) return AttachListed(parent, child, &p);
    ThreadIds first;
    if (p.links.first_reply == 0 || !ChildOf(p.links.first_reply, parent, &first)) {
      p.links.first_reply = child;
      last_child_[parent] = child;
      return Write(parent, p.links);
    }
    if (!chain_ || p.links.first_reply == child) return true;
    // Along the chain from its first reply, or from the last one this run put there.
    uint32_t cur = p.links.first_reply;
    ThreadIds at = first;
    if (auto it = last_child_.find(parent); it != last_child_.end() && it->second != cur) {
      ThreadIds last;
      if (ChildOf(it->second, parent, &last)) {
        cur = it->second;
        at = last;
      }
    }
    std::unordered_set<uint32_t> seen{cur};
    for (int step = 0;; ++step) {
      if (cur == child) return true;
      uint32_t next = at.links.next_reply;
      ThreadIds next_ids;
      if (next == 0 || step >= kMaxWalk || !seen.insert(next).second ||
          !ChildOf(next, parent, &next_ids)) {
        // The end of the chain, or where it breaks off: the reply goes there.
        at.links.next_reply = child;
        last_child_[parent] = child;
        return Write(cur, at.links);
      }
      if (next == child) return true;
      cur = next;
      at = next_ids;
    }
  }

  // A base that lists the replies in the parent: the ones listed that still answer it keep their
  // places (a purged or renumbered one drops out), and the new one goes after them while there is
  // room; a reply beyond the list's room keeps its ReplyTo and is logged.
  bool AttachListed(uint32_t parent, uint32_t child, ThreadIds* p) {
    ReplyLinks links = p->links;
    links.replies = {};
    size_t used = 0;
    bool listed = false;
    for (uint32_t r : p->links.replies) {
      if (r == 0) break;
      ThreadIds t;
      bool again = std::find(links.replies.begin(), links.replies.begin() + used, r) !=
                   links.replies.begin() + used;
      if (again || (r != child && !ChildOf(r, parent, &t))) continue;
      links.replies[used++] = r;
      listed = listed || r == child;
    }
    if (!listed) {
      if (used == links.replies.size()) {
        k::Log("link.replies.full",
               {area_.tag, std::to_string(parent), std::to_string(child), std::to_string(used)});
      } else {
        links.replies[used++] = child;
      }
    }
    return links == p->links || Write(parent, links);
  }

  const MessageArea& area_;
  MessageBase* base_;
  ReplyIndex* index_;
  bool chain_;
  bool list_;
  Counts counts_;
  BaseStatus failure_ = BaseStatus::Ok();
  std::unordered_map<uint32_t, uint32_t> last_child_;  // parent -> the reply last put under it
};

int LinkArea(const MessageArea& area, bool full) {
  if (!MessageBaseExists(area.type, area.path)) return kExitOk;
  BaseStatus status;
  std::unique_ptr<MessageBase> base = OpenMessageBase(area.type, area.path, &status);
  if (base == nullptr) {
    k::Log("link.base.error", {area.tag, status.file, status.reason});
    return kExitIoErr;
  }
  if (base->ReplyFieldsKept() == ReplyFields::kNone) {
    k::Log("link.unsupported", {area.tag});
    return kExitOk;
  }
  ReplyIndex index(ReplyIndexStem(area.tag), area.path);
  std::string why = "asked for";
  bool loaded = !full && index.Load(&why);
  uint32_t highest = base->HighestNumber();
  if (loaded && index.linked() > highest) {
    loaded = false;
    why = "the base ends below the last message linked";
  }
  ThreadIds last;
  if (loaded && index.linked() > 0 && index.linked_hash() != 0 &&
      base->ReadThread(index.linked(), &last).ok &&
      ReplyIndex::Hash(last.msgid) != index.linked_hash()) {
    loaded = false;
    why = "the message last linked holds another MSGID now (renumbered)";
  }
  if (!loaded) {
    index.Reset();
    k::Log("link.full", {area.tag, why});
  }
  base->SetSyncWrites(false);
  AreaLinker linker(area, base.get(), &index);
  std::vector<uint32_t> numbers = base->NumbersAfter(index.linked());
  for (uint32_t n : numbers) {
    linker.Message(n);
    if (linker.failed()) break;
  }
  BaseStatus flushed = base->Flush();
  if (linker.failed() || !flushed.ok) {
    const BaseStatus& s = linker.failed() ? linker.failure() : flushed;
    k::Log("link.base.error", {area.tag, s.file, s.reason});
    return s.reason.find("locked") != std::string::npos ? kExitTempFail : kExitIoErr;
  }
  if (!numbers.empty() && numbers.back() > index.linked()) {
    index.set_linked(numbers.back());
    index.set_linked_hash(base->ReadThread(numbers.back(), &last).ok && !last.msgid.empty()
                              ? ReplyIndex::Hash(last.msgid)
                              : 0);
  }
  std::string error;
  if (!index.Save(&error)) {
    k::Log("link.state.error", {area.tag, error});
    return kExitCantCreate;
  }
  const Counts& c = linker.counts();
  k::Log("link.area", {area.tag, std::to_string(c.handled), std::to_string(c.linked),
                       std::to_string(index.waiting()), std::to_string(c.loops)});
  return kExitOk;
}

}  // namespace

int LinkAreas(const std::vector<MessageArea>& areas, bool full) {
  int code = kExitOk;
  for (const MessageArea& area : areas) {
    int c = LinkArea(area, full);
    if (code == kExitOk) code = c;
  }
  return code;
}

}  // namespace tv::kernel
