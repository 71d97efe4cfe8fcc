#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "kernel/msgbase/jam_format.h"
#include "kernel/msgbase/message_base.h"
#include "tests/support/harness.h"

namespace tv::kernel {
namespace {

namespace fs = std::filesystem;

using tv::test::TempDir;

std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

StoredMessage Echo(int i) {
  StoredMessage m;
  m.from_name = "Sender " + std::to_string(i);
  m.to_name = i == 2 ? "Sysop" : "All";
  m.subject = "Subject " + std::to_string(i);
  m.date_text = "0" + std::to_string(i) + " Feb 24  10:11:1" + std::to_string(i);
  m.attributes = 0x0100;
  m.from = {2, 5020, i, 0};
  m.lines = {"\x01MSGID: 2:5020/" + std::to_string(i) + " 0000000" + std::to_string(i),
             "\x01"
             "CHRS: CP866 2",
             "Body line of message " + std::to_string(i),
             "\x8d\xa0\xe7\xa0\xab\xae",  // CP866 text with 0x8D: kept as it is
             "--- tv",
             " * Origin: test (2:5020/" + std::to_string(i) + ")",
             "SEEN-BY: 5020/1 " + std::to_string(i),
             "\x01PATH: 5020/" + std::to_string(i)};
  return m;
}

void ExpectSame(const StoredMessage& got, const StoredMessage& want) {
  EXPECT_EQ(got.from_name, want.from_name);
  EXPECT_EQ(got.to_name, want.to_name);
  EXPECT_EQ(got.subject, want.subject);
  EXPECT_EQ(got.date_text, want.date_text);
  EXPECT_EQ(got.attributes, want.attributes);
  EXPECT_EQ(got.from, want.from);
  EXPECT_EQ(got.lines, want.lines);
}

// Three messages in a fresh base at dir/area.
std::unique_ptr<MessageBase> MakeBase(const std::string& path) {
  BaseStatus s;
  auto base = OpenMessageBase(BaseType::kJam, path, &s);
  EXPECT_TRUE(s.ok) << s.reason;
  for (int i = 1; i <= 3; ++i) {
    uint32_t n = 0;
    EXPECT_TRUE(base->Append(Echo(i), &n).ok);
    EXPECT_EQ(n, static_cast<uint32_t>(i));
  }
  return base;
}

TEST(JamBaseTest, AppendReadUpdateDeleteKeepNumbers) {
  TempDir dir;
  auto base = MakeBase(dir / "area");
  EXPECT_TRUE(fs::exists(dir / "area.jlr"));
  EXPECT_EQ(base->Numbers(), (std::vector<uint32_t>{1, 2, 3}));
  for (int i = 1; i <= 3; ++i) {
    StoredMessage m;
    ASSERT_TRUE(base->Read(i, &m).ok);
    EXPECT_EQ(m.number, static_cast<uint32_t>(i));
    ExpectSame(m, Echo(i));
  }

  StoredMessage changed = Echo(2);
  changed.number = 2;
  changed.subject = "A longer subject than before, so the header grows";
  changed.lines.insert(changed.lines.begin() + 2, "A new first line");
  ASSERT_TRUE(base->Update(changed).ok);
  ASSERT_TRUE(base->Delete(1).ok);
  uint32_t n = 0;
  ASSERT_TRUE(base->Append(Echo(4), &n).ok);
  EXPECT_EQ(n, 4u);

  // A second view of the same files sees what the first wrote.
  BaseStatus s;
  auto again = OpenMessageBase(BaseType::kJam, dir / "area", &s);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(again->Numbers(), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(again->HighestNumber(), 4u);
  StoredMessage m;
  EXPECT_TRUE(again->Read(1, &m).missing);
  ASSERT_TRUE(again->Read(2, &m).ok);
  ExpectSame(m, changed);
  ASSERT_TRUE(again->Read(3, &m).ok);
  ExpectSame(m, Echo(3));
  std::string jhr = Slurp(dir / "area.jhr");
  jam::FixedHeader fixed;
  ASSERT_TRUE(jam::DecodeFixedFields(jhr, &fixed));
  EXPECT_EQ(fixed.active_msgs, 3u);
  EXPECT_EQ(fixed.base_msg_num, 1u);
}

struct BaseFiles {
  std::string jhr, jdx, jdt;
};

const char* ExtensionOf(std::string BaseFiles::*file) {
  return file == &BaseFiles::jhr ? "area.jhr" : file == &BaseFiles::jdx ? "area.jdx" : "area.jdt";
}

// Writes the three files into dir/area (and an empty .jlr), replacing what was there.
void WriteBase(const TempDir& dir, const BaseFiles& f) {
  Put(dir / "area.jhr", f.jhr);
  Put(dir / "area.jdx", f.jdx);
  Put(dir / "area.jdt", f.jdt);
}

// Opens and reads every message: a message that reads must be the one written; a failure names a
// file. Answers how many messages failed with damage.
int ReadAll(const TempDir& dir, const std::string& what) {
  BaseStatus s;
  auto base = OpenMessageBase(BaseType::kJam, dir / "area", &s);
  if (base == nullptr) {
    EXPECT_FALSE(s.file.empty()) << what;
    return 1;
  }
  int damaged = 0;
  for (uint32_t n = 1; n <= 3; ++n) {
    StoredMessage m;
    BaseStatus r = base->Read(n, &m);
    if (r.ok) {
      ExpectSame(m, Echo(static_cast<int>(n)));
    } else if (!r.missing) {
      EXPECT_FALSE(r.file.empty()) << what;
      ++damaged;
    }
  }
  return damaged;
}

TEST(JamBaseTest, TruncationAtEveryOffsetIsReportedNeverMisread) {
  TempDir made;
  MakeBase(made / "area");
  BaseFiles whole{Slurp(made / "area.jhr"), Slurp(made / "area.jdx"), Slurp(made / "area.jdt")};
  TempDir dir;
  for (std::string BaseFiles::*file : {&BaseFiles::jhr, &BaseFiles::jdx, &BaseFiles::jdt}) {
    WriteBase(dir, whole);
    for (size_t size = 0; size < (whole.*file).size(); ++size) {
      Put(dir / ExtensionOf(file), (whole.*file).substr(0, size));
      ReadAll(dir, std::string(ExtensionOf(file)) + " cut at " + std::to_string(size));
    }
  }
}

TEST(JamBaseTest, FlippedBytesNeverCrashTheReader) {
  TempDir made;
  MakeBase(made / "area");
  BaseFiles whole{Slurp(made / "area.jhr"), Slurp(made / "area.jdx"), Slurp(made / "area.jdt")};
  TempDir dir;
  for (std::string BaseFiles::*file : {&BaseFiles::jhr, &BaseFiles::jdx}) {
    WriteBase(dir, whole);
    for (size_t at = 0; at < (whole.*file).size(); ++at) {
      if (file == &BaseFiles::jhr && at >= 24 && at < jam::kFixedHeaderSize) continue;
      for (uint8_t mask : {0x01, 0xFF}) {
        std::string bad = whole.*file;
        bad[at] = static_cast<char>(bad[at] ^ mask);
        Put(dir / ExtensionOf(file), bad);
        BaseStatus s;
        auto base = OpenMessageBase(BaseType::kJam, dir / "area", &s);
        if (base == nullptr) continue;
        for (uint32_t n = 0; n <= 4; ++n) {
          StoredMessage m;
          BaseStatus r = base->Read(n, &m);
          if (!r.ok && !r.missing) {
            EXPECT_FALSE(r.file.empty());
          }
        }
      }
    }
  }
}

TEST(JamBaseTest, DamagedStructureIsNotWrittenInto) {
  struct Case {
    const char* name;
    void (*damage)(const TempDir&);
  } cases[] = {
      {"missing jdt", [](const TempDir& d) { fs::remove(d / "area.jdt"); }},
      {"torn jdx", [](const TempDir& d) { fs::resize_file(d / "area.jdx", 21); }},
      {"no signature",
       [](const TempDir& d) {
         std::string jhr = Slurp(d / "area.jhr");
         jhr[0] = 'X';
         Put(d / "area.jhr", jhr);
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeBase(dir / "area");
    c.damage(dir);
    BaseFiles before{Slurp(dir / "area.jhr"), Slurp(dir / "area.jdx"), Slurp(dir / "area.jdt")};
    BaseStatus s;
    auto base = OpenMessageBase(BaseType::kJam, dir / "area", &s);
    if (base != nullptr) {
      uint32_t n = 0;
      EXPECT_FALSE(base->Append(Echo(9), &n).ok) << c.name;
      StoredMessage m = Echo(1);
      m.number = 1;
      EXPECT_FALSE(base->Update(m).ok) << c.name;
      EXPECT_FALSE(base->Delete(1).ok) << c.name;
    }
    EXPECT_EQ(Slurp(dir / "area.jhr"), before.jhr) << c.name;
    EXPECT_EQ(Slurp(dir / "area.jdx"), before.jdx) << c.name;
    EXPECT_EQ(Slurp(dir / "area.jdt"), before.jdt) << c.name;
  }
}

// Whether another process can take the JAM lock (a classic fcntl lock on byte 0 of the .jhr) now.
bool OtherProcessCanLock(const fs::path& jhr) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(jhr.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lock a batch holds stays held whatever else of the process closes a descriptor of the
// header file: the copies FlushLater hands to the sync thread, another view of the same base.
TEST(JamBaseTest, TheBatchLockIsNotLostToAnotherDescriptorsClose) {
  struct Case {
    const char* name;
    std::function<void(MessageBase*, const fs::path&)> meanwhile;
  } cases[] = {
      {"the syncs of the last batch end",
       [](MessageBase* base, const fs::path&) {
         std::function<BaseStatus()> sync;
         ASSERT_TRUE(base->FlushLater(&sync).ok);
         uint32_t n = 0;
         ASSERT_TRUE(base->Append(Echo(5), &n).ok);  // the next batch holds the lock
         ASSERT_TRUE(sync().ok);
         sync = nullptr;  // its copies of the descriptors are closed
       }},
      {"another view is opened and closed",
       [](MessageBase*, const fs::path& path) {
         BaseStatus s;
         auto other = OpenMessageBase(BaseType::kJam, path, &s);
         ASSERT_NE(other, nullptr);
         StoredMessage m;
         EXPECT_TRUE(other->Read(1, &m).ok);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto base = MakeBase(dir / "area");
    base->SetSyncWrites(false);
    base->SetGatherAppends(true);
    uint32_t n = 0;
    ASSERT_TRUE(base->Append(Echo(4), &n).ok);
    EXPECT_FALSE(OtherProcessCanLock(dir / "area.jhr"));
    c.meanwhile(base.get(), dir / "area");
    EXPECT_FALSE(OtherProcessCanLock(dir / "area.jhr"));
    ASSERT_TRUE(base->Flush().ok);
    EXPECT_TRUE(OtherProcessCanLock(dir / "area.jhr"));
  }
}

// Scan and export write in batches without syncs; the lock is given back after a few
// milliseconds, not held to the end of the area.
TEST(JamBaseTest, BatchWritesGiveTheLockBackBetweenStretches) {
  TempDir dir;
  auto base = MakeBase(dir / "area");
  base->SetSyncWrites(false);
  StoredMessage m;
  ASSERT_TRUE(base->Read(1, &m).ok);
  m.attributes |= kAttrSent;
  ASSERT_TRUE(base->Update(m).ok);
  EXPECT_FALSE(OtherProcessCanLock(dir / "area.jhr"));  // a stretch has begun
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(base->Read(2, &m).ok);
  m.attributes |= kAttrSent;
  ASSERT_TRUE(base->Update(m).ok);
  EXPECT_TRUE(OtherProcessCanLock(dir / "area.jhr"));  // and ended after its time
  ASSERT_TRUE(base->Flush().ok);
}

uint32_t U32At(const std::string& bytes, size_t at) {
  return jam::GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// A change that keeps a header's size is written where the header is (no copy, the text stays);
// one that grows the header adds only the header; only a changed text adds text.
TEST(JamBaseTest, ChangesAreWrittenInPlaceWhenTheHeaderKeepsItsSize) {
  struct Case {
    const char* name;
    void (*change)(StoredMessage*);
    bool header_added, text_added;
  } cases[] = {
      {"Sent mark", [](StoredMessage* m) { m->attributes |= kAttrSent; }, false, false},
      {"subject of the same length", [](StoredMessage* m) { m->subject = "Subject X"; }, false,
       false},
      {"receiver of the same length", [](StoredMessage* m) { m->to_name = "Bob"; }, false, false},
      {"longer subject", [](StoredMessage* m) { m->subject = "A much longer subject"; }, true,
       false},
      {"changed text", [](StoredMessage* m) { m->lines[2] = "Another body line"; }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto base = MakeBase(dir / "area");
    // A reader that keeps header offsets (the index read once) finds the message still there.
    std::string jdx = Slurp(dir / "area.jdx");
    std::string jhr_before = Slurp(dir / "area.jhr");
    size_t jdt_before = Slurp(dir / "area.jdt").size();
    StoredMessage want;
    ASSERT_TRUE(base->Read(1, &want).ok);
    c.change(&want);
    ASSERT_TRUE(base->Update(want).ok);
    std::string jhr = Slurp(dir / "area.jhr");
    EXPECT_EQ(jhr.size() > jhr_before.size(), c.header_added);
    EXPECT_EQ(Slurp(dir / "area.jdt").size() > jdt_before, c.text_added);
    uint32_t at = U32At(jdx, 4);
    bool in_place = U32At(Slurp(dir / "area.jdx"), 4) == at;
    EXPECT_EQ(in_place, !c.header_added);
    if (!c.text_added && c.header_added) {
      // The new header shares the text of the old one, which no longer claims it.
      uint32_t now = U32At(Slurp(dir / "area.jdx"), 4);
      EXPECT_EQ(U32At(jhr, now + 60), U32At(jhr_before, at + 60));
      EXPECT_EQ(U32At(jhr, at + jam::kTxtLenOffset), 0u);
      EXPECT_NE(U32At(jhr, at + jam::kAttributeOffset) & jam::kAttrDeleted, 0u);
    }
    jam::FixedHeader fixed;
    ASSERT_TRUE(jam::DecodeFixedFields(jhr, &fixed));
    EXPECT_EQ(fixed.active_msgs, 3u);
    BaseStatus s;
    auto again = OpenMessageBase(BaseType::kJam, dir / "area", &s);
    ASSERT_NE(again, nullptr);
    StoredMessage got;
    ASSERT_TRUE(again->Read(1, &got).ok);
    ExpectSame(got, want);
    ASSERT_TRUE(again->Read(2, &got).ok);
    ExpectSame(got, Echo(2));
  }
}

// Damage another program left: what is whole reads, the damage is answered with its offset, and
// new messages go after everything already in the files, whose bytes stay as they were.
TEST(JamBaseTest, DamageOfOtherWritersIsReadAroundNeverWrittenOver) {
  struct Case {
    const char* name;
    void (*damage)(const TempDir&);
    std::vector<uint32_t> readable;
    bool torn;  // message 2 reads as damaged, at the offset of its header
  } cases[] = {
      {"counters too low",
       [](const TempDir& d) {
         std::string jhr = Slurp(d / "area.jhr");
         jam::PutU32(reinterpret_cast<uint8_t*>(jhr.data()) + 12, 0);
         Put(d / "area.jhr", jhr);
       },
       {1, 2, 3},
       false},
      {"counters too high",
       [](const TempDir& d) {
         std::string jhr = Slurp(d / "area.jhr");
         jam::PutU32(reinterpret_cast<uint8_t*>(jhr.data()) + 12, 1000);
         Put(d / "area.jhr", jhr);
       },
       {1, 2, 3},
       false},
      {"index shorter than the headers",
       [](const TempDir& d) { fs::resize_file(d / "area.jdx", 16); },
       {1, 2},
       false},
      {"a torn header",
       [](const TempDir& d) {
         std::string jhr = Slurp(d / "area.jhr");
         std::string jdx = Slurp(d / "area.jdx");
         uint32_t at = U32At(jdx, 12);
         for (uint32_t i = at; i < at + 20; ++i) jhr[i] = '\x55';
         Put(d / "area.jhr", jhr);
       },
       {1, 3},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeBase(dir / "area");
    c.damage(dir);
    BaseFiles before{Slurp(dir / "area.jhr"), Slurp(dir / "area.jdx"), Slurp(dir / "area.jdt")};
    BaseStatus s;
    auto base = OpenMessageBase(BaseType::kJam, dir / "area", &s);
    ASSERT_NE(base, nullptr) << s.reason;
    for (uint32_t n : c.readable) {
      StoredMessage m;
      EXPECT_TRUE(base->Read(n, &m).ok) << n;
      ExpectSame(m, Echo(static_cast<int>(n)));
    }
    StoredMessage m;
    BaseStatus r = base->Read(2, &m);
    if (c.torn) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.offset, static_cast<int64_t>(U32At(before.jdx, 12)));
    }
    uint32_t n = 0;
    ASSERT_TRUE(base->Append(Echo(7), &n).ok);
    EXPECT_EQ(n, static_cast<uint32_t>(before.jdx.size() / 8 + 1));
    ASSERT_TRUE(base->Delete(1).ok);
    ASSERT_TRUE(base->Read(n, &m).ok);
    ExpectSame(m, Echo(7));
    // Everything that was there stays byte for byte but the counters, the kill of message 1 and
    // (for a torn header) nothing else; the new message went after it all.
    std::string jhr = Slurp(dir / "area.jhr");
    std::string jdt = Slurp(dir / "area.jdt");
    EXPECT_EQ(jdt.substr(0, before.jdt.size()), before.jdt);
    uint32_t one = U32At(before.jdx, 4);
    for (size_t i = 24; i < before.jhr.size(); ++i) {
      if (i < one + jam::kAttributeOffset || i >= one + jam::kAttributeOffset + 4) {
        ASSERT_EQ(jhr[i], before.jhr[i]) << "at " << i;
      }
    }
    jam::FixedHeader fixed;
    ASSERT_TRUE(jam::DecodeFixedFields(jhr, &fixed));
    EXPECT_LT(fixed.active_msgs, 0x80000000u);  // never wrapped below 0
    if (std::string(c.name) == "counters too high") {
      EXPECT_EQ(fixed.active_msgs, 3u);  // recounted: 2, 3 and the new one
    }
  }
}

}  // namespace
}  // namespace tv::kernel
