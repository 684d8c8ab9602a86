// A picture the user names that cannot be read, from the command line and
// from the Open dialog: message 14 with the name, and the window stays as
// it was.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dialog.h"
#include "pmdlg.h"
#include "pmwin_p.h"
#include "uiutil.h"

namespace {

std::string message14(const std::string &name) { return vt::stringRes(14) + "\n" + name; }

std::string unchanged() {
  if (ui::frameTitle() != "Vumex" || FlVbuf != 0 || Nofile != 1 || Condition != 0) return "the state changed";
  return "";
}

TEST(Unreadable, CommandLineNameThatVanished) {
  std::string dir = vt::tempDir();
  std::string gone = dir + "/GONE.MAG";
  ASSERT_TRUE(vt::writeFile(gone, {'M'}));
  unlink(gone.c_str());
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {gone}, [&]() -> std::string {
      if (ui::gBoxes.size() != 1 || ui::gBoxes[0] != message14(gone))
        return "boxes: " + (ui::gBoxes.empty() ? std::string("none") : ui::gBoxes[0]);
      return unchanged();
    });
  });
  EXPECT_EQ(r, "");
}

// The dialog takes a name that opens; one that then does not read reaches
// the load, which names it.
std::string gTyped;
bool gStayedOpen;
void typeAndOk(HWND dlg, ULONG id, void *) {
  if (id != DLG_MYFILE) return;
  WinSetDlgItemText(dlg, 1000, gTyped.c_str());
  WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  gStayedOpen = !pmIsDialogDismissed(dlg, nullptr);
  if (gStayedOpen) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

TEST(Unreadable, OpenDialogNameThatDoesNotRead) {
  std::string dir = vt::tempDir();
  gTyped = "/proc/self/mem";  // opens, but its first byte reads as an error
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {}, [&]() -> std::string {
      pmSetDialogResponder(typeAndOk, nullptr);
      pm::runOnWindowThread([] { WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(601, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE)); });
      pmSetDialogResponder(nullptr, nullptr);
      if (!ui::waitFor([] { return !ui::gBoxes.empty(); })) return std::string("no message");
      if (ui::gBoxes.size() != 1 || ui::gBoxes[0] != message14(gTyped)) return "boxes: " + ui::gBoxes[0];
      if (std::string(FilenameOpen) != gTyped) return "the dialog did not take the name";
      return unchanged();
    });
  });
  EXPECT_EQ(r, "");
}

// A name that is there but does not open (a socket, for root too) is
// refused by the dialog itself, with the same message; the dialog stays.
TEST(Unreadable, OpenDialogNameThatDoesNotOpen) {
  std::string dir = vt::tempDir();
  gTyped = dir + "/SOCKET.MAG";
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  ASSERT_LT(gTyped.size(), sizeof a.sun_path);
  memcpy(a.sun_path, gTyped.c_str(), gTyped.size() + 1);
  ASSERT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0);
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {}, [&]() -> std::string {
      pmSetDialogResponder(typeAndOk, nullptr);
      pm::runOnWindowThread([] { WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(601, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE)); });
      pmSetDialogResponder(nullptr, nullptr);
      if (ui::gBoxes.size() != 1 || ui::gBoxes[0] != message14(gTyped))
        return "boxes: " + (ui::gBoxes.empty() ? std::string("none") : ui::gBoxes[0]);
      if (!gStayedOpen) return std::string("the dialog took the name");
      return unchanged();
    });
  });
  close(s);
  EXPECT_EQ(r, "");
}

}  // namespace
