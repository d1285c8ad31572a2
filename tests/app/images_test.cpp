// The ten compiled-in pictures: present, stored as they are, and 256 x 256
// palette pictures with transparency.
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QResource>

#include <gtest/gtest.h>

TEST(Images, TenPalettePicturesWithTransparencyStoredUncompressed)
{
    struct Case {
        const char* path;
        int max_colours;
    };
    const Case cases[] = {
        {":/images/gb.png", 256},  {":/images/gba.png", 256}, {":/images/gg.png", 256},
        {":/images/md.png", 256},  {":/images/msx.png", 16},  {":/images/n64.png", 256},
        {":/images/nes.png", 256}, {":/images/sfc.png", 256}, {":/images/sms.png", 256},
        {":/images/wsc.png", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromLatin1(c.path);
        QResource resource(path);
        ASSERT_TRUE(resource.isValid());
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression);
        // Stored as the PNG file itself.
        const QByteArray bytes(reinterpret_cast<const char*>(resource.data()),
                               static_cast<int>(resource.size()));
        EXPECT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));

        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(256, 256));
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        EXPECT_GT(image.colorCount(), 1);
        EXPECT_LE(image.colorCount(), c.max_colours);
        EXPECT_TRUE(image.hasAlphaChannel());
        // The corners are background: fully transparent. Something is drawn.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(255, 255)), 0);
        EXPECT_EQ(qAlpha(image.pixel(128, 160)), 255);
    }
    // Exactly these ten under the folder.
    EXPECT_EQ(QDir(QStringLiteral(":/images")).entryList().size(), 10);
}
