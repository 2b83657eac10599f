// The logo's transparency rule on small pictures: which pixels let the background through.
#include <gtest/gtest.h>
#include <QImage>
#include <QPixmap>

#include <vector>

#include "app/TransparentPicture.h"

namespace kelthar {
namespace {

constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kRed = 0xffff0000;
constexpr QRgb kBlue = 0xff0000ff;

// Which pixels of the picture are drawn, row by row from the top, as 1 (drawn) and 0 (see-through).
std::vector<int> drawn(const QPixmap& picture) {
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<int> result;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) result.push_back(qAlpha(image.pixel(x, y)) == 255 ? 1 : 0);
    return result;
}

// A 3 × 2 indexed picture: `pixels` are palette entries, top row first.
QImage indexed(const QList<QRgb>& palette, const std::vector<int>& pixels) {
    QImage image(3, 2, QImage::Format_Indexed8);
    image.setColorTable(palette);
    for (int i = 0; i < 6; ++i) image.setPixel(i % 3, i / 3, pixels[i]);
    return image;
}

TEST(TransparentPicture, PixelsOfTheBottomLeftColourLetTheBackgroundThrough) {
    struct Case {
        const char* name;
        QImage image;
        std::vector<int> drawn;
    };
    const Case cases[] = {
        {"white background", indexed({kWhite, kRed}, {0, 1, 0, 0, 1, 1}), {0, 1, 0, 0, 1, 1}},
        {"the colour, not white", indexed({kWhite, kRed}, {0, 1, 0, 1, 0, 1}), {1, 0, 1, 0, 1, 0}},
        {"same colour in two palette entries",
         indexed({kWhite, kBlue, kWhite}, {2, 1, 0, 0, 1, 2}),
         {0, 1, 0, 0, 1, 0}},
        {"bottom-left alone", indexed({kWhite, kRed}, {0, 0, 0, 1, 0, 0}), {1, 1, 1, 0, 1, 1}},
        {"32-bit picture",
         QImage(indexed({kBlue, kRed}, {0, 1, 1, 0, 1, 0}).convertToFormat(QImage::Format_RGB32)),
         {0, 1, 1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        const QPixmap picture = transparentPicture(c.image);
        ASSERT_EQ(picture.size(), c.image.size()) << c.name;
        EXPECT_EQ(drawn(picture), c.drawn) << c.name;
        // Drawn pixels keep their colour.
        const QImage out = picture.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int i = 0; i < 6; ++i) {
            if (!c.drawn[i]) continue;
            EXPECT_EQ(out.pixel(i % 3, i / 3), c.image.pixel(i % 3, i / 3)) << c.name << " " << i;
        }
    }
}

TEST(TransparentPicture, NoPictureGivesNoPicture) {
    EXPECT_TRUE(transparentPicture(QImage()).isNull());
}

}  // namespace
}  // namespace kelthar
