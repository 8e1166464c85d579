// The flame graph control on a call tree made in code: rectangles where their counts put them,
// zoom by a click and out by Esc or the breadcrumb, the search's share, the tool tip's text.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "screenshot.h"
#include "ui/controls/flame_graph_view.h"

namespace quarvel::ui {
namespace {

// 100 samples: Main.Start 70 (Main.Run 50 of its own, TList.Add 20 in ntdll's wait) and
// kernel32's Sleep 30.
TCallTree DemoTree() {
  TCallTree tree;
  tree.Names = {"Main.Start", "Main.Run", "Classes.TList.Add", "ntdll.dll!NtWaitForSingleObject", "kernel32.dll!Sleep"};
  tree.Kinds = {TCodeKind::User, TCodeKind::User, TCodeKind::Library, TCodeKind::System, TCodeKind::System};
  auto node = [&](uint32_t name, int64_t self, int64_t total, uint32_t parent) {
    TCallTreeNode n;
    n.Name = name;
    n.Self = self;
    n.Total = total;
    n.Parent = parent;
    n.Depth = tree.Nodes[parent].Depth + 1;
    tree.Nodes.push_back(n);
    const auto index = static_cast<uint32_t>(tree.Nodes.size() - 1);
    tree.Nodes[parent].Children.push_back(index);
    return index;
  };
  tree.Nodes.emplace_back();
  tree.Nodes[0].Total = 100;
  const uint32_t start = node(0, 0, 70, 0);
  node(1, 50, 50, start);
  const uint32_t add = node(2, 0, 20, start);
  node(3, 20, 20, add);
  node(4, 30, 30, 0);
  return tree;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LPARAM Point(int x, int y) { return MAKELPARAM(x, y); }
int CentreX(const RECT& r) { return (r.left + r.right) / 2; }
int CentreY(const RECT& r) { return (r.top + r.bottom) / 2; }

TEST(FlameGraphView, RectanglesZoomSearchAndTipFollowTheCounts) {
  InitCommonControls();
  TWindow form("FlameForm");
  TCreateArgs args;
  args.Caption = "Flame graph";
  args.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  args.X = args.Y = 10;
  args.Width = ScalePx(760);
  args.Height = ScalePx(260);
  form.Create(args);
  const RECT client = form.ClientRect();
  TFlameGraphView view("Flame");
  view.Create(form.Handle(), 0, 0, client.right, client.bottom);
  view.SetTree(DemoTree());
  ShowWindow(form.Handle(), SW_SHOW);
  Pump();

  // Widths in proportion to the counts, callees on their callers from the caller's left edge.
  const RECT area = view.ClientRect();
  const int width = area.right;
  const int row = view.RowHeight();
  const RECT start = *view.NodeRect(1), run = *view.NodeRect(2), add = *view.NodeRect(3), sleep = *view.NodeRect(5);
  EXPECT_EQ(start.left, 0);
  EXPECT_NEAR(start.right, width * 0.7, 1);
  EXPECT_EQ(start.bottom, area.bottom - row) << "the callers' row above the root's";
  EXPECT_EQ(run.left, 0);
  EXPECT_NEAR(run.right, width * 0.5, 1);
  EXPECT_EQ(run.bottom, start.top);
  EXPECT_NEAR(add.left, width * 0.5, 1);
  EXPECT_NEAR(add.right, width * 0.7, 1);
  EXPECT_NEAR(sleep.left, width * 0.7, 1);
  EXPECT_EQ(sleep.right, width);
  EXPECT_EQ(view.NodeAt(CentreX(add), CentreY(add)), 3u);
  EXPECT_EQ(view.NodeText(3), "Classes.TList.Add - total 20 (20.0 %), self 0 (0.0 %)");

  // A click zooms in: the node spans the bottom row, its callees widen with it.
  SendMessageW(view.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, Point(CentreX(start), CentreY(start)));
  EXPECT_EQ(view.Zoom(), 1u);
  EXPECT_EQ(view.NodeRect(1)->right, width);
  EXPECT_NEAR(view.NodeRect(2)->right, width * 50.0 / 70, 1);
  EXPECT_FALSE(view.NodeRect(5)) << "outside the zoomed node";
  EXPECT_EQ(view.HeaderText(), "All samples  >  Main.Start");
  // Esc zooms out a level; the breadcrumb's first piece zooms out to the root.
  SendMessageW(view.Handle(), WM_LBUTTONDOWN, MK_LBUTTON,
               Point(CentreX(*view.NodeRect(3)), CentreY(*view.NodeRect(3))));
  EXPECT_EQ(view.Zoom(), 3u);
  SendMessageW(view.Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(view.Zoom(), 1u);
  SendMessageW(view.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, Point(ScalePx(8), ScalePx(8)));
  EXPECT_EQ(view.Zoom(), 0u);
  EXPECT_FALSE(view.ZoomOut());

  // The search marks the procedures holding its text and gives their share.
  view.SetSearch("WAIT");
  EXPECT_EQ(view.Graph().Matched, 20);
  EXPECT_EQ(view.HeaderText(), "All samples      \"WAIT\": 20 of 100 samples (20.0 %)");
  int marked = 0;
  for (const TFlameRect& r : view.Graph().Rects) marked += r.Match;
  EXPECT_EQ(marked, 1);

  const char* env = std::getenv("QUARVEL_SCREENSHOT_DIR");
  std::string folder = env ? env : "screenshots";
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  view.SetSearch("Run");
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  EXPECT_TRUE(SaveWindowScreenshot(form.Handle(), folder + "/flame_graph.png"));
  view.Destroy();
  form.Destroy();
}

}  // namespace
}  // namespace quarvel::ui
