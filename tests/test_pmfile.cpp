// Directory search and drive queries of the platform layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "pmfile.h"
#include "testutil.h"

namespace {

// A failed ASSERT leaves only this helper, not the calling test, which goes on without the file.
void touch(const std::string &p) { ASSERT_TRUE(vt::writeFile(p, {'x'})); }

// Collects the names of one whole search. Returning a set makes the comparisons independent of the
// order in which the directory is read.
std::set<std::string> find(const std::string &search, ULONG attr) {
  std::set<std::string> names;
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 fb;
  // Goes in as the number of entries wanted and comes back as the number found. With room for one
  // buffer, the loop fetches a single name per call.
  ULONG n = 1;
  APIRET rc = DosFindFirst(search.c_str(), &h, attr, &fb, sizeof fb, &n, FIL_STANDARD);
  while (rc == NO_ERROR && n == 1) {
    names.insert(fb.achName);
    rc = DosFindNext(h, &fb, sizeof fb, &n);
  }
  // The handle still has its starting value if no search was opened, and then there is nothing to
  // close.
  if (h != HDIR_CREATE) DosFindClose(h);
  return names;
}

}  // namespace

// Letter case is ignored. A trailing ".*" may match nothing, so "*.*" accepts README and "X.*"
// accepts x, but "*.MAG" needs its dot and refuses mag. A question mark stands for exactly one
// character, so "A?C.MAG" refuses ac.mag.
TEST(PmMatch, CaseAndWildcards) {
  struct {
    const char *pat, *name;
    bool match;
  } cases[] = {
      {"*.PIC", "island.pic", true},  {"*.PI", "a.pic", false},    {"*.PI", "A.Pi", true},
      {"*.*", "README", true},        {"*.*", "a.b.c", true},      {"A?C.MAG", "abc.mag", true},
      {"A?C.MAG", "ac.mag", false},   {"*", ".hidden", true},      {"X.*", "x", true},
      {"*.MAG", "mag", false},        {"?.PI", "\xe7\x8c\xab.pi", true},  // one character of three bytes
      {"", "a", false},
  };
  for (auto &c : cases) EXPECT_EQ(pmMatchPattern(c.pat, c.name) != 0, c.match) << c.pat << " ~ " << c.name;
}

TEST(PmFind, FilesDirectoriesAndHidden) {
  std::string d = vt::tempDir() + "/";
  touch(d + "a.pic");
  touch(d + "B.PIC");
  touch(d + "c.mag");
  touch(d + ".secret.pic");
  mkdir((d + "sub").c_str(), 0755);
  mkdir((d + ".cache").c_str(), 0755);
  // Without FILE_HIDDEN, names that begin with a dot are left out, which is why .secret.pic
  // appears only in the second search.
  const ULONG files = FILE_ARCHIVED | FILE_READONLY;
  EXPECT_EQ(find(d + "*.PIC", files), (std::set<std::string>{"a.pic", "B.PIC"}));
  EXPECT_EQ(find(d + "*.PIC", files | FILE_HIDDEN), (std::set<std::string>{"a.pic", "B.PIC", ".secret.pic"}));
  // Directories never come with a file search.
  EXPECT_EQ(find(d + "*", files).count("sub"), 0u);
  // MUST_HAVE_DIRECTORY limits the result to directories, so a.pic and the other files are absent.
  // The entries "." and ".." come even without FILE_HIDDEN, while .cache needs it.
  const ULONG dirs = MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_READONLY;
  EXPECT_EQ(find(d + "*.*", dirs), (std::set<std::string>{".", "..", "sub"}));
  EXPECT_EQ(find(d + "*.*", dirs | FILE_HIDDEN), (std::set<std::string>{".", "..", "sub", ".cache"}));
}

TEST(PmFind, NothingFoundAndBadDirectory) {
  std::string d = vt::tempDir() + "/";
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 fb;
  ULONG n = 1;
  EXPECT_EQ(DosFindFirst((d + "*.JPG").c_str(), &h, FILE_ARCHIVED, &fb, sizeof fb, &n, FIL_STANDARD),
            (APIRET)ERROR_NO_MORE_FILES);
  // An empty result also sets the count, here from 1 to 0.
  EXPECT_EQ(n, 0u);
  // A missing directory has its own code, distinct from a directory in which nothing matches.
  EXPECT_EQ(DosFindFirst((d + "none/*").c_str(), &h, FILE_ARCHIVED, &fb, sizeof fb, &n, FIL_STANDARD),
            (APIRET)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosFindNext(12345, &fb, sizeof fb, &n), (APIRET)ERROR_INVALID_HANDLE);
}

TEST(PmDrives, MountTableLabelsAndRemovable) {
  std::string d = vt::tempDir();
  // A fake device tree: two disks, one removable with a partition.
  std::string dev = d + "/dev", lab = d + "/labels", sys = d + "/sys";
  mkdir(dev.c_str(), 0755);
  mkdir(lab.c_str(), 0755);
  mkdir(sys.c_str(), 0755);
  touch(dev + "/sda1");
  touch(dev + "/sdb1");
  // The partition's directory lies inside its disk's, and only the disk has a removable file. The
  // answer for sdb1 therefore has to come from its parent sdb.
  mkdir((sys + "/sda").c_str(), 0755);
  mkdir((sys + "/sda/sda1").c_str(), 0755);
  mkdir((sys + "/sdb").c_str(), 0755);
  mkdir((sys + "/sdb/sdb1").c_str(), 0755);
  vt::writeFile(sys + "/sda/removable", {'0', '\n'});
  vt::writeFile(sys + "/sdb/removable", {'1', '\n'});
  std::string blk = d + "/block";
  mkdir(blk.c_str(), 0755);
  // Following the link from the block directory leads to the partition inside its disk, which
  // makes the parent reachable.
  ASSERT_EQ(symlink((sys + "/sda/sda1").c_str(), (blk + "/sda1").c_str()), 0);
  ASSERT_EQ(symlink((sys + "/sdb/sdb1").c_str(), (blk + "/sdb1").c_str()), 0);
  ASSERT_EQ(symlink((dev + "/sda1").c_str(), (lab + "/SYSTEM").c_str()), 0);
  // Label links write a space as \x20, and the expected label "MY CARD" shows that it is decoded.
  ASSERT_EQ(symlink((dev + "/sdb1").c_str(), (lab + "/MY\\x20CARD").c_str()), 0);
  std::string card = d + "/card dir", data = d + "/data";
  mkdir(card.c_str(), 0755);
  mkdir(data.c_str(), 0755);
  // The mount table separates its fields by spaces, so a space in a path is written as octal 040,
  // which is 32.
  std::string cardEsc = d + "/card\\040dir";
  // Three of these seven entries count as drives: the two partitions and the network mount. The
  // proc, sysfs and tmpfs entries and the one mounted on /etc/hostname are dropped.
  std::string table = "proc /proc proc rw 0 0\n"
                      "sysfs /sys sysfs rw 0 0\n" +
                      dev + "/sda1 / ext4 rw 0 0\n" + dev + "/sdb1 " + cardEsc + " vfat rw 0 0\n" +
                      "tmpfs /dev/shm tmpfs rw 0 0\n"
                      "server:/x " + data + " nfs rw 0 0\n"
                      "/dev/sdz9 /etc/hostname ext4 rw 0 0\n";
  vt::writeFile(d + "/mounts", std::vector<unsigned char>(table.begin(), table.end()));
  pmSetDriveSources((d + "/mounts").c_str(), lab.c_str(), blk.c_str());
  PMDRIVE dr[PM_MAXDRIVES];
  ULONG n = pmQueryDrives(dr, PM_MAXDRIVES);
  // The sources are shared by later queries, so they are reset before an assertion can end the
  // test.
  pmSetDriveSources(nullptr, nullptr, nullptr);
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(dr[0].mount, "/");
  EXPECT_STREQ(dr[0].label, "SYSTEM");
  EXPECT_FALSE(dr[0].removable);
  EXPECT_EQ(dr[1].mount, card);
  EXPECT_STREQ(dr[1].label, "MY CARD");
  EXPECT_TRUE(dr[1].removable);
  EXPECT_EQ(dr[2].mount, data);
  EXPECT_STREQ(dr[2].label, "");
  EXPECT_FALSE(dr[2].removable);
  // Both "/" and the card's mount contain this path; the longer, more specific one wins.
  EXPECT_EQ(pmDriveOfPath(dr, n, (card + "/pics").c_str()), 1);
  EXPECT_EQ(pmDriveOfPath(dr, n, (d + "/card dirx").c_str()), 0);  // a longer name is another place
  // The sources are reset by now, so this reads the real mounts. The count returned stays within
  // the room given.
  EXPECT_EQ(pmQueryDrives(dr, 1), 1u);
}

TEST(PmDrives, CurrentDirectoryOfADrive) {
  char cwd[CCHMAXPATH], buf[CCHMAXPATH];
  ASSERT_EQ(pmQueryCurrentDir(cwd, sizeof cwd), (APIRET)NO_ERROR);
  // The drive that holds the current directory reports it.
  PMDRIVE dr[PM_MAXDRIVES];
  ULONG n = pmQueryDrives(dr, PM_MAXDRIVES);
  LONG i = pmDriveOfPath(dr, n, cwd);
  // The index is negative when no drive holds the path, so it must be checked before it is used on
  // dr.
  ASSERT_GE(i, 0);
  ASSERT_EQ(pmQueryDriveDir(dr[i].mount, buf, sizeof buf), (APIRET)NO_ERROR);
  EXPECT_STREQ(buf, cwd);
  EXPECT_EQ(pmQueryDriveDir("/no/such/mount", buf, sizeof buf), (APIRET)ERROR_NOT_READY);
  EXPECT_NE(DosSetCurrentDir("/no/such/dir"), (APIRET)NO_ERROR);
}
