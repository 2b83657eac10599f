#pragma once
// A picture drawn transparently, as the window shows its logo: every pixel of the colour of the bottom-left
// pixel lets what lies behind the picture show through. The rule is by colour, not by palette entry, so a
// palette that holds that colour twice loses both.
#include <QImage>
#include <QPixmap>

namespace kelthar {

// The picture with a mask built from its bottom-left pixel's colour; a null picture stays null.
QPixmap transparentPicture(const QImage& image);

}  // namespace kelthar
