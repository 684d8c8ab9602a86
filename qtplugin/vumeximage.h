// Qt image format plugin for MAG, Pi, PIC (X68000) and PIC2 through
// libvumexcodec, so that any Qt 6 program reads them with QImageReader.
//
// A file is claimed by its first bytes only, whatever its name: "MAKI02  "
// (MAG), "Pi" followed by a well-formed Pi header, "PIC" (X68000 PIC; a
// Softimage PIC, which other plugins read under the same suffix, starts
// with other bytes), "P2DT" (PIC2). The picture is read from the device into
// memory, so the two halves of a split picture are not joined.
//
// By default the image is the picture as VUMEX shows it at 16M colours:
// X68000 and 200-line pictures come in their right proportions. The pixels
// as stored come when QImageReader::setScaledSize() asks for exactly the
// stored size, which the text key "StoredSize" ("640x400") gives before
// reading; where the two sizes are equal, so are the pixels. Any other
// scaled size scales the shown picture smoothly.
//
// Options: Size (the shown size), ImageFormat (Format_RGB888), ScaledSize,
// Description ("Comment", "Author" and "StoredSize" text keys, also set on
// the image as text). Errors make read() return false and print nothing.
#ifndef VUMEXIMAGE_H
#define VUMEXIMAGE_H

#include <QByteArray>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>

struct vx_picture;

class VumexImageHandler : public QImageIOHandler {
 public:
  VumexImageHandler() = default;
  ~VumexImageHandler() override;
  VumexImageHandler(const VumexImageHandler &) = delete;
  VumexImageHandler &operator=(const VumexImageHandler &) = delete;

  bool canRead() const override;
  bool read(QImage *image) override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant &value) override;

  // The format key ("mag", "pi", "pic", "p2") of the device's first bytes,
  // or empty; the device is only peeked.
  static QByteArray formatOf(QIODevice *device);

 private:
  // Reads the device once and opens the picture's header.
  bool load() const;

  mutable bool loaded_ = false;
  mutable bool good_ = false;
  mutable QByteArray data_;
  mutable vx_picture *picture_ = nullptr;
  QSize scaledSize_;
};

class VumexImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "vumex.json")

 public:
  Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
  QImageIOHandler *create(QIODevice *device, const QByteArray &format = QByteArray()) const override;
};

#endif
