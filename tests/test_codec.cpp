// libvumexcodec: its pictures are the converter's, its failures codes and
// messages that never reach stderr, and it holds up under threads and many
// decodes.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "testutil.h"
#include "vumexcodec.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Other tests count on this list: two of them expect exactly 7 and 8 samples picked from it, so
// adding or removing a directory means changing those numbers too.
const char *const RetroDirs[] = {"mag", "pi", "pic", "pic2"};
// The other formats, a few samples each.
const char *const OtherDirs[] = {"bmp", "jpeg", "pnm", "xbm"};
const size_t OthersPerDir = 4;

// Gives names relative to the sample root, such as "mag/DOT1.MAG"; checkSample needs the directory
// prefix to recognise XBM. A directory that cannot be opened gives an empty list, so callers that
// must have samples check for that themselves.
std::vector<std::string> samplesOf(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(vt::sample(dir).c_str());
  if (!d) return names;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
  closedir(d);
  // readdir promises no order. Sorting makes "the first" or "the first four" samples the same
  // files on every run.
  std::sort(names.begin(), names.end());
  return names;
}

struct Decoded {
  int rc = VX_OK;  // of the open, or of the decode when the open succeeded
  bool opened = false;
  vt::Rgb rgb;
  std::string message;
};

// Takes over the picture of an open whose result is rc: on success it is decoded and closed here,
// on failure p is not touched. Callers never close it themselves.
Decoded decodeWith(vx_picture *p, int rc) {
  Decoded d;
  d.rc = rc;
  d.opened = rc == VX_OK;
  if (rc != VX_OK) {
    // Copied into a string straight away, because later library calls change the last message.
    d.message = vx_last_message();
    return d;
  }
  uint32_t w = 0, h = 0;
  vx_size(p, &w, &h);
  d.rgb.w = (int)w;
  d.rgb.h = (int)h;
  // The cast comes first so that the product is worked out in size_t: 60000 x 60000 x 3 would not
  // fit in 32 bits. Filling with zeros gives pixels that a failed decode leaves alone a fixed
  // value, so two failed decodes can be compared.
  d.rgb.px.assign((size_t)w * h * 3, 0);
  // A stride of w * 3 packs the rows without gaps, the layout samePicture compares with the
  // converter's pixels.
  d.rc = vx_decode(p, d.rgb.px.data(), (size_t)w * 3);
  // Read after success as well: samePicture insists that a decode that worked leaves an empty
  // message.
  d.message = vx_last_message();
  vx_close(p);
  return d;
}

Decoded decodeFile(const std::string &path, unsigned flags) {
  vx_picture *p = nullptr;
  int rc = vx_open_file(path.c_str(), flags, &p);
  return decodeWith(p, rc);
}

Decoded decodeMemory(const std::vector<unsigned char> &data, unsigned flags) {
  vx_picture *p = nullptr;
  int rc = vx_open_memory(data.data(), data.size(), flags, &p);
  return decodeWith(p, rc);
}

// The converter's picture of path with the options, or rc != 0.
int convert(const std::vector<std::string> &options, const std::string &path, vt::Rgb &out) {
  std::string dir = vt::tempDir(), ppm = dir + "/out.ppm";
  std::vector<std::string> args = options;
  args.push_back(path);
  args.push_back(ppm);
  int rc = vt::runConv(args);
  // The converter may report success and still leave no readable PPM; -1 makes that count as a
  // failure.
  if (rc == 0 && !vt::readPpm(ppm, out)) rc = -1;
  unlink(ppm.c_str());
  // rmdir removes only an empty directory, so the picture has to go first.
  rmdir(dir.c_str());
  return rc;
}

::testing::AssertionResult samePicture(const Decoded &got, int convRc, const vt::Rgb &want) {
  // When the converter fails, the library must fail too and say why. Which code it gives is not
  // compared, as the converter has only an exit status to set against it.
  if (convRc != 0) {
    if (got.rc == VX_OK) return ::testing::AssertionFailure() << "the converter fails, the library decodes";
    if (got.message.empty()) return ::testing::AssertionFailure() << "error " << got.rc << " without a message";
    return ::testing::AssertionSuccess();
  }
  if (got.rc != VX_OK) return ::testing::AssertionFailure() << "error " << got.rc << ": " << got.message;
  // The size is compared before the pixels, so that a wrong size is reported as such and not just
  // as differing pixels.
  if (got.rgb.w != want.w || got.rgb.h != want.h)
    return ::testing::AssertionFailure() << got.rgb.w << "x" << got.rgb.h << ", the converter's " << want.w << "x"
                                         << want.h;
  if (got.rgb.px != want.px) return ::testing::AssertionFailure() << "pixels differ";
  if (!got.message.empty()) return ::testing::AssertionFailure() << "message after success: " << got.message;
  return ::testing::AssertionSuccess();
}

// Every test watches stderr: the library must never write there.
class Codec : public ::testing::Test {
protected:
  // A duplicate of the real stderr, held while descriptor 2 leads to the file at errPath.
  int saved = -1;
  std::string errPath;
  void SetUp() override {
    // Text still buffered from before the test goes to the real stderr now; otherwise it would
    // land in the watched file and fail this test.
    fflush(stderr);
    errPath = vt::tempDir() + "/stderr";
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    saved = dup(2);
    // The switch is made on the descriptor and not on the stdio stream, so direct writes to
    // descriptor 2 are caught as well. Child processes inherit it too.
    dup2(fd, 2);
    close(fd);
  }
  void TearDown() override {
    // Flushed while descriptor 2 still leads to the file, so that buffered output is counted
    // before the real stderr returns.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::vector<unsigned char> err = vt::readFile(errPath);
    EXPECT_TRUE(err.empty()) << "on stderr: " << std::string(err.begin(), err.end());
    unlink(errPath.c_str());
    // Cutting errPath at its last slash gives back the temporary directory, empty by now.
    rmdir(errPath.substr(0, errPath.rfind('/')).c_str());
  }
};

// Runs the converter twice and holds the library to both pictures: VX_STORED against raw output
// without joining, VX_SHOWN against ppm output. Each is decoded from the file and then from
// memory, so a difference between the two ways in shows up as well.
void checkSample(const std::string &rel) {
  SCOPED_TRACE(rel);
  std::string path = vt::sample(rel);
  std::vector<unsigned char> bytes = vt::readFile(path);
  bool xbm = rel.compare(0, 4, "xbm/") == 0;
  vt::Rgb stored, shown;
  int storedRc = convert({"--format", "raw", "--no-join"}, path, stored);
  int shownRc = convert({"--format", "ppm"}, path, shown);
  EXPECT_TRUE(samePicture(decodeFile(path, VX_STORED), storedRc, stored));
  EXPECT_TRUE(samePicture(decodeFile(path, VX_SHOWN), shownRc, shown));
  if (xbm) {
    // XBM has no signature: only its name tells it.
    EXPECT_EQ(decodeMemory(bytes, VX_SHOWN).rc, VX_ERR_FORMAT);
    return;
  }
  EXPECT_TRUE(samePicture(decodeMemory(bytes, VX_STORED), storedRc, stored));
  EXPECT_TRUE(samePicture(decodeMemory(bytes, VX_SHOWN), shownRc, shown));

  // The header alone gives the sizes the decode fills.
  vx_picture *p = nullptr;
  // An open that fails needs no check here, since the comparisons above have already held the
  // failure against the converter's.
  if (vx_open_memory(bytes.data(), bytes.size(), VX_STORED, &p) == VX_OK) {
    uint32_t w = 0, h = 0, num = 0, den = 0;
    vx_stored_size(p, &w, &h);
    EXPECT_EQ((int)w, stored.w);
    EXPECT_EQ((int)h, stored.h);
    vx_pixel_aspect(p, &num, &den);
    // The stored pixel's ratio makes the shown size.
    if (shownRc == 0 && num != den) {
      // Worked out in 64 bits so that the product cannot wrap. For pi/ASP21.PI, 640 stored pixels
      // at 2:1 give 640 * 2 / 1 = 1280 shown. Only the width is stretched in this check.
      EXPECT_EQ((uint64_t)w * num / den, (uint64_t)shown.w) << num << ":" << den;
    }
    EXPECT_STRNE(vx_format_name(vx_format(p)), "");
    vx_close(p);
  }
}

TEST_F(Codec, RetroSamplesAreTheConvertersPictures) {
  for (const char *dir : RetroDirs) {
    std::vector<std::string> names = samplesOf(dir);
    EXPECT_FALSE(names.empty()) << dir;
    for (const std::string &rel : names) checkSample(rel);
  }
}

TEST_F(Codec, OtherFormatsAreTheConvertersPictures) {
  for (const char *dir : OtherDirs) {
    std::vector<std::string> names = samplesOf(dir);
    // Cuts the list to its first four names; shorter lists are used whole.
    if (names.size() > OthersPerDir) names.resize(OthersPerDir);
    for (const std::string &rel : names) checkSample(rel);
  }
}

TEST_F(Codec, HeaderFieldsWithoutDecoding) {
  struct Case {
    const char *rel;
    int format;
    const char *name;
    // A num of 0 means that the exact ratio is not laid down for this sample; the test then asks
    // only for a usable one.
    uint32_t num, den;  // the stored pixel's aspect
  } cases[] = {
      // The MAG decoder doubles a 200-line picture's lines itself.
      {"mag/ASP200.MAG", VX_FORMAT_MAG, "MAG", 1, 1},
      {"mag/WIZ256.MAG", VX_FORMAT_MAG, "MAG", 1, 1},
      {"pi/ASP21.PI", VX_FORMAT_PI, "Pi", 2, 1},
      {"pic/WIZ4.PIC", VX_FORMAT_PIC, "PIC", 0, 0},
      {"pic2/PLASSS24.P2", VX_FORMAT_PIC2, "PIC2", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rel);
    vx_picture *p = nullptr;
    ASSERT_EQ(vx_open_file(vt::sample(c.rel).c_str(), VX_STORED, &p), VX_OK) << vx_last_message();
    EXPECT_EQ(vx_format(p), c.format);
    EXPECT_STREQ(vx_format_name(vx_format(p)), c.name);
    uint32_t num = 0, den = 0;
    EXPECT_EQ(vx_pixel_aspect(p, &num, &den), VX_OK);
    if (c.num) {
      EXPECT_EQ(num, c.num);
      EXPECT_EQ(den, c.den);
    } else {
      // The product is above 0 only if neither part is 0, so the ratio can be divided by.
      EXPECT_GT(num * den, 0u);
    }
    EXPECT_STREQ(vx_last_message(), "");
    vx_close(p);
    // The same file opened as shown must report 1:1, even pi/ASP21.PI with its stored 2:1, because
    // the shown picture already has the aspect worked into its size.
    ASSERT_EQ(vx_open_file(vt::sample(c.rel).c_str(), VX_SHOWN, &p), VX_OK);
    EXPECT_EQ(vx_pixel_aspect(p, &num, &den), VX_OK);
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(den, 1u);
    vx_close(p);
  }
}

// Rows lie stride bytes apart; the bytes between them stay as they were.
TEST_F(Codec, RowsAtTheCallersStride) {
  std::string path = vt::sample("pi/ASP21.PI");
  Decoded tight = decodeFile(path, VX_SHOWN);
  ASSERT_EQ(tight.rc, VX_OK) << tight.message;
  // For this sample, 1280 pixels wide when shown, a row is 3840 bytes and the stride 3845. The odd
  // padding also rules out a decoder that counts on aligned rows.
  const size_t pad = 5, row = (size_t)tight.rgb.w * 3, stride = row + pad;
  const unsigned char fill = 0xAB;
  vx_picture *p = nullptr;
  ASSERT_EQ(vx_open_file(path.c_str(), VX_SHOWN, &p), VX_OK);
  // Every byte starts as the fill value, so any write into the padding can be seen, including the
  // padding after the last row.
  std::vector<uint8_t> wide(stride * (size_t)tight.rgb.h, fill);
  ASSERT_EQ(vx_decode(p, wide.data(), stride), VX_OK);
  vx_close(p);
  size_t changedPad = 0, wrongRows = 0;
  for (int y = 0; y < tight.rgb.h; y++) {
    const uint8_t *r = wide.data() + (size_t)y * stride;
    // The tight decode is the reference: the same row lies at y * row there and at y * stride
    // here.
    if (memcmp(r, tight.rgb.px.data() + (size_t)y * row, row)) wrongRows++;
    for (size_t i = row; i < stride; i++) changedPad += r[i] != fill;
  }
  EXPECT_EQ(wrongRows, 0u);
  EXPECT_EQ(changedPad, 0u);
}

// The comment and author are the converter's --info lines.
TEST_F(Codec, CommentAndAuthorAsTheInformationGivesThem) {
  for (const char *dir : RetroDirs) {
    for (const std::string &rel : samplesOf(dir)) {
      SCOPED_TRACE(rel);
      // The converter would inherit the watched descriptor 2, so its messages are sent elsewhere;
      // otherwise TearDown would blame the library for them. The quotes keep a name with spaces in
      // one piece.
      std::string cmd = std::string(VUMEX_BIN) + "/vumexconv --info '" + vt::sample(rel) + "' 2>/dev/null";
      FILE *f = popen(cmd.c_str(), "r");
      ASSERT_TRUE(f);
      std::string out;
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      int status = pclose(f);
      vx_picture *p = nullptr;
      int rc = vx_open_file(vt::sample(rel).c_str(), VX_SHOWN, &p);
      if (status != 0) {
        EXPECT_NE(rc, VX_OK);
        // Nothing was opened, so there is no picture to close before the next sample.
        continue;
      }
      ASSERT_EQ(rc, VX_OK) << vx_last_message();
      // The leading line break makes the label match only at the start of a line, not inside other
      // text.
      size_t a = out.find("\nAuthor: "), c = out.find("\nComment: ");
      ASSERT_NE(a, std::string::npos);
      ASSERT_NE(c, std::string::npos);
      // The label with its line break is 9 characters, so the author starts at a + 9. The search
      // for the end starts at a + 1, past the break that opens the label.
      std::string author = out.substr(a + 9, out.find('\n', a + 1) - a - 9);
      // The comment runs to the end of the output and not just to the next line break, since it
      // may have several lines.
      std::string comment = out.substr(c + 10);
      // Only one line break is taken off, the one that ends the output; further ones belong to the
      // comment.
      if (!comment.empty() && comment.back() == '\n') comment.pop_back();
      // The converter prints "(N.A.)" where the library gives an empty author.
      EXPECT_EQ(vx_author(p), author == "(N.A.)" ? std::string() : author);
      EXPECT_EQ(vx_comment(p), comment);
      vx_close(p);
    }
  }
}

// A split picture is joined from its file name, not from memory.
TEST_F(Codec, SplitPicHalvesJoinedFromTheFileName) {
  std::string dir = vt::tempDir();
  std::vector<unsigned char> half = vt::readFile(vt::sample("pic/WIZ4.PIC"));
  ASSERT_TRUE(vt::writeFile(dir + "/CATU.PIC", half));
  // Both halves hold the same bytes, so a joined picture has exactly twice the height of one half.
  ASSERT_TRUE(vt::writeFile(dir + "/CATD.PIC", half));
  vt::Rgb joined, single;
  ASSERT_EQ(convert({"--format", "ppm"}, dir + "/CATU.PIC", joined), 0);
  ASSERT_EQ(convert({"--format", "ppm", "--no-join"}, dir + "/CATU.PIC", single), 0);
  // Shows that the converter really joined the halves; without this the comparisons below could
  // pass on two single pictures.
  ASSERT_EQ(joined.h, 2 * single.h);
  EXPECT_TRUE(samePicture(decodeFile(dir + "/CATU.PIC", VX_SHOWN), 0, joined));
  EXPECT_TRUE(samePicture(decodeMemory(half, VX_SHOWN), 0, single));
  Decoded stored = decodeFile(dir + "/CATU.PIC", VX_STORED);
  EXPECT_EQ(stored.rc, VX_OK);
  // VX_STORED leaves the halves apart even when the file name would allow joining.
  EXPECT_EQ(stored.rgb.h * 2, joined.h);
  unlink((dir + "/CATU.PIC").c_str());
  unlink((dir + "/CATD.PIC").c_str());
  rmdir(dir.c_str());
}

// A literal passed here becomes a string first and so ends at its first zero byte; test data with
// zeros needs another way in.
std::vector<unsigned char> bytesOf(const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); }

TEST_F(Codec, FailuresAreCodesWithTheViewersMessages) {
  std::vector<unsigned char> mag = vt::readFile(vt::sample("mag/WIZ256.MAG"));
  struct Case {
    const char *what;
    std::vector<unsigned char> data;
    int rc;
    // The number of the string resource that the message must begin with; 0 means any text will
    // do.
    USHORT message;
  } cases[] = {
      {"empty", {}, VX_ERR_FORMAT, 6},
      {"garbage", bytesOf("this is no picture at all, just text\n"), VX_ERR_FORMAT, 6},
      {"huge PNM header", bytesOf("P6\n60000 60000\n255\n\x01\x02\x03"), VX_ERR_TOO_LARGE, 7},
      {"MAG signature only", bytesOf("MAKI02  "), VX_ERR_DATA, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a pointer that is not null, so that finding null afterwards proves the failed open
    // cleared it.
    vx_picture *p = (vx_picture *)&c;
    int rc = vx_open_memory(c.data.data(), c.data.size(), VX_SHOWN, &p);
    // VX_ERR_DATA in the table stands for any failure: the test does not tie a cut MAG header to
    // one code.
    if (c.rc == VX_ERR_DATA) {
      EXPECT_NE(rc, VX_OK);
    } else {
      EXPECT_EQ(rc, c.rc);
    }
    EXPECT_EQ(p, nullptr);
    std::string m = vx_last_message();
    EXPECT_FALSE(m.empty());
    if (c.message) {
      // Only the beginning is compared, so the library may add details after the resource's text.
      EXPECT_EQ(m.compare(0, vt::stringRes(c.message).size(), vt::stringRes(c.message)), 0) << m;
    }
  }

  // Files that do not open or read, and the picture limit.
  vx_picture *p = nullptr;
  // Three ways to fail: a path that does not exist, a directory, which is no file to read, and a
  // name longer than the system accepts.
  for (std::string path : {std::string("/nonexistent/A.MAG"), vt::sample("mag"), std::string(5000, 'A')}) {
    SCOPED_TRACE(path.substr(0, 40));
    EXPECT_EQ(vx_open_file(path.c_str(), VX_SHOWN, &p), VX_ERR_OPEN);
    EXPECT_EQ(std::string(vx_last_message()).compare(0, vt::stringRes(14).size(), vt::stringRes(14)), 0);
  }
  vx_set_max_pixels(1000);
  EXPECT_EQ(vx_open_memory(mag.data(), mag.size(), VX_STORED, &p), VX_ERR_TOO_LARGE);
  EXPECT_EQ(std::string(vx_last_message()).compare(0, vt::stringRes(7).size(), vt::stringRes(7)), 0);
  // The limit belongs to no single picture, so it has to be put back before the same bytes can
  // open below.
  vx_set_max_pixels(DEFAULT_MAX_PIXELS);
  ASSERT_EQ(vx_open_memory(mag.data(), mag.size(), VX_STORED, &p), VX_OK);
  EXPECT_STREQ(vx_last_message(), "");

  // Bad arguments.
  uint8_t px[3];
  EXPECT_EQ(vx_decode(p, px, 0), VX_ERR_ARGUMENT);
  EXPECT_EQ(vx_decode(p, nullptr, 3 * 1024), VX_ERR_ARGUMENT);
  EXPECT_EQ(vx_decode(nullptr, px, 3), VX_ERR_ARGUMENT);
  EXPECT_EQ(vx_size(p, nullptr, nullptr), VX_ERR_ARGUMENT);
  vx_close(p);
  EXPECT_EQ(vx_open_file(nullptr, VX_SHOWN, &p), VX_ERR_ARGUMENT);
  // 7 is neither VX_SHOWN nor VX_STORED, and unknown flags must be refused, not ignored.
  EXPECT_EQ(vx_open_memory(mag.data(), mag.size(), 7, &p), VX_ERR_ARGUMENT);
  EXPECT_EQ(vx_open_memory(nullptr, 10, VX_SHOWN, &p), VX_ERR_ARGUMENT);
  // Closing null must do nothing; there is no result to check, only that the call returns.
  vx_close(nullptr);
}

// Cut and overwritten pictures: a code, a message on failure, nothing
// written outside the caller's buffer (the sanitizers watch).
TEST_F(Codec, DamagedPicturesNeverEscape) {
  const char *rels[] = {"mag/WIZ256.MAG", "pi/P640B.PI", "pic/WIZ4.PIC", "pic2/PLASSS24.P2", "jpeg/" , "bmp/"};
  std::vector<std::string> picks;
  for (const char *r : rels) {
    std::string s = r;
    // A name ending in a slash stands for the first sample of that directory, and is passed over
    // if there is none.
    if (s.back() == '/') {
      std::vector<std::string> n = samplesOf(s.substr(0, s.size() - 1));
      if (!n.empty()) picks.push_back(n[0]);
    } else {
      picks.push_back(s);
    }
  }
  // A fixed seed damages the same bytes on every run, so the number in a failure's trace is enough
  // to repeat it.
  unsigned seed = 12345;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
  for (const std::string &rel : picks) {
    std::vector<unsigned char> whole = vt::readFile(vt::sample(rel));
    // Makes sure that the cuts at 40 and 3 bytes lie inside the file and that the remainder by
    // size - 8 below never divides by zero.
    ASSERT_GT(whole.size(), 64u) << rel;
    std::vector<std::vector<unsigned char>> damaged;
    // A file of 1000 bytes is cut to 600, 200, 40 and 3 bytes: inside the pixel data for a start,
    // then near or inside the header.
    for (size_t cut : {whole.size() * 3 / 5, whole.size() / 5, (size_t)40, (size_t)3})
      damaged.emplace_back(whole.begin(), whole.begin() + (long)cut);
    for (int k = 0; k < 6; k++) {
      std::vector<unsigned char> d = whole;
      // Past the signature, overwrite a run of bytes.
      size_t at = 8 + next() % (d.size() - 8), len = 1 + next() % 64;
      // The low bits of this kind of generator repeat after a few steps, so the bytes are taken
      // from higher up.
      for (size_t i = at; i < d.size() && i < at + len; i++) d[i] = (unsigned char)(next() >> 16);
      damaged.push_back(d);
    }
    for (size_t i = 0; i < damaged.size(); i++) {
      SCOPED_TRACE(rel + " damage " + std::to_string(i));
      for (unsigned flags : {VX_SHOWN, VX_STORED}) {
        Decoded d = decodeMemory(damaged[i], flags);
        // Damage need not be noticed, so VX_OK is allowed too. The two bounds rely on the codes
        // being numbered in a row from VX_OK to VX_ERR_DATA.
        EXPECT_GE(d.rc, VX_OK);
        EXPECT_LE(d.rc, VX_ERR_DATA);
        // The arguments are right here; only the data is bad, and the code must not blame the
        // caller.
        EXPECT_NE(d.rc, VX_ERR_ARGUMENT);
        if (d.rc != VX_OK) {
          EXPECT_FALSE(d.message.empty());
        }
      }
    }
  }
}

// A block is read where it lies: with no file left to open, and from
// blocks of exactly their size (the sanitizers see any read past the end),
// memory decodes give what the same bytes give from a file, whole or cut.
TEST_F(Codec, MemoryBlocksAreReadInPlaceAndNoFurther) {
  std::vector<std::string> rels;
  for (const char *dir : RetroDirs) {
    std::vector<std::string> n = samplesOf(dir);
    if (!n.empty()) rels.push_back(n[0]);
  }
  // XBM is known by a file's name only.
  for (const char *dir : {"bmp", "jpeg", "pnm"}) {
    std::vector<std::string> n = samplesOf(dir);
    if (!n.empty()) rels.push_back(n[0]);
  }
  // Four retro directories and three others: an empty one fails here instead of quietly testing
  // less.
  ASSERT_EQ(rels.size(), 7u);
  struct Input {
    std::string what;
    std::vector<unsigned char> bytes;
    Decoded fromFile;
  };
  std::vector<Input> inputs;
  std::string dir = vt::tempDir();
  for (const std::string &rel : rels) {
    std::vector<unsigned char> whole = vt::readFile(vt::sample(rel));
    for (size_t keep : {whole.size(), whole.size() / 2, (size_t)40, (size_t)0}) {
      Input in;
      in.what = rel + " cut to " + std::to_string(keep);
      in.bytes.assign(whole.begin(), whole.begin() + (long)std::min(keep, whole.size()));
      // The name has no extension, so the file too can be recognised only by its bytes, as the
      // block in memory is.
      std::string path = dir + "/T" + std::to_string(inputs.size());
      ASSERT_TRUE(vt::writeFile(path, in.bytes));
      // Decoded now, while files can still be opened; the memory decodes come after the limit is
      // lowered.
      in.fromFile = decodeFile(path, VX_STORED);
      unlink(path.c_str());
      inputs.push_back(in);
    }
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit none = saved;
  // Only the soft limit drops, so it can be raised again without privileges. Descriptors already
  // open go on working, but any new open fails.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  // Results are only gathered while the limit is 0 and compared once it is back, so no check can
  // leave the test early with the limit still down.
  std::vector<Decoded> got;
  for (const Input &in : inputs) {
    // A vector may own more memory than its size, which would hide a read past the end; this
    // allocation ends with the data. It is freed after decodeWith has closed the picture that
    // reads from it.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[in.bytes.size()]);
    if (!in.bytes.empty()) memcpy(exact.get(), in.bytes.data(), in.bytes.size());
    vx_picture *p = nullptr;
    int rc = vx_open_memory(exact.get(), in.bytes.size(), VX_STORED, &p);
    got.push_back(decodeWith(p, rc));
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (size_t i = 0; i < inputs.size(); i++) {
    SCOPED_TRACE(inputs[i].what);
    EXPECT_EQ(got[i].rc, inputs[i].fromFile.rc) << got[i].message;
    EXPECT_EQ(got[i].rgb.w, inputs[i].fromFile.rgb.w);
    EXPECT_EQ(got[i].rgb.h, inputs[i].fromFile.rgb.h);
    EXPECT_TRUE(got[i].rgb.px == inputs[i].fromFile.rgb.px);
  }
  // Without this, every pair could agree simply because both decodes failed.
  EXPECT_EQ(inputs[0].fromFile.rc, VX_OK) << "a whole picture decodes";
}

TEST_F(Codec, ThreadsGetTheSamePicturesAsOneByOne) {
  std::vector<std::string> names;
  for (const char *dir : RetroDirs) {
    std::vector<std::string> n = samplesOf(dir);
    for (size_t i = 0; i < n.size() && i < 2; i++) names.push_back(vt::sample(n[i]));
  }
  ASSERT_EQ(names.size(), 8u);
  // The reference decodes run before any thread starts, so nothing can disturb them.
  std::vector<Decoded> alone;
  for (const std::string &n : names) alone.push_back(decodeFile(n, VX_SHOWN));
  const int rounds = 5;
  // Each thread counts in its own element, so no lock is needed. A vector<bool> would not do, as
  // its elements share bytes.
  std::vector<int> same(names.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < names.size(); t++) {
    // t is copied because the loop goes on changing it; the rest is taken by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t]() {
      std::vector<unsigned char> bytes = vt::readFile(names[t]);
      for (int r = 0; r < rounds; r++) {
        Decoded f = decodeFile(names[t], VX_SHOWN);
        Decoded m = decodeMemory(bytes, VX_SHOWN);
        // Threads only count matches, and the checks are made after the join. The file and the
        // memory decode must both equal the reference for a round to count.
        if (f.rc == alone[t].rc && f.rgb.px == alone[t].rgb.px && m.rc == alone[t].rc && m.rgb.px == alone[t].rgb.px)
          same[t]++;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (size_t t = 0; t < names.size(); t++) {
    EXPECT_EQ(alone[t].rc, VX_OK) << names[t];
    EXPECT_EQ(same[t], rounds) << names[t];
  }
}

// Also counts "." and ".." and the descriptor that opendir itself uses. They are there on each
// call, so only differences between two counts mean anything.
size_t openFiles() {
  size_t n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

// Many decodes leave nothing behind: no file stays open, and the sanitizer
// build checks for leaks at exit. 10,000 of a small picture in every build,
// half shown, half stored.
TEST_F(Codec, TenThousandDecodes) {
  size_t files = openFiles();
  std::vector<unsigned char> bytes = vt::readFile(vt::sample("mag/DOT1.MAG"));
  Decoded first = decodeMemory(bytes, VX_SHOWN);
  ASSERT_EQ(first.rc, VX_OK) << first.message;
  const int decodes = 10000;
  int good = 0;
  for (int i = 0; i < decodes; i++) {
    Decoded d = decodeMemory(bytes, i & 1 ? VX_STORED : VX_SHOWN);
    // The reference is a shown picture, so only the even, shown rounds compare pixels; for the
    // stored ones success is enough.
    if (d.rc == VX_OK && (i & 1 || d.rgb.px == first.rgb.px)) good++;
  }
  EXPECT_EQ(good, decodes);
  // Compared with the count taken before the first decode, so a file left open by even one of them
  // shows.
  EXPECT_EQ(openFiles(), files);
#if defined(__SANITIZE_ADDRESS__)
  // Here rather than only at exit, so that a leak is this test's failure.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
