#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace tv::kernel
