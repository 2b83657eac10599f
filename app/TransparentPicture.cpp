#include "app/TransparentPicture.h"

#include <QBitmap>

namespace kelthar {

QPixmap transparentPicture(const QImage& image) {
    if (image.isNull()) return {};
    // Compared in 32-bit colour: an indexed picture would otherwise be compared by its palette entries.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QColor transparent = rgb.pixelColor(0, rgb.height() - 1);
    QPixmap picture = QPixmap::fromImage(rgb);
    picture.setMask(picture.createMaskFromColor(transparent, Qt::MaskInColor));
    return picture;
}

}  // namespace kelthar
