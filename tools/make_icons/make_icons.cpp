// Draws the application icon and writes the bundle icon files:
//   make_icons <output folder>
// (32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico)
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

// The icon is drawn from scratch at 32, 128 and 256 pixels, so no size is a rescaled copy of
// another. Each image is encoded to PNG once in memory, and the same bytes go into the loose files
// and the containers. Both containers are assembled by hand, ICNS with big-endian lengths and ICO
// with little-endian fields.
static QImage draw(int size) {
  QImage img(size, size, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Coordinates are on a 32-unit grid; at 128 pixels s is 4, so the tile runs from 6 to 122.
  const double s = size / 32.0;
  // Dark navy rounded square.
  QRectF tile(1.5 * s, 1.5 * s, 29 * s, 29 * s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x14, 0x1b, 0x34));
  p.drawRoundedRect(tile, 7 * s, 7 * s);
  // White ring, broken at the bottom where the arrow points.
  QPen ring(Qt::white, 2.4 * s, Qt::SolidLine, Qt::RoundCap);
  p.setPen(ring);
  // Stays unset for the arrow head too, since drawPath would fill that open path.
  p.setBrush(Qt::NoBrush);
  QRectF circle(8 * s, 8 * s, 16 * s, 16 * s);
  // Angles are sixteenths of a degree, counterclockwise from three o'clock: -60 plus 300 ends at
  // 240, leaving a 60-degree gap centred on the bottom.
  p.drawArc(circle, -60 * 16, 300 * 16);
  // Blue arrow pointing down in the centre.
  QPen shaft(QColor(0x3b, 0x82, 0xf6), 2.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(shaft);
  p.drawLine(QPointF(16 * s, 11.5 * s), QPointF(16 * s, 19.5 * s));
  QPainterPath head;
  head.moveTo(12.2 * s, 16.6 * s);
  head.lineTo(16 * s, 20.6 * s);
  head.lineTo(19.8 * s, 16.6 * s);
  p.drawPath(head);
  p.end();
  return img;
}

static QByteArray png(const QImage& img) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

static void write(const QString& path, const QByteArray& data) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(data);
}

static void put32be(QByteArray& out, quint32 v) {
  char b[4];
  qToBigEndian(v, b);
  out.append(b, 4);
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) return 2;
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QByteArray p32 = png(draw(32)), p128 = png(draw(128)), p256 = png(draw(256));
  write(dir + "/32x32.png", p32);
  write(dir + "/128x128.png", p128);
  write(dir + "/128x128@2x.png", p256);

  // ICNS: 'icns' header, then PNG entries (ic07 = 128, ic08 = 256).
  QByteArray body;
  for (auto [type, data] : {std::pair{"ic07", p128}, std::pair{"ic08", p256}}) {
    body.append(type, 4);
    // An entry's length counts its own 8 bytes of type and length.
    put32be(body, static_cast<quint32>(data.size() + 8));
    body.append(data);
  }
  QByteArray icns("icns", 4);
  put32be(icns, static_cast<quint32>(body.size() + 8));
  icns.append(body);
  write(dir + "/icon.icns", icns);

  // ICO with PNG-compressed images (32 and 256).
  QByteArray ico;
  auto le16 = [&ico](quint16 v) { ico.append(char(v & 0xff)).append(char(v >> 8)); };
  auto le32 = [&ico](quint32 v) { for (int i = 0; i < 4; ++i) ico.append(char((v >> (8 * i)) & 0xff)); };
  le16(0); le16(1); le16(2);
  // Image data starts after the 6-byte header and two 16-byte entries, at 38.
  quint32 offset = 6 + 16 * 2;
  for (auto [dim, data] : {std::pair{32, p32}, std::pair{256, p256}}) {
    // Width and height are one byte each, so 256 is stored as 0.
    ico.append(char(dim == 256 ? 0 : dim)).append(char(dim == 256 ? 0 : dim)).append(char(0)).append(char(0));
    le16(1); le16(32); le32(static_cast<quint32>(data.size())); le32(offset);
    offset += static_cast<quint32>(data.size());
  }
  // Must follow the entry order, or the stored offsets point at the wrong image.
  ico.append(p32).append(p256);
  write(dir + "/icon.ico", ico);
  return 0;
}
