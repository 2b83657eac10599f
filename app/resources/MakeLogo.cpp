// Draws the program's artwork: the window logo (logo.bmp, 156 × 80, 8 bits per pixel with a 256-colour
// palette, white background) and the desktop icon (kelthar.png, 256 × 256). Run once, by hand, when the
// artwork changes; the output is committed:
//     cmake --build build --target kelthar_make_logo
//     QT_QPA_PLATFORM=offscreen build/app/kelthar_make_logo app/resources
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

const QColor kNavy(0x1d, 0x35, 0x57);
const QColor kTeal(0x2a, 0x9d, 0x8f);
const QColor kWhite(Qt::white);

// A telephone handset inside `box`: a grip bent round the lower-left corner, the earpiece at its upper end
// and the mouthpiece at its right end, their faces turned towards each other.
void drawHandset(QPainter& painter, const QRectF& box, const QColor& colour) {
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width() / 100.0, box.height() / 100.0);
    QPainterPath grip;
    grip.moveTo(24, 24);
    grip.arcTo(QRectF(24, -28, 104, 104), 180, 90);
    painter.setPen(QPen(colour, 15, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(grip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(14, 6, 34, 24), 9, 9);   // earpiece
    painter.drawRoundedRect(QRectF(70, 52, 24, 34), 9, 9);  // mouthpiece
    painter.restore();
}

// Two line ends joined by a run of line-signal pulses: the relay between the two spans.
void drawLine(QPainter& painter, qreal left, qreal right, qreal y, qreal pulse, const QColor& colour,
              qreal pen) {
    painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    const qreal width = right - left;
    QPainterPath path;
    path.moveTo(left, y);
    const qreal start = left + width * 0.3;
    const qreal step = width * 0.4 / 6;
    path.lineTo(start, y);
    for (int i = 0; i < 3; ++i) {
        const qreal x = start + i * 2 * step;
        path.lineTo(x, y - pulse);
        path.lineTo(x + step, y - pulse);
        path.lineTo(x + step, y);
        path.lineTo(x + 2 * step, y);
    }
    path.lineTo(right, y);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const qreal dot = pen * 2.2;
    painter.drawEllipse(QPointF(left, y), dot, dot);
    painter.drawEllipse(QPointF(right, y), dot, dot);
}

QImage drawLogo() {
    QImage image(156, 80, QImage::Format_RGB32);
    image.fill(kWhite);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawHandset(painter, QRectF(3, 8, 42, 42), kNavy);

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(25);
    name.setBold(true);
    painter.setFont(name);
    painter.setPen(kNavy);
    painter.drawText(QPointF(47, 36), QStringLiteral("Kelthar"));
    QFont tagline(QStringLiteral("DejaVu Sans"));
    tagline.setPixelSize(10);
    painter.setFont(tagline);
    painter.setPen(kTeal);
    painter.drawText(QPointF(49, 52), QStringLiteral("relé E1 · R2"));

    drawLine(painter, 9, 147, 71, 7, kTeal, 2);
    painter.end();

    // 8 bits per pixel. Every pixel is white, one of the two ink colours, or an edge blended between white
    // and one of them, so two ramps from white fill the 256 entries; white itself stays exactly white so that
    // the window can drop it.
    QList<QRgb> palette;
    for (const QColor& ink : {kNavy, kTeal}) {
        for (int step = 0; step < 128; ++step) {
            const qreal t = step / 127.0;
            palette.append(qRgb(qRound(255 + (ink.red() - 255) * t), qRound(255 + (ink.green() - 255) * t),
                                qRound(255 + (ink.blue() - 255) * t)));
        }
    }
    palette[128] = qRgb(0, 0, 0);  // the teal ramp's white is already entry 0
    return image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
}

QImage drawIcon() {
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kNavy);
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 44, 44);
    drawHandset(painter, QRectF(48, 36, 160, 150), kWhite);
    drawLine(painter, 58, 198, 204, 18, kTeal, 8);
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const QImage logo = drawLogo();
    if (!logo.save(out.filePath(QStringLiteral("logo.bmp")), "BMP") ||
        !drawIcon().save(out.filePath(QStringLiteral("kelthar.png")), "PNG")) {
        std::fprintf(stderr, "make_logo: cannot write to %s\n", qPrintable(out.absolutePath()));
        return 1;
    }
    return 0;
}
