/*
 * Recognises four picture formats by their first bytes and gives Qt their pixels, sizes and texts.
 * Recognition only peeks, so the device keeps its position until load() takes everything into
 * memory, at the first request for the size, the description or the pixels. From then on loaded_
 * and good_ hold the outcome and the handler leaves the device alone. A scaled size counts only if
 * set before read(), which compares it with the shown and stored sizes.
 */
#include "vumeximage.h"

#include <QIODevice>
#include <QImage>
#include <QVariant>

#include "vumexcodec.h"

namespace {

const char MagSignature[] = "MAKI02  ";
const char PicSignature[] = "PIC";
const char Pic2Signature[] = "P2DT";
const char PiSignature[] = "Pi";
const char CommentEnd = 0x1A;
// A Pi header is claimed only when its comment ends within this many bytes.
const qint64 PiHeaderPeek = 64 * 1024;
// After the comment's end mark and the padding up to its 0: palette mode,
// aspect x, aspect y, bits per pixel, saver (4 bytes), extension length (2).
const int PiFixedFields = 10;
const int PiBitsField = 3;

bool startsWith(const QByteArray &head, const char *signature) {
  return head.startsWith(signature);
}

// "Pi", comment, 0x1A, padding up to a 0, then a header of 4 or 8 bits per
// pixel: two letters alone would claim many a text file.
bool isPiHeader(const QByteArray &head) {
  // The search starts at index 2, behind the letters. With an empty comment and no padding, 0x1A
  // is at 2, the 0 at 3 and the fields start at 4: the head must then have 14 bytes, and the depth
  // is at index 7.
  qsizetype end = head.indexOf(CommentEnd, sizeof PiSignature - 1);
  if (end < 0) return false;
  qsizetype zero = head.indexOf('\0', end + 1);
  if (zero < 0) return false;
  qsizetype fields = zero + 1;
  if (head.size() < fields + PiFixedFields) return false;
  char bits = head.at(fields + PiBitsField);
  return bits == 4 || bits == 8;
}

// The whole text of every entry on one line: QImageReader splits the
// description at blank lines.
QString oneEntry(QString text) {
  // Line ends become single newlines first; the loop then halves longer runs until none is left,
  // so four newlines become two, then one.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  while (text.contains(QLatin1String("\n\n"))) text.replace(QLatin1String("\n\n"), QLatin1String("\n"));
  return text;
}

// An invalid QSize means that the library gave no size.
QSize sizeOf(const vx_picture *picture, bool stored) {
  uint32_t w = 0, h = 0;
  int rc = stored ? vx_stored_size(picture, &w, &h) : vx_size(picture, &w, &h);
  if (rc != VX_OK) return QSize();
  return QSize(int(w), int(h));
}

}  // namespace

VumexImageHandler::~VumexImageHandler() {
  if (picture_) vx_close(picture_);
}

QByteArray VumexImageHandler::formatOf(QIODevice *device) {
  if (!device || !device->isReadable()) return QByteArray();
  // Eight bytes, the longest signature, serve all four tests; a shorter device simply fails those
  // it cannot fill.
  QByteArray head = device->peek(sizeof MagSignature - 1);
  if (startsWith(head, MagSignature)) return "mag";
  if (startsWith(head, Pic2Signature)) return "p2";
  if (startsWith(head, PicSignature)) return "pic";
  if (startsWith(head, PiSignature) && isPiHeader(device->peek(PiHeaderPeek))) return "pi";
  return QByteArray();
}

bool VumexImageHandler::canRead() const {
  // After load() the device has been read to its end, so peeking again would find nothing; the
  // remembered result answers instead.
  if (loaded_) return good_;
  QByteArray format = formatOf(device());
  if (format.isEmpty()) return false;
  setFormat(format);
  return true;
}

bool VumexImageHandler::load() const {
  if (loaded_) return good_;
  // Set before anything can fail, so that a failed load is not tried again on a consumed device.
  loaded_ = true;
  if (formatOf(device()).isEmpty()) return false;
  data_ = device()->readAll();
  good_ = vx_open_memory(data_.constData(), size_t(data_.size()), VX_SHOWN, &picture_) == VX_OK;
  return good_;
}

bool VumexImageHandler::read(QImage *image) {
  if (!load()) return false;
  QSize shown = sizeOf(picture_, false);
  // With 640x400 shown and 640x200 stored, asking for 640x200 decodes the stored pixels instead of
  // shrinking the shown ones. An unset scaled size is invalid and never matches.
  bool stored = scaledSize_.isValid() && scaledSize_ == sizeOf(picture_, true) && scaledSize_ != shown;
  vx_picture *storedPicture = nullptr;
  if (stored && vx_open_memory(data_.constData(), size_t(data_.size()), VX_STORED, &storedPicture) != VX_OK)
    return false;
  vx_picture *picture = stored ? storedPicture : picture_;
  QImage decoded;
  // The line length is passed because QImage pads rows to 4 bytes: 5 pixels take 15 bytes but a
  // row has 16.
  bool done = allocateImage(sizeOf(picture, false), QImage::Format_RGB888, &decoded) &&
              vx_decode(picture, decoded.bits(), size_t(decoded.bytesPerLine())) == VX_OK;
  // Closed before the result is tested, so that a failed decode frees it too.
  if (storedPicture) vx_close(storedPicture);
  if (!done) return false;
  if (!stored && scaledSize_.isValid() && !scaledSize_.isEmpty() && scaledSize_ != shown)
    decoded = decoded.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QString comment = QString::fromUtf8(vx_comment(picture_));
  QString author = QString::fromUtf8(vx_author(picture_));
  if (!comment.isEmpty()) decoded.setText(QStringLiteral("Comment"), comment);
  if (!author.isEmpty()) decoded.setText(QStringLiteral("Author"), author);
  *image = decoded;
  return true;
}

bool VumexImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == Description || option == ScaledSize;
}

QVariant VumexImageHandler::option(ImageOption option) const {
  switch (option) {
    case ImageFormat:
      return QImage::Format_RGB888;
    case ScaledSize:
      return scaledSize_;
    // Unlike the two options above, this one needs the header and so reads the whole device.
    case Size:
      if (!load()) return QVariant();
      return sizeOf(picture_, false);
    case Description: {
      if (!load()) return QVariant();
      QStringList entries;
      QString comment = QString::fromUtf8(vx_comment(picture_));
      QString author = QString::fromUtf8(vx_author(picture_));
      if (!comment.isEmpty()) entries << QStringLiteral("Comment: ") + oneEntry(comment);
      if (!author.isEmpty()) entries << QStringLiteral("Author: ") + oneEntry(author);
      QSize stored = sizeOf(picture_, true);
      entries << QStringLiteral("StoredSize: %1x%2").arg(stored.width()).arg(stored.height());
      return entries.join(QLatin1String("\n\n"));
    }
    default:
      return QVariant();
  }
}

void VumexImageHandler::setOption(ImageOption option, const QVariant &value) {
  if (option == ScaledSize) scaledSize_ = value.toSize();
}

QImageIOPlugin::Capabilities VumexImagePlugin::capabilities(QIODevice *device, const QByteArray &format) const {
  // With a device, the name only has to be one of these four: "pic" asked for MAG data still gives
  // CanRead, as the bytes decide.
  bool ours = format == "mag" || format == "pi" || format == "pic" || format == "p2";
  if (!format.isEmpty() && !ours) return {};
  if (!device) return ours ? CanRead : Capabilities();
  if (!device->isOpen() || VumexImageHandler::formatOf(device).isEmpty()) return {};
  return CanRead;
}

QImageIOHandler *VumexImagePlugin::create(QIODevice *device, const QByteArray &format) const {
  VumexImageHandler *handler = new VumexImageHandler;
  handler->setDevice(device);
  // The format found in the bytes wins over the one asked for. The caller owns the handler.
  QByteArray found = VumexImageHandler::formatOf(device);
  handler->setFormat(found.isEmpty() ? format : found);
  return handler;
}
