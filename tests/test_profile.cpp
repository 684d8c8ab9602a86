// Profiles: a readable text file, strings quoted, data as hex bytes,
// rewritten whole through a temporary file at every write.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include "testutil.h"

namespace {

std::string text(const std::string &path) {
  auto b = vt::readFile(path);
  return std::string(b.begin(), b.end());
}

TEST(PrfFile, StringsAndDataRoundTripAndReadAsText) {
  std::string dir = vt::tempDir();
  std::string path = dir + "/p.ini";
  HINI h = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(h, 0u);
  const char *tricky = "a \"quoted\" \\ path\nsecond line\t\x01 日本語";
  ASSERT_TRUE(PrfWriteProfileString(h, "Vumex", "Text", tricky));
  const unsigned char data[5] = {0x00, 0x7F, 0x80, 0xFF, 0x0A};
  ASSERT_TRUE(PrfWriteProfileData(h, "Vumex", "Data", data, 5));
  ASSERT_TRUE(PrfWriteProfileData(h, "Other", "Data", data, 2));
  PrfCloseProfile(h);

  std::string t = text(path);
  EXPECT_NE(t.find("[Vumex]"), std::string::npos);
  EXPECT_NE(t.find("Data = 00 7f 80 ff 0a"), std::string::npos) << t;
  EXPECT_NE(t.find("Text = \"a \\\"quoted\\\" \\\\ path\\nsecond line"), std::string::npos) << t;
  // Nothing is left beside the profile.
  DIR *d = opendir(dir.c_str());
  int files = 0;
  while (struct dirent *e = readdir(d)) files += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(files, 1);

  h = PrfOpenProfile(0, path.c_str());
  char buf[256];
  ULONG n = PrfQueryProfileString(h, "Vumex", "Text", "def", buf, sizeof buf);
  EXPECT_STREQ(buf, tricky);
  EXPECT_EQ(n, strlen(tricky) + 1);
  unsigned char got[8] = {0};
  ULONG cb = sizeof got;
  EXPECT_TRUE(PrfQueryProfileData(h, "Vumex", "Data", got, &cb));
  EXPECT_EQ(cb, 5u);
  EXPECT_EQ(memcmp(got, data, 5), 0);
  cb = 2;  // too small: the part that fits, and failure
  EXPECT_FALSE(PrfQueryProfileData(h, "Vumex", "Data", got, &cb));
  EXPECT_EQ(cb, 2u);
  cb = 8;
  EXPECT_TRUE(PrfQueryProfileData(h, "Other", "Data", got, &cb));
  EXPECT_EQ(cb, 2u);
  cb = 8;
  EXPECT_FALSE(PrfQueryProfileData(h, "Vumex", "Missing", got, &cb));
  PrfQueryProfileString(h, "Vumex", "Missing", "def", buf, sizeof buf);
  EXPECT_STREQ(buf, "def");
  // A cut string stays within the buffer.
  PrfQueryProfileString(h, "Vumex", "Text", nullptr, buf, 4);
  EXPECT_STREQ(buf, "a \"");
  // Rewriting and deleting.
  ASSERT_TRUE(PrfWriteProfileData(h, "Vumex", "Data", data, 1));
  ASSERT_TRUE(PrfWriteProfileString(h, "Vumex", "Text", nullptr));
  PrfCloseProfile(h);
  h = PrfOpenProfile(0, path.c_str());
  ULONG size = 0;
  EXPECT_TRUE(PrfQueryProfileSize(h, "Vumex", "Data", &size));
  EXPECT_EQ(size, 1u);
  EXPECT_FALSE(PrfQueryProfileSize(h, "Vumex", "Text", &size));
  PrfCloseProfile(h);
}

TEST(PrfFile, MissingOrUnwritableFile) {
  HINI h = PrfOpenProfile(0, "/nonexistent-dir/p.ini");
  ASSERT_NE(h, 0u);  // opens empty
  ULONG cb = 4;
  unsigned char b[4];
  EXPECT_FALSE(PrfQueryProfileData(h, "Vumex", "View", b, &cb));
  EXPECT_FALSE(PrfWriteProfileData(h, "Vumex", "View", b, 2));
  PrfCloseProfile(h);
  EXPECT_EQ(PrfOpenProfile(0, ""), 0u);
}

TEST(TaskList, EntriesOfLiveProgramsCount) {
  std::string dir = vt::tempDir();
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 0u);
  ULONG a = pmAddSwitchEntry("Vumex");
  ULONG b = pmAddSwitchEntry("Other");
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 1u);
  pmChangeSwitchEntry(b, "Vumex - A.PIC -");
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 2u);
  pmRemoveSwitchEntry(a);
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 1u);
  // An entry left behind by a program that ended is not counted (and goes).
  std::string stale = dir + "/vumex-sem/tasks/99999-0";
  ASSERT_TRUE(vt::writeFile(stale, {'V', 'u', 'm', 'e', 'x'}));
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 1u);
  EXPECT_TRUE(vt::readFile(stale).empty());
  pmRemoveSwitchEntry(b);
}

TEST(Modules, LoadByNameAndResources) {
  HMODULE h = 0;
  char failed[64] = "";
  EXPECT_EQ(DosLoadModule(failed, sizeof failed, "NOSUCHMODULE", &h), (APIRET)ERROR_MOD_NOT_FOUND);
  EXPECT_STREQ(failed, "NOSUCHMODULE");
  // The runtime library is a module beside the program.
  ASSERT_EQ(DosLoadModule(failed, sizeof failed, "VUMEXLIB", &h), (APIRET)NO_ERROR);
  PFN fn = nullptr;
  EXPECT_EQ(DosQueryProcAddr(h, 0, "myopen", &fn), (APIRET)NO_ERROR);
  EXPECT_EQ((void *)fn, (void *)&myopen);
  EXPECT_EQ(DosQueryProcAddr(h, 0, "nosuchfunction", &fn), (APIRET)ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(pmModuleResources(h), nullptr);  // it has none
  EXPECT_EQ(DosFreeModule(h), (APIRET)NO_ERROR);
  EXPECT_EQ(DosFreeModule(h), (APIRET)ERROR_INVALID_HANDLE);
}

}  // namespace
