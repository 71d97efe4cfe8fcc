// The effective links table in the kernel itself: the configuration's `Links` with the link
// state applied, paused links left out of export, and created areas seen as areas everywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/config.h"
#include "kernel/msgbase/area_config.h"
#include "kernel/transit/link_state.h"
#include "kernel/transit/links.h"
#include "tests/support/harness.h"
#include "trelvane/kernel.h"
#include "trelvane/kernel_api.h"

namespace tv::kernel {
namespace {

using test::TempDir;
using test::WriteFile;

std::vector<std::string> Texts(const std::vector<FtnAddress>& list) {
  std::vector<std::string> out;
  for (const FtnAddress& a : list) out.push_back(Addr2Str(a));
  return out;
}

TEST(LinkStateTable, StateAppliedOverTheConfiguration) {
  TempDir dir;
  WriteFile(dir / "node.cfg",
            "StateDir state\n"
            "Area SU.LINUX\n  Type Jam\n  Path jam/su.linux\n"
            "  Links 2:5020/1 2:5020/2\n  Links 2:5020/3\nEnd\n"
            "Block AutoCreate.Template\n  Type Jam\n  Path jam/@tag\n  Vivu.Extended Yes\n"
            "  Links 9:9/9\nEnd\n");
  WriteFile(dir / "state" / "links.state",
            "unlink\tsu.linux\t2:5020/2.0\n"
            "link\tSU.LINUX\t2:5020/4.0\tareafix\n"
            "link\tSU.LINUX\t2:5020/1.0\tareafix\n"  // configured already: listed once
            "pause\t2:5020/3.0\n"
            "area\tMADE\tJam\t" +
                (dir / "jam" / "made").string() +
                "\tAutoCreate.Template\t1797222000\n"
                "link\tMADE\t2:5020/5.0\tautocreate\n");
  std::string error;
  ASSERT_TRUE(ConfigLoad((dir / "node.cfg").string(), &error)) << error;
  LoadLinkState();

  const ConfigBlock* linux_area = BlockOf(k::CfgFindArea("SU.LINUX"));
  ASSERT_NE(linux_area, nullptr);
  EXPECT_EQ(Texts(AreaLinks(*linux_area)),
            (std::vector<std::string>{"2:5020/1.0", "2:5020/3.0", "2:5020/4.0"}));
  EXPECT_EQ(Texts(AreaExportLinks(*linux_area)),
            (std::vector<std::string>{"2:5020/1.0", "2:5020/4.0"}));
  EXPECT_TRUE(IsPaused(FtnAddress{2, 5020, 3, 0}));
  EXPECT_FALSE(IsPaused(FtnAddress{2, 5020, 4, 0}));

  // The created area is an Area block like a configured one, with the template's other keys and
  // the state's links only.
  TvHandle made = k::CfgFindArea("made");
  ASSERT_NE(made, 0u);
  EXPECT_EQ(k::CfgBlockString(made, "Vivu.Extended"), "Yes");
  EXPECT_EQ(Texts(AreaLinks(*BlockOf(made))), (std::vector<std::string>{"2:5020/5.0"}));
  const MessageArea* area = nullptr;
  std::vector<MessageArea> areas = MessageAreas();
  area = FindMessageArea(areas, "MADE");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->path, (dir / "jam" / "made").string());

  // A second load of the configuration brings the same table back, once.
  ASSERT_TRUE(ConfigLoad((dir / "node.cfg").string(), &error)) << error;
  LoadLinkState();
  LoadLinkState();
  EXPECT_EQ(BlocksOfKind("Area").size(), 2u);
  EXPECT_NE(k::CfgFindArea("MADE"), 0u);
  ConfigReset();
}

}  // namespace
}  // namespace tv::kernel
