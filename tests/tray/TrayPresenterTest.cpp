#include "tray/TrayPresenter.h"

#include "tray/TrayIcon.h"

#include <gtest/gtest.h>

#include <cmath>

namespace twk {
namespace {

TEST(TrayPresenterTest, StatusAsksForAttentionOnlyAboveTheThreshold) {
  const struct {
    double load;
    const char *status;
  } kCases[] = {
      {0.0, "Active"},         {0.9, "Active"}, {0.9001, "NeedsAttention"},
      {1.0, "NeedsAttention"}, {NAN, "Active"}, {INFINITY, "Active"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.load);
    EXPECT_EQ(presentSnapshot({"CPU 12%", "body"}, c.load).status, c.status);
  }
}

TEST(TrayPresenterTest, SnapshotGivesTitleLabelAndTooltipFromTheTexts) {
  const TrayState s = presentSnapshot({"CPU 12% MEM 47%", "Memory 4 GiB"}, 0.3);
  EXPECT_EQ(s.title, "CPU 12% MEM 47%");
  EXPECT_EQ(s.label, "CPU 12% MEM 47%");
  EXPECT_EQ(s.labelGuide, "CPU 00% MEM 00%");
  EXPECT_EQ(s.toolTipText, "Memory 4 GiB");
  EXPECT_TRUE(s.helperUp);

  const TrayState down = presentUnreachable("nothing listens on 127.0.0.1:1",
                                            AppLanguage::english);
  EXPECT_FALSE(down.helperUp);
  EXPECT_EQ(down.title, "TWKHelper: helper down");
  EXPECT_NE(down.toolTipText.find("nothing listens on 127.0.0.1:1"),
            std::string::npos);
  EXPECT_EQ(down.status, "Active"); // the item stays in the panel
}

TEST(TrayPresenterTest, ChangesNameOnlyWhatDiffers) {
  const TrayState a = presentSnapshot({"CPU 12%", "tip"}, 0.3);
  const struct {
    const char *what;
    TrayState after;
    bool title, toolTip, status, label;
  } kCases[] = {
      {"same", a, false, false, false, false},
      {"text", presentSnapshot({"CPU 13%", "tip"}, 0.3), true, false, false,
       true},
      {"tooltip", presentSnapshot({"CPU 12%", "tip 2"}, 0.3), false, true,
       false, false},
      {"load", presentSnapshot({"CPU 12%", "tip"}, 0.95), false, false, true,
       false},
      {"down", presentUnreachable("gone", AppLanguage::english), true, true,
       false, true},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    const TrayChanges ch = changesBetween(a, c.after);
    EXPECT_EQ(ch.title, c.title);
    EXPECT_EQ(ch.toolTip, c.toolTip);
    EXPECT_EQ(ch.status, c.status);
    EXPECT_EQ(ch.label, c.label);
  }
}

std::vector<int> ids(const std::vector<TrayMenuEntry> &menu) {
  std::vector<int> out;
  for (const auto &e : menu)
    if (!e.separator)
      out.push_back(e.id);
  return out;
}

TEST(TrayPresenterTest, MenuListsProcessesAndOffersWhatTheHelperAllows) {
  TrayMenuInputs in;
  in.helperUp = true;
  in.cpuRows = {"editor  35.5%", "make  3.0%"};
  in.memoryRows = {"editor  1.5 GiB"};
  const auto menu = trayMenu(in);
  EXPECT_EQ(ids(menu), (std::vector<int>{kMenuCpuHeader, kMenuFirstCpuRow,
                                         kMenuFirstCpuRow + 1,
                                         kMenuMemoryHeader, kMenuFirstMemoryRow,
                                         kMenuCopyDiagnostics, kMenuQuit}));
  for (const auto &e : menu) {
    SCOPED_TRACE(e.label);
    // Figures are shown, never clicked.
    const bool action = e.id == kMenuCopyDiagnostics || e.id == kMenuQuit;
    if (!e.separator) {
      EXPECT_EQ(e.enabled, action);
    }
  }
  EXPECT_EQ(menu[1].label, "  editor  35.5%");

  in.dashboard = true;
  in.note = "Saved to /run/user/1000/twkhelper-diagnostics.txt";
  const auto withDashboard = ids(trayMenu(in));
  EXPECT_EQ(std::count(withDashboard.begin(), withDashboard.end(),
                       kMenuOpenDashboard),
            1);
  EXPECT_EQ(std::count(withDashboard.begin(), withDashboard.end(), kMenuNote),
            1);

  // Down: no figures, nothing to fetch, but Quit stays.
  in.helperUp = false;
  const auto down = trayMenu(in);
  EXPECT_EQ(ids(down), (std::vector<int>{kMenuCpuHeader, kMenuCopyDiagnostics,
                                         kMenuNote, kMenuQuit}));
  for (const auto &e : down)
    if (e.id == kMenuCopyDiagnostics) {
      EXPECT_FALSE(e.enabled);
    }
}

TEST(TrayPresenterTest, ProcessRowsKeepToTheCount) {
  SnapshotDocument d;
  d.processes[0] = {{1, "a", 50}, {2, "b", 20}, {3, "c", 5}};
  d.processes[2] = {{1, "a", 2048}};
  EXPECT_EQ(processRows(d, 0, 2),
            (std::vector<std::string>{"a  50.0%", "b  20.0%"}));
  EXPECT_EQ(processRows(d, 2, 5), (std::vector<std::string>{"a  2.0 KiB"}));
  EXPECT_TRUE(processRows(d, 0, 0).empty());
  EXPECT_TRUE(processRows(d, 99, 5).empty());
}

TEST(TrayIconTest, PixmapsAreArgbInNetworkOrder) {
  for (const IconPixmap &p : trayIconPixmaps()) {
    SCOPED_TRACE(p.width);
    ASSERT_EQ(p.width, p.height);
    ASSERT_EQ(p.argb.size(), static_cast<std::size_t>(p.width * p.height * 4));
    // A corner is clear; the middle of the bottom row of bars is opaque
    // and green leads: alpha first, then red, green, blue.
    EXPECT_EQ(p.argb[0], 0);
    const int x = p.width * 8 / 16, y = p.height - p.height * 3 / 16 - 1;
    const std::uint8_t *px = &p.argb[(y * p.width + x) * 4];
    EXPECT_EQ(px[0], 0xff);
    EXPECT_GT(px[2], px[1]);
    EXPECT_GT(px[2], px[3]);
  }
}

} // namespace
} // namespace twk
