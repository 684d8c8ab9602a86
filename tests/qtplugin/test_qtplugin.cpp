// The Qt image format plugin as a Qt program sees it: found on the plugin
// path, reading every retro sample to the converter's pixels, and leaving
// files of other formats (Softimage PIC above all) to other plugins.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "testutil.h"
#include "vumexcodec.h"

namespace {

const char *const RetroFolders[] = {"mag", "pi", "pic", "pic2"};

std::vector<std::string> retroSamples() {
  std::vector<std::string> out;
  for (const char *folder : RetroFolders) {
    QDir dir(QString::fromUtf8(vt::sample(folder).c_str()));
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
      out.push_back(std::string(folder) + "/" + name.toStdString());
  }
  return out;
}

// The converter's picture in one of its formats ("ppm" shown, "raw" stored).
bool convert(const std::string &rel, const char *format, vt::Rgb &out) {
  std::string ppm = vt::tempDir() + "/out.ppm";
  return vt::runConv({"--format", format, vt::sample(rel), ppm}) == 0 && vt::readPpm(ppm, out);
}

::testing::AssertionResult samePixels(const QImage &got, const vt::Rgb &want) {
  if (got.isNull()) return ::testing::AssertionFailure() << "no image";
  if (got.width() != want.w || got.height() != want.h)
    return ::testing::AssertionFailure() << "size " << got.width() << "x" << got.height() << ", expected "
                                         << want.w << "x" << want.h;
  QImage rgb = got.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < want.h; y++) {
    const unsigned char *row = rgb.constScanLine(y);
    const unsigned char *ref = want.px.data() + size_t(y) * want.w * 3;
    for (int x = 0; x < want.w * 3; x++)
      if (row[x] != ref[x])
        return ::testing::AssertionFailure() << "first difference at (" << x / 3 << ", " << y << ")";
  }
  return ::testing::AssertionSuccess();
}

QByteArray fileBytes(const std::string &path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything written to stderr while fn runs.
template <typename Fn>
std::string stderrOf(Fn fn) {
  std::string path = vt::tempDir() + "/stderr";
  fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::vector<unsigned char> text = vt::readFile(path);
  return std::string(text.begin(), text.end());
}

TEST(QtPlugin, ListsTheFormatsAndTheirMimeTypes) {
  QList<QByteArray> formats = QImageReader::supportedImageFormats();
  for (const char *format : {"mag", "pi", "pic", "p2"}) EXPECT_TRUE(formats.contains(format)) << format;
  QList<QByteArray> types = QImageReader::supportedMimeTypes();
  for (const char *type : {"image/x-mag", "image/x-pi", "image/x-x68k-pic", "image/x-pic2"})
    EXPECT_TRUE(types.contains(type)) << type;
}

class QtPluginSample : public ::testing::TestWithParam<std::string> {};

// Shown pixels from the file (named by its own suffix) and from a nameless
// buffer, which only the content identifies; stored pixels on asking for
// the stored size.
TEST_P(QtPluginSample, ReadsTheConvertersPixels) {
  const std::string rel = GetParam();
  vt::Rgb shown, stored;
  ASSERT_TRUE(convert(rel, "ppm", shown));
  ASSERT_TRUE(convert(rel, "raw", stored));

  QImageReader file(QString::fromStdString(vt::sample(rel)));
  ASSERT_TRUE(file.canRead()) << file.errorString().toStdString();
  EXPECT_EQ(file.size(), QSize(shown.w, shown.h));
  EXPECT_EQ(file.imageFormat(), QImage::Format_RGB888);
  EXPECT_EQ(file.text("StoredSize").toStdString(), std::to_string(stored.w) + "x" + std::to_string(stored.h));
  EXPECT_TRUE(samePixels(file.read(), shown));

  QByteArray bytes = fileBytes(vt::sample(rel));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader nameless(&buffer);
  EXPECT_TRUE(samePixels(nameless.read(), shown));

  QImageReader asStored(QString::fromStdString(vt::sample(rel)));
  asStored.setScaledSize(QSize(stored.w, stored.h));
  EXPECT_TRUE(samePixels(asStored.read(), stored));
}

INSTANTIATE_TEST_SUITE_P(Retro, QtPluginSample, ::testing::ValuesIn(retroSamples()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string name;
                           for (char c : info.param) name += isalnum((unsigned char)c) ? c : '_';
                           return name;
                         });

// Pictures of wide stored pixels (X68000, and a Pi of aspect 2:1): shown
// widened, stored as they are on asking for the stored size, and scaled to
// any other size.
TEST(QtPlugin, SizeOptionsOfWidePixels) {
  for (const char *rel : {"pic/ROSE15.PIC", "pi/ASP21.PI"}) {
    SCOPED_TRACE(rel);
    std::string path = vt::sample(rel);
    vx_picture *p = nullptr;
    ASSERT_EQ(vx_open_file(path.c_str(), VX_SHOWN, &p), VX_OK);
    uint32_t w = 0, h = 0, sw = 0, sh = 0;
    vx_size(p, &w, &h);
    vx_stored_size(p, &sw, &sh);
    vx_close(p);
    const QSize shown{int(w), int(h)}, stored{int(sw), int(sh)};
    ASSERT_NE(shown, stored);

    QImageReader reader(QString::fromStdString(path));
    EXPECT_EQ(reader.size(), shown);
    EXPECT_EQ(reader.read().size(), shown);
    QImageReader storedReader(QString::fromStdString(path));
    storedReader.setScaledSize(stored);
    EXPECT_EQ(storedReader.read().size(), stored);
    QImageReader scaled(QString::fromStdString(path));
    scaled.setScaledSize(QSize(31, 17));
    EXPECT_EQ(scaled.read().size(), QSize(31, 17));
  }
}

// Comment and author as the library reads them, in the reader's text keys
// (before reading) and in the image's.
TEST(QtPlugin, DescriptionGivesCommentAndAuthor) {
  for (const char *rel : {"mag/JCMT16.MAG", "pi/JCMT16.PI", "pic/JCMT15.PIC"}) {
    SCOPED_TRACE(rel);
    std::string path = vt::sample(rel);
    vx_picture *p = nullptr;
    ASSERT_EQ(vx_open_file(path.c_str(), VX_SHOWN, &p), VX_OK);
    QString comment = QString::fromUtf8(vx_comment(p)).simplified();
    QString author = QString::fromUtf8(vx_author(p)).simplified();
    QString rawComment = QString::fromUtf8(vx_comment(p));
    vx_close(p);
    EXPECT_FALSE(comment.isEmpty());

    QImageReader reader(QString::fromStdString(path));
    EXPECT_TRUE(reader.supportsOption(QImageIOHandler::Description));
    EXPECT_EQ(reader.text("Comment"), comment);
    EXPECT_EQ(reader.text("Author"), author);
    QImage image = reader.read();
    EXPECT_EQ(image.text("Comment"), rawComment);
  }
}

struct Foreign {
  const char *name;
  QByteArray bytes;
};

QByteArray softimageHeader() {
  QByteArray b("\x53\x80\xF6\x34", 4);
  b += QByteArray(4, '\0') + "PICT" + QByteArray(80, '\0');
  return b;
}

// Files the plugin leaves alone, whatever their name says.
TEST(QtPlugin, DoesNotClaimOtherFiles) {
  QByteArray random;
  unsigned seed = 12345;
  for (int i = 0; i < 4096; i++) {
    seed = seed * 1103515245u + 12345u;
    random += char(seed >> 16);
  }
  const Foreign cases[] = {
      {"soft.pic", softimageHeader()},
      {"random.pic", random},
      {"random.mag", random},
      {"text.pi", QByteArray("Pineapples are yellow.\nPine trees are green.\n")},
      {"short.pi", QByteArray("Pi")},
      {"nodata.mag", QByteArray("MAKI01A ")},
      {"empty.p2", QByteArray()},
  };
  std::string dir = vt::tempDir();
  for (const Foreign &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    ASSERT_TRUE(vt::writeFile(path, std::vector<unsigned char>(c.bytes.begin(), c.bytes.end())));
    QImageReader named(QString::fromStdString(path));
    EXPECT_FALSE(named.canRead());
    QByteArray bytes = c.bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader asPic(&buffer, "pic");
    EXPECT_FALSE(asPic.canRead());
  }
}

// A file that starts right but breaks off: claimed by its header, then
// read as far as the library reads it, and quietly.
TEST(QtPlugin, DamagedPictureFailsWithoutOutput) {
  for (const char *rel : {"mag/ROSE16.MAG", "pi/ROSE16.PI", "pic/ROSE15.PIC", "pic2/ROSESS24.P2"}) {
    for (int keep : {12, 40, 200}) {
      SCOPED_TRACE(std::string(rel) + " cut to " + std::to_string(keep));
      QByteArray bytes = fileBytes(vt::sample(rel)).left(keep);
      vx_picture *p = nullptr;
      bool libraryReads = vx_open_memory(bytes.constData(), size_t(bytes.size()), VX_SHOWN, &p) == VX_OK;
      if (libraryReads) {
        uint32_t w = 0, h = 0;
        vx_size(p, &w, &h);
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        libraryReads = vx_decode(p, rgb.data(), size_t(w) * 3) == VX_OK;
        vx_close(p);
      }
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      QImage image;
      bool claimed = false, ok = true;
      std::string err = stderrOf([&] {
        claimed = QImageReader(&buffer).canRead();
        buffer.seek(0);
        QImageReader reader(&buffer);
        ok = reader.read(&image);
      });
      EXPECT_EQ(ok, claimed && libraryReads);
      EXPECT_EQ(image.isNull(), !ok);
      EXPECT_EQ(err, "");
    }
  }
}

// Standard output and error of a shell command, and whether it exited 0.
bool runShell(const std::string &cmd, std::string &out) {
  out.clear();
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Installed into a prefix, the plugin lies in Qt's imageformats folder
// under it and finds the codec library there, not in the build tree; in
// neither place does it pull Qt Widgets.
TEST(QtPlugin, InstallsIntoQtsFolderUnderThePrefix) {
  std::string dir = vt::tempDir(), out;
  std::string prefix = dir + "/prefix";
  ASSERT_TRUE(runShell(std::string("'") + VUMEX_CMAKE + "' --install '" + VUMEX_BUILD_DIR + "' --prefix '" + prefix + "'", out))
      << out;
  std::string installed = prefix + "/" + VUMEX_QT_PLUGIN_INSTALL + "/" + VUMEX_QT_PLUGIN_NAME;
  ASSERT_EQ(access(installed.c_str(), R_OK), 0) << installed;
  for (const std::string &plugin : {std::string(VUMEX_QT_PLUGIN_FILE), installed}) {
    SCOPED_TRACE(plugin);
    ASSERT_TRUE(runShell("ldd '" + plugin + "'", out)) << out;
    EXPECT_EQ(out.find("not found"), std::string::npos) << out;
    EXPECT_EQ(out.find("Widgets"), std::string::npos) << out;
  }
  const std::string arrow = "libvumexcodec.so => ";
  size_t at = out.find(arrow);
  ASSERT_NE(at, std::string::npos) << out;
  std::string resolved = out.substr(at + arrow.size());
  resolved = resolved.substr(0, resolved.find(" ("));
  char *real = realpath(resolved.c_str(), nullptr);
  char *want = realpath((prefix + "/lib/vumex/libvumexcodec.so").c_str(), nullptr);
  ASSERT_TRUE(real && want) << resolved;
  EXPECT_STREQ(real, want);
  free(real);
  free(want);
  EXPECT_EQ(out.find(VUMEX_BUILD_DIR), std::string::npos) << out;
  runShell("rm -rf '" + dir + "'", out);
}

}  // namespace
