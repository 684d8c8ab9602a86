// What the tests of failing saves share: a small disk to fill, and the
// check that the old file is exactly as it was.
#ifndef SAVEFAULTS_H
#define SAVEFAULTS_H

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

namespace vt {

inline bool isRoot() { return geteuid() == 0; }

inline struct stat statOf(const std::string &path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st;
}

// A tmpfs of the given size on dir while it lives, where the test may
// mount one (as root); mounted says whether it could. Of size 0, a plain
// directory.
struct SmallDisk {
  std::string dir, options;
  bool mounted = false;
  SmallDisk(const std::string &d, size_t bytes) : dir(d), options("size=" + std::to_string(bytes)) {
    mkdir(d.c_str(), 0755);
    if (bytes && isRoot()) mounted = mount("tmpfs", d.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  bool makeReadOnly() {
    return mounted && mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
};

// The old file exactly as it was: bytes, inode, mode.
inline ::testing::AssertionResult kept(const std::string &path, const std::vector<unsigned char> &bytes,
                                       const struct stat &before) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << path << " is gone";
  if (st.st_ino != before.st_ino) return ::testing::AssertionFailure() << path << " is another file";
  if ((st.st_mode & 07777) != (before.st_mode & 07777))
    return ::testing::AssertionFailure() << path << " has mode " << std::oct << (st.st_mode & 07777);
  if (readFile(path) != bytes) return ::testing::AssertionFailure() << path << " has other bytes";
  return ::testing::AssertionSuccess();
}

}  // namespace vt

#endif
