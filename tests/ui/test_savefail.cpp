// The Save command on a real main window, through the file dialog and the
// save thread, where the old file has to survive: a full disk, the shown
// picture's own file, a symbolic link, a FIFO, a read-only file or
// directory; every writer.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "dialog.h"
#include "savefaults.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

using vt::isRoot;
using vt::kept;
using vt::SmallDisk;
using vt::statOf;

using Bytes = std::vector<unsigned char>;
using Names = std::set<std::string>;

vt::Boxes *gBoxes;

struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    ASSERT_EQ(ui::openMainWindow(), "");
    FirstPaint = 0;
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

// The writers as the dialog offers them.
struct Kind {
  const char *name;
  USHORT maxColor;  // the display depth: 8 or 24 bits a pixel
  SHORT typeIndex;  // the entry of the dialog's Filetypes list
};
const Kind Kinds[] = {{"bmp8", 0, 0}, {"rle8", 0, 1}, {"bmp24", 2, 0}, {"ppm", 2, 1}};

const int PicW = 200, PicH = 150;  // noise: every save is larger than Room
const rlim_t Room = 16 * 1024;
const size_t Page = 4096;

Bytes noisePpm() {
  std::string head = "P6\n" + std::to_string(PicW) + " " + std::to_string(PicH) + "\n255\n";
  Bytes b(head.begin(), head.end());
  std::mt19937 rng(11);
  for (int i = 0; i < PicW * PicH * 3; i++) b.push_back((unsigned char)rng());
  return b;
}

Bytes oldBytes() {
  Bytes b;
  for (int i = 0; i < 1000; i++) b.push_back((unsigned char)("old bytes "[i % 10] + i / 10));
  return b;
}

ULONG requests(HMTX h) {
  ULONG n = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &n);
  return n;
}

// Files of this process may grow to limit bytes while it lives.
struct SizeLimit {
  struct rlimit was;
  explicit SizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit rl = was;
    rl.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &rl);
  }
  ~SizeLimit() { setrlimit(RLIMIT_FSIZE, &was); }
};

// What the dialog shows while the test answers it.
std::function<void(HWND)> gSteps;
int gDialogs;
void respond(HWND dlg, ULONG, void *) {
  gDialogs++;
  if (gSteps) gSteps(dlg);
  if (!pmIsDialogDismissed(dlg, nullptr)) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

struct SaveFail : ::testing::Test {
  std::string dir, input;
  void SetUp() override {
    dir = vt::tempDir();
    mkdir((dir + "/src").c_str(), 0755);
    input = dir + "/src/pic.ppm";
    ASSERT_TRUE(vt::writeFile(input, noisePpm()));
    FlUsingFileDlg = 0;
    View = 0;
  }
  void TearDown() override {
    MaxColor = 2;
    std::string cmd = "chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

  void show(const Kind &k, const std::string &pic) {
    MaxColor = k.maxColor;
    ASSERT_EQ(loadRun(pic.c_str()), 1);
    pmProcessEvents();
  }

  // What the kind's writer makes of the shown bitmap in a plain new file.
  Bytes reference(const Kind &k) {
    std::string out = dir + "/ref";
    int ok = k.maxColor == 0 ? (k.typeIndex == 0 ? save_bmp(out.c_str()) : save_R8bmp(out.c_str()))
                             : (k.typeIndex == 0 ? save_bmp(out.c_str()) : save_ppm(out.c_str(), Hab));
    EXPECT_EQ(ok, 1);
    Bytes b = vt::readFile(out);
    unlink(out.c_str());
    EXPECT_GT(b.size(), (size_t)Room);
    return b;
  }

  // Save as the user does: the type and the name in the dialog, OK, Yes to
  // the overwrite question; returns how often message 2 was shown.
  size_t saveAs(const Kind &k, const std::string &name) {
    ULONG before = requests(HmtxVbuf);
    gBoxes->clear();
    gDialogs = 0;
    gSteps = [&](HWND d) {
      WinSendDlgItemMsg(d, 1002, LM_SELECTITEM, MPFROMLONG(k.typeIndex), MPFROMLONG(TRUE));
      pmEnterControl(d, 1002);
      WinSetDlgItemText(d, 1000, name.c_str());
      WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    };
    Save_threadID = 0;
    pmSetDialogResponder(respond, nullptr);
    WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(603, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    pmSetDialogResponder(nullptr, nullptr);
    gSteps = nullptr;
    EXPECT_EQ(gDialogs, 1);
    EXPECT_NE(Save_threadID, 0u);
    if (Save_threadID) DosWaitThread(&Save_threadID, DCWW_WAIT);
    pmProcessEvents();
    EXPECT_EQ(requests(HmtxVbuf), before);  // WM_SAVEDONE gave the bitmap back
    return gBoxes->count(2);
  }
};

TEST_F(SaveFail, AFullDiskKeepsTheOldFile) {
  const Bytes old = oldBytes();
  int n = 0;
  for (bool tmpfs : {true, false})
    for (const Kind &k : Kinds) {
      SCOPED_TRACE(std::string(k.name) + (tmpfs ? ", small tmpfs" : ", size limit"));
      std::string d = dir + "/full" + std::to_string(n++), out = d + "/out";
      SmallDisk disk(d, tmpfs ? (old.size() + Page - 1) / Page * Page + Room : 0);
      if (tmpfs && !disk.mounted) continue;  // the size limit stands in for it
      ASSERT_TRUE(vt::writeFile(out, old));
      struct stat before = statOf(out);
      show(k, input);
      size_t failures;
      if (tmpfs) {
        failures = saveAs(k, out);
      } else {
        SizeLimit limit(Room);
        failures = saveAs(k, out);
      }
      EXPECT_EQ(failures, 1u);
      EXPECT_TRUE(kept(out, old, before));
      EXPECT_EQ(vt::entries(d), Names{"out"});
    }
}

// Saving over the shown picture's own file, by its name or through a link:
// replaced whole, or left as it was when the save fails.
TEST_F(SaveFail, SavingOverTheShownPicture) {
  const Bytes pic = vt::readFile(input);
  int n = 0;
  for (bool fails : {false, true})
    for (bool viaLink : {false, true})
      for (const Kind &k : Kinds) {
        SCOPED_TRACE(std::string(k.name) + (fails ? ", size limit" : "") + (viaLink ? ", through a link" : ""));
        std::string d = dir + "/same" + std::to_string(n++), in = d + "/pic.ppm", link = d + "/link.bmp";
        mkdir(d.c_str(), 0755);
        ASSERT_TRUE(vt::writeFile(in, pic));
        chmod(in.c_str(), 0640);
        Names all = {"pic.ppm"};
        if (viaLink) {
          ASSERT_EQ(symlink("pic.ppm", link.c_str()), 0);
          all.insert("link.bmp");
        }
        struct stat before = statOf(in);
        show(k, viaLink ? link : in);
        Bytes want = fails ? Bytes() : reference(k);
        size_t failures;
        if (fails) {
          SizeLimit limit(Room);
          failures = saveAs(k, viaLink ? link : in);
        } else {
          failures = saveAs(k, viaLink ? link : in);
        }
        EXPECT_EQ(gBoxes->count(1), 1u);  // the overwrite question still comes
        if (fails) {
          EXPECT_EQ(failures, 1u);
          EXPECT_TRUE(kept(in, pic, before));
        } else {
          EXPECT_EQ(failures, 0u);
          EXPECT_EQ(vt::readFile(in), want);
          EXPECT_NE(statOf(in).st_ino, before.st_ino);
          EXPECT_EQ(statOf(in).st_mode & 07777, 0640u);
        }
        struct stat st;
        if (viaLink) {
          EXPECT_EQ(lstat(link.c_str(), &st), 0);
          EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_EQ(vt::entries(d), all);
      }
}

// A link in one directory to a file in another: the link stays, the file
// is replaced beside itself.
TEST_F(SaveFail, ASymlinkedOutputKeepsTheLink) {
  const Bytes old = oldBytes();
  int n = 0;
  for (bool fails : {false, true})
    for (const Kind &k : Kinds) {
      SCOPED_TRACE(std::string(k.name) + (fails ? ", size limit" : ""));
      std::string d = dir + "/link" + std::to_string(n++), a = d + "/a", b = d + "/b", target = b + "/target";
      mkdir(d.c_str(), 0755);
      mkdir(a.c_str(), 0755);
      mkdir(b.c_str(), 0755);
      ASSERT_EQ(symlink("../b/target", (a + "/out").c_str()), 0);
      ASSERT_TRUE(vt::writeFile(target, old));
      chmod(target.c_str(), 0604);
      struct stat before = statOf(target);
      show(k, input);
      Bytes want = fails ? Bytes() : reference(k);
      size_t failures;
      if (fails) {
        SizeLimit limit(Room);
        failures = saveAs(k, a + "/out");
      } else {
        failures = saveAs(k, a + "/out");
      }
      struct stat st;
      ASSERT_EQ(lstat((a + "/out").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(vt::entries(a), Names{"out"});
      EXPECT_EQ(vt::entries(b), Names{"target"});
      if (fails) {
        EXPECT_EQ(failures, 1u);
        EXPECT_TRUE(kept(target, old, before));
      } else {
        EXPECT_EQ(failures, 0u);
        EXPECT_EQ(vt::readFile(target), want);
        EXPECT_EQ(statOf(target).st_mode & 07777, 0604u);
      }
    }
}

// A FIFO with a reader: the question is asked without waiting for a
// writer, and the reader gets the file once, whole.
TEST_F(SaveFail, AFifoWithAReaderGetsTheFileOnce) {
  int n = 0;
  for (const Kind &k : Kinds) {
    SCOPED_TRACE(k.name);
    std::string d = dir + "/fifo" + std::to_string(n++), fifo = d + "/out";
    mkdir(d.c_str(), 0755);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    show(k, input);
    Bytes want = reference(k);
    Bytes got;
    std::thread reader([&] {
      int fd = open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      unsigned char buf[65536];
      ssize_t r;
      while ((r = read(fd, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + r);
      close(fd);
    });
    size_t failures = saveAs(k, fifo);
    // A save that never opened the FIFO leaves the reader in open.
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
    reader.join();
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(vt::entries(d), Names{"out"});
  }
}

// A file one may not write stays; as root, who may, it is replaced with
// its mode kept.
TEST_F(SaveFail, AReadOnlyFile) {
  const Bytes old = oldBytes();
  int n = 0;
  for (const Kind &k : Kinds) {
    SCOPED_TRACE(k.name);
    std::string d = dir + "/ro" + std::to_string(n++), out = d + "/out";
    mkdir(d.c_str(), 0755);
    ASSERT_TRUE(vt::writeFile(out, old));
    chmod(out.c_str(), 0444);
    struct stat before = statOf(out);
    show(k, input);
    Bytes want = isRoot() ? reference(k) : Bytes();
    size_t failures = saveAs(k, out);
    if (isRoot()) {
      EXPECT_EQ(failures, 0u);
      EXPECT_EQ(vt::readFile(out), want);
      EXPECT_EQ(statOf(out).st_mode & 07777, 0444u);
    } else {
      EXPECT_EQ(failures, 1u);
      EXPECT_TRUE(kept(out, old, before));
    }
    EXPECT_EQ(vt::entries(d), Names{"out"});
  }
}

// A directory where no new file can be made; root writes any directory,
// so it gets a read-only tmpfs.
TEST_F(SaveFail, AReadOnlyDirectory) {
  const Bytes old = oldBytes();
  int n = 0;
  for (const Kind &k : Kinds) {
    SCOPED_TRACE(k.name);
    std::string d = dir + "/rodir" + std::to_string(n++), out = d + "/out";
    SmallDisk disk(d, 1 << 20);
    if (isRoot() && !disk.mounted) GTEST_SKIP() << "root writes any directory, and no tmpfs could be mounted";
    ASSERT_TRUE(vt::writeFile(out, old));
    struct stat before = statOf(out);
    if (isRoot()) ASSERT_TRUE(disk.makeReadOnly());
    else ASSERT_EQ(chmod(d.c_str(), 0555), 0);
    show(k, input);
    EXPECT_EQ(saveAs(k, out), 1u);
    EXPECT_TRUE(kept(out, old, before));
    EXPECT_EQ(vt::entries(d), Names{"out"});
    if (!isRoot()) chmod(d.c_str(), 0755);
  }
}

}  // namespace
