// The viewer's end: every window it made is gone. The viewer runs in the
// test's own process here (each test case is a process of its own), so that
// LeakSanitizer's check at exit covers its whole life.
#include <gtest/gtest.h>

#include "uiutil.h"

namespace {

TEST(Shutdown, TheViewerLeavesNoWindowBehind) {
  std::string dir = vt::tempDir();
  HWND frame = 0, client = 0, popup = 0;
  std::string report = ui::runViewer(dir, {}, [&] {
    frame = Hwnd;
    client = HwndClient;
    popup = HwndPopM;
    return popup ? std::string() : std::string("no popup menu");
  });
  ASSERT_EQ(report, "");
  EXPECT_FALSE(WinIsWindow(Hab, frame));
  EXPECT_FALSE(WinIsWindow(Hab, client));
  EXPECT_FALSE(WinIsWindow(Hab, popup)) << "the popup menu outlived the viewer";
}

}  // namespace
