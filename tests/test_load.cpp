// Type detection, companion documents and split-picture lookups.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "testutil.h"

namespace {

// Puts small files into a temporary directory and checks what the loader makes of them: the type,
// the companion document, the other half of a split picture, the messages and the converter's exit
// codes. The functions under test take and return much of their state through globals such as
// Join, Document, FilenameDoc, FilenameOpen and Gbuf, so a test sets these before a call and reads
// them after it. Files pile up within a test, and the order of put calls and checks is part of
// what is tested. The last two tests need no directory and check the type names and the sample
// folders.
struct LoadDir : ::testing::Test {
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  // Returns the full path. The default single byte makes a file that is merely there, enough for
  // lookups that go by name.
  std::string put(const std::string &name, const std::vector<unsigned char> &data = {'x'}) {
    std::string p = dir + "/" + name;
    vt::writeFile(p, data);
    return p;
  }
  // Takes the length explicitly so that NUL bytes survive: "BM\0\0" with 4 keeps both zeros, where
  // a plain C string would end after "BM".
  static std::vector<unsigned char> bytes(const char *s, size_t n) { return std::vector<unsigned char>(s, s + n); }
};

TEST_F(LoadDir, TypeIsFoundByContentWhateverTheName) {
  struct Case {
    const char *name;
    std::vector<unsigned char> head;
    USHORT type;
  } cases[] = {
      {"PICTURE.JPG", bytes("BM\0\0", 4), FT_BMP},
      {"a.bin", bytes("PIC\x1a", 4), FT_PIC},
      {"a.bin", bytes("P2DT", 4), FT_PIC2},
      {"a.bin", bytes("MAKI02  ", 8), FT_MAG},
      {"a.bin", bytes("MAKI02 x", 8), FT_NONE},
      {"a.bin", bytes("MAKI01A ", 8), FT_NONE},
      {"a.bin", bytes("P1\n", 3), FT_PPM},
      {"a.bin", bytes("P6", 2), FT_PPM},
      {"a.bin", bytes("P7", 2), FT_NONE},
      {"a.bin", bytes("P0", 2), FT_NONE},
      {"a.bin", bytes("Pi\x1a", 3), FT_PI},
      {"a.jpg", bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12), FT_JPEG},
      // Any marker after the start of image: Exif, Adobe, the tables.
      {"a.jpg", bytes("\xFF\xD8\xFF\xE1\x00\x10" "Exif\x00\x00", 12), FT_JPEG},
      {"a.bin", bytes("\xFF\xD8\xFF\xEE\x00\x0E" "Adobe", 11), FT_JPEG},
      {"a.bin", bytes("\xFF\xD8\xFF\xDB\x00\x43", 6), FT_JPEG},
      {"a.jpg", bytes("\xFF\xD8\xFF", 3), FT_JPEG},
      {"a.jpg", bytes("\xFF\xD8\x00\xE0", 4), FT_NONE},
      {"a.jpg", bytes("\xFF\xD8", 2), FT_NONE},
      {"a.jpg", bytes("\xFF\xD9\xFF\xE0", 4), FT_NONE},
      {"IMAGE.XBM", bytes("#define", 7), FT_XBM},
      {"IMAGE.xbm", bytes("#define", 7), FT_NONE},
      {"IMAGE.XBMP", bytes("#define", 7), FT_XBM},
      {"empty.XBM", {}, FT_XBM},
      {"empty.bin", {}, FT_NONE},
  };
  for (const Case &c : cases) {
    std::string p = put(c.name, c.head);
    EXPECT_EQ(checkFiletype(p.c_str()), c.type) << c.name << " " << std::string(c.head.begin(), c.head.end());
    // The same bytes in memory, as the load path sees what it read.
    EXPECT_EQ(checkFiletypeOf(c.name, c.head.data(), c.head.size()), c.type) << c.name;
    // And as the converter reads the file, for its type and the load at once.
    DecoderParams dp;
    USHORT type = FT_NONE;
    if (readPicture(&dp, p.c_str(), &type)) {
      EXPECT_EQ(type, c.type) << c.name;
      freeInput(&dp);
    } else {
      EXPECT_EQ(c.type, FT_NONE) << c.name;
      EXPECT_EQ(dp.readFault, MES_UNSUPPORTED) << c.name;
    }
  }
  EXPECT_EQ(checkFiletype((dir + "/missing.PIC").c_str()), FT_NONE);
  // A dot in a directory name is no extension.
  std::string sub = dir + "/d.XBM";
  mkdir(sub.c_str(), 0700);
  vt::writeFile(sub + "/plain", {'#'});
  EXPECT_EQ(checkFiletype((sub + "/plain").c_str()), FT_NONE);
}

// The type comes from the first bytes and the rest is read after them: the
// block holds the file whole at every size around the first read's.
TEST_F(LoadDir, APictureIsReadWholeWithItsType) {
  const size_t probe = 64 * 1024;
  for (size_t size : {(size_t)2, (size_t)100, probe - 1, probe, probe + 1, 5 * probe + 3}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; i++) data[i] = (unsigned char)(i * 131 + i / 251);
    data[0] = 'P';
    data[1] = '6';
    std::string p = put("a.bin", data);
    DecoderParams dp;
    USHORT type = FT_NONE;
    ASSERT_TRUE(readPicture(&dp, p.c_str(), &type));
    EXPECT_EQ(type, FT_PPM);
    ASSERT_EQ(dp.size, size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), dp.data));
    freeInput(&dp);
    // Of no known type, however large, the file is turned away.
    data[0] = 'Q';
    p = put("a.bin", data);
    EXPECT_FALSE(readPicture(&dp, p.c_str(), &type));
    EXPECT_EQ(dp.readFault, MES_UNSUPPORTED);
    EXPECT_EQ(dp.data, nullptr);
  }
  DecoderParams dp;
  USHORT type;
  EXPECT_FALSE(readPicture(&dp, (dir + "/missing.PIC").c_str(), &type));
  EXPECT_EQ(dp.readFault, 14);
  EXPECT_FALSE(readPicture(&dp, dir.c_str(), &type));
  EXPECT_EQ(dp.readFault, 14);
}

TEST_F(LoadDir, ShortJfifHeaderPaddedWithZerosMatches) {
  // Eleven bytes are compared; a file that ends right after "JFIF" has a 0
  // in the twelfth place by the padding rule.
  std::string p = put("b.jpg", bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  EXPECT_EQ(checkFiletype(p.c_str()), FT_JPEG);
}

// The directory fills step by step: no document, then the .txt, then the .doc beside it, so the
// last check shows which of two wins. Document tells whether one was found, while FilenameDoc is
// filled in either case.
TEST_F(LoadDir, DocumentPrefersDocThenTxt) {
  std::string pic = put("ISLAND.PIC");
  checkDocument(pic.c_str());
  EXPECT_EQ(Document, 0u);
  EXPECT_EQ(std::string(FilenameDoc), dir + "/ISLAND.txt") << "keeps the .txt name";
  put("ISLAND.txt");
  checkDocument(pic.c_str());
  EXPECT_EQ(Document, 1u);
  EXPECT_EQ(std::string(FilenameDoc), dir + "/ISLAND.txt");
  put("ISLAND.doc");
  checkDocument(pic.c_str());
  EXPECT_EQ(Document, 1u);
  EXPECT_EQ(std::string(FilenameDoc), dir + "/ISLAND.doc");
  // Without an extension the name is kept whole.
  std::string bare = put("README");
  put("README.doc");
  checkDocument(bare.c_str());
  EXPECT_EQ(Document, 1u);
  EXPECT_EQ(std::string(FilenameDoc), dir + "/README.doc");
}

TEST_F(LoadDir, ConnectFindsThePartnerAndPutsTheUpperHalfFirst) {
  Join = 1;
  char name[CCHMAXPATH], second[CCHMAXPATH];
  put("CATU.PIC");
  put("CATD.PIC");
  mystrlcpy(name, (dir + "/CATD.PIC").c_str(), sizeof name);
  ASSERT_EQ(checkConnect(name, second), 1);
  EXPECT_EQ(std::string(name), dir + "/CATU.PIC");
  EXPECT_EQ(std::string(second), dir + "/CATD.PIC");

  mystrlcpy(name, (dir + "/CATU.PIC").c_str(), sizeof name);
  ASSERT_EQ(checkConnect(name, second), 1);
  EXPECT_EQ(std::string(second), dir + "/CATD.PIC");
  put("CATS.PIC");
  // The name still holds CATU.PIC from the call before. CATS.PIC and CATD.PIC now both exist, so
  // the result shows the order of the search.
  ASSERT_EQ(checkConnect(name, second), 1);
  EXPECT_EQ(std::string(second), dir + "/CATS.PIC") << "U tries S before D";

  put("DOGA.PIC");
  mystrlcpy(name, (dir + "/DOGA.PIC").c_str(), sizeof name);
  EXPECT_EQ(checkConnect(name, second), 0) << "no DOGB";
  put("DOGB.PIC");
  mystrlcpy(name, (dir + "/DOGB.PIC").c_str(), sizeof name);
  ASSERT_EQ(checkConnect(name, second), 1);
  EXPECT_EQ(std::string(name), dir + "/DOGA.PIC");

  put("catd.pic");
  mystrlcpy(name, (dir + "/catd.pic").c_str(), sizeof name);
  // The directory has CATU.PIC but no catu.pic, so a match would mean that case was ignored.
  EXPECT_EQ(checkConnect(name, second), 0) << "letters compare as they are";

  // With Join off the pair is not looked for, although CATU.PIC and CATD.PIC are both there.
  Join = 0;
  mystrlcpy(name, (dir + "/CATD.PIC").c_str(), sizeof name);
  EXPECT_EQ(checkConnect(name, second), 0);
  Join = 1;
  mystrlcpy(name, (dir + "/NODOTU").c_str(), sizeof name);
  EXPECT_EQ(checkConnect(name, second), 0);
}

// The document is sought under the pair's common name: CATD without its last letter gives CAT, and
// without two gives CA. CA.txt is found while it is alone; once CAT.doc exists, that one is taken
// although CA.txt is still there.
TEST_F(LoadDir, ConnectLooksForThePairsDocument) {
  Join = 1;
  char name[CCHMAXPATH], second[CCHMAXPATH];
  put("CATU.PIC");
  put("CATD.PIC");
  mystrlcpy(name, (dir + "/CATD.PIC").c_str(), sizeof name);
  put("CA.txt");
  ASSERT_EQ(checkConnect(name, second), 1);
  EXPECT_EQ(Document, 1u);
  EXPECT_EQ(std::string(FilenameDoc), dir + "/CA.txt");
  put("CAT.doc");
  // The first call left CATU.PIC in the buffer, so the lower half is put back to start from the
  // same file.
  mystrlcpy(name, (dir + "/CATD.PIC").c_str(), sizeof name);
  ASSERT_EQ(checkConnect(name, second), 1);
  EXPECT_EQ(std::string(FilenameDoc), dir + "/CAT.doc");
}

// A name the user chose that does not open or read is named in message 14;
// a file of no known type gets message 6. Either way the picture on show
// and the load state stay as they were.
TEST_F(LoadDir, LoadfileNamesAFileThatDoesNotOpenAndRefusesUnknownTypes) {
  // A real picture is loaded first, so that each refusal below has a state it could spoil.
  ASSERT_EQ(loadRun(vt::sample("pnm/ROSE_A.PPM").c_str()), 1);
  unsigned char *picture = Gbuf;
  LONG cx = CxOrg, cy = CyOrg;
  std::string shown = Filename;

  std::string gone = put("GONE.PIC");
  unlink(gone.c_str());
  std::string sub = dir + "/SUB.PIC";
  mkdir(sub.c_str(), 0700);
  std::string dangling = dir + "/LINK.PIC";
  ASSERT_EQ(symlink((dir + "/nowhere.PIC").c_str(), dangling.c_str()), 0);
  std::string belowFile = put("plain.PIC") + "/x.PIC";
  // A socket is there but opens for nobody, root included.
  std::string sock = dir + "/SOCK.PIC";
  // Opening a socket's path with open() fails whatever its permissions, which gives a case that
  // holds for root as well.
  int sd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  // sun_path is far shorter than CCHMAXPATH (108 bytes on Linux), so the temporary directory's
  // path has to be short enough to fit.
  mystrlcpy(sa.sun_path, sock.c_str(), sizeof sa.sun_path);
  ASSERT_EQ(bind(sd, (struct sockaddr *)&sa, sizeof sa), 0);
  std::string locked = put("LOCKED.PIC", bytes("PIC", 3));
  chmod(locked.c_str(), 0);
  struct Case {
    const char *what;
    std::string name;
  } cases[] = {
      {"vanished", gone},
      {"a directory", sub},
      {"a link to nothing", dangling},
      {"below a plain file", belowFile},
      {"a socket", sock},
      {"opens but does not read", "/proc/self/mem"},
      {"no permission", locked},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.name == locked && geteuid() == 0) continue;  // root reads it anyway
    // Each case expects exactly one box, so those of the case before are dropped.
    boxes.clear();
    // loadfile takes no argument; the chosen name reaches it through FilenameOpen.
    mystrlcpy(FilenameOpen, c.name.c_str(), sizeof FilenameOpen);
    EXPECT_EQ(loadfile(), 0);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, vt::stringRes(14) + "\n" + c.name);
    // The same pointer, not just equal pixels: the old buffer was neither freed nor replaced.
    EXPECT_EQ(Gbuf, picture);
    EXPECT_EQ(CxOrg, cx);
    EXPECT_EQ(CyOrg, cy);
    EXPECT_EQ(FlGbuf, 2);
    EXPECT_EQ(std::string(Filename), shown);
    EXPECT_EQ(Nofile, 0u);
    EXPECT_EQ(Condition, 0);
  }
  close(sd);

  boxes.clear();
  // This file opens and reads, but "hello" begins no known format, so the type test is what
  // refuses it.
  mystrlcpy(FilenameOpen, put("junk.dat", bytes("hello", 5)).c_str(), sizeof FilenameOpen);
  EXPECT_EQ(loadfile(), 0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.has(6));
  EXPECT_EQ(Gbuf, picture);
  EXPECT_EQ(Nofile, 0u);
  EXPECT_EQ(Condition, 0);
}

// A block the host holds loads as its file does, and no companion is
// looked for: the upper half of a split picture stays one half.
TEST_F(LoadDir, AHostsBlockLoadsAsItsFileWithoutCompanions) {
  std::vector<unsigned char> pic = vt::readFile(vt::sample("pic/ROSE15.PIC"));
  ASSERT_FALSE(pic.empty());
  // Both halves hold the same picture, so joining them gives exactly twice the height of one.
  std::string upper = put("CATU.PIC", pic);
  put("CATD.PIC", pic);
  USHORT join = Join;
  // Join is off for the first load, which yields the single half that the block is compared with
  // later.
  Join = 0;
  ASSERT_EQ(loadRun(upper.c_str()), 1);
  vt::Rgb alone = vt::gbufRgb();
  Join = 1;
  // Shows that the pair is found from this name when loaded as a file; otherwise the check of the
  // block below would prove nothing.
  ASSERT_EQ(loadRun(upper.c_str()), 1);
  EXPECT_EQ(CyOrg, 2 * alone.h) << "the file is joined";
  boxes.clear();
  // Join is still 1 and CATD.PIC still there, so the single height comes from loading a block and
  // not from the settings.
  ASSERT_EQ(loadRunMemory(upper.c_str(), pic.data(), pic.size()), 1);
  Join = join;
  EXPECT_TRUE(boxes.seen.empty());
  vt::Rgb block = vt::gbufRgb();
  EXPECT_EQ(block.w, alone.w);
  EXPECT_EQ(block.h, alone.h);
  EXPECT_TRUE(block.px == alone.px);
  EXPECT_EQ(std::string(Filename), upper);
}

TEST_F(LoadDir, ConverterExitCodes) {
  std::string err;
  EXPECT_EQ(vt::runConv({"--help"}), 0);
  EXPECT_EQ(vt::runConv({"--format", "gif", "a", "b"}, &err), 2);
  EXPECT_EQ(vt::runConv({"only-one"}), 2);
  EXPECT_EQ(vt::runConv({"--depth", "16m", "--format", "rle8", "a", "b"}), 2);
  EXPECT_EQ(vt::runConv({"--depth", "256", "--format", "ppm", "a", "b"}), 2);
  EXPECT_EQ(vt::runConv({"--gamma", "5", "a", "b"}), 2);
  EXPECT_EQ(vt::runConv({"--size", "0x10", "a", "b"}), 2);
  EXPECT_EQ(vt::runConv({dir + "/missing.PIC", dir + "/out.bmp"}, &err), 1);
  EXPECT_NE(err.find(vt::stringRes(14)), std::string::npos) << err;
  EXPECT_EQ(vt::runConv({put("junk.dat", bytes("hello", 5)), dir + "/out.bmp"}, &err), 1);
  EXPECT_NE(err.find(vt::stringRes(6)), std::string::npos) << err;
  std::string longName(CCHMAXPATH + 10, 'a');
  EXPECT_EQ(vt::runConv({longName, dir + "/out.bmp"}), 2) << "too long a path is refused, not cut";
  // A file whose name starts with '*', named from its folder.
  put("*ROSE.PPM", vt::readFile(vt::sample("pnm/ROSE_R.PPM")));
  EXPECT_EQ(vt::runConv({"*ROSE.PPM", "out.bmp"}, &err, dir), 0) << err;
  EXPECT_FALSE(vt::readFile(dir + "/out.bmp").empty());
}

}  // namespace

// The Information dialog's names by type code, the codes of no format
// (none, unused, past the last) naming nothing.
TEST(Formats, EveryTypeCodeHasItsName) {
  // The index is the type code, 0 to 13. EXPECT_STREQ tells null from "", so a code without a
  // format must return an empty string, not null.
  const char *const names[] = {"",   "PIC", "MAG", "BitMap", "PIC2", "JPEG", "", "", "BitMapArray",
                               "Portable (bit/gray/pix)map", "X window BitMap", "Pi", "", ""};
  for (USHORT t = 0; t < sizeof names / sizeof names[0]; t++) EXPECT_STREQ(filetypeName(t), names[t]) << t;
}

// Each format the content tests find decodes: every sample's type is the
// row of its folder's format, and that row has a decoder.
TEST(Formats, EverySampleIsFoundAsItsFormat) {
  const struct {
    const char *dir;
    USHORT type;
  } folders[] = {{"pic", FT_PIC}, {"pic2", FT_PIC2}, {"pi", FT_PI},   {"mag", FT_MAG},
                 {"jpeg", FT_JPEG}, {"bmp", FT_BMP},  {"pnm", FT_PPM}, {"xbm", FT_XBM}};
  for (const auto &f : folders) {
    int seen = 0;
    // The entries are bare names, so the folder is put in front again for the check. Any file
    // added to one of these folders has to be of that folder's format.
    for (const std::string &name : vt::entries(vt::sample(f.dir))) {
      EXPECT_EQ(checkFiletype(vt::sample(std::string(f.dir) + "/" + name).c_str()), f.type) << f.dir << "/" << name;
      seen++;
    }
    // A missing or empty folder would run the loop zero times and pass unnoticed without this
    // count.
    EXPECT_GT(seen, 0) << f.dir;
  }
}
