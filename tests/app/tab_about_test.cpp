// The about dialog: its texts in order, which labels are links, and that a
// link is the only thing that opens anything.
#include "app/tab_about.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Finds the child group box by its object name and casts each item of its layout, in order, to
// QLabel. A non-label item gives a null entry, which the callers assert against, and a missing box
// or layout gives an empty list.
QList<QLabel*> labels_in_layout_order(const TabAbout& about)
{
    QList<QLabel*> labels;
    QGroupBox* box = about.findChild<QGroupBox*>(QStringLiteral("group_box"));
    if (!box || !box->layout())
        return labels;
    for (int i = 0; i < box->layout()->count(); ++i)
        labels.append(qobject_cast<QLabel*>(box->layout()->itemAt(i)->widget()));
    return labels;
}

}  // namespace

// The dialog's own layout holds exactly one item, the titled group box, and that box is parented
// to the dialog.
TEST(TabAbout, TitleGroupAndLayouts)
{
    TabAbout about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
    ASSERT_NE(about.layout(), nullptr);
    ASSERT_EQ(about.layout()->count(), 1);
    QGroupBox* box = qobject_cast<QGroupBox*>(about.layout()->itemAt(0)->widget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral("Borvan Cartridge Dumper 2021"));
    EXPECT_EQ(box->parentWidget(), &about);
    // No buttons: the dialog closes like any window.
    EXPECT_TRUE(about.findChildren<QAbstractButton*>().isEmpty());
}

// Seven labels in fixed layout order, each with its object name, exact text, the group box as
// parent, and external links turned on only for the link labels.
TEST(TabAbout, LabelsInOrderWithTheirTextsAndLinks)
{
    TabAbout about;
    const QList<QLabel*> labels = labels_in_layout_order(about);
    ASSERT_EQ(labels.size(), 7);
    for (QLabel* label : labels)
        ASSERT_NE(label, nullptr);

    struct Case {
        const char* name;
        QString text;
        bool link;
    };
    // QT_VERSION_STR is filled in at compile time, so this text follows whichever Qt the test is
    // built against.
    const QString credits = QStringLiteral(
        "* GNU Compiler Collection (GCC) and CMake\n"
        "  Copyright (C) Free Software Foundation, Inc. and Kitware, Inc.\n"
        "\n"
        "* Qt " QT_VERSION_STR " Copyright (C) The Qt Company Ltd. and other contributors.\n"
        "  The Qt Company\n");
    const Case cases[] = {
        {"credits_label", credits, false},
        {"product_label", QStringLiteral("Borvan Cartridge Dumper Client 2021\n"), false},
        {"copyright_label", QStringLiteral("Copyright (C) 2019-2021\nVidav Iriziro"), false},
        {"web_site_label",
         QStringLiteral("Web site: <a href=https://www.example.org>https://www.example.org</a>"), true},
        {"forum_label",
         QStringLiteral("Support BBS : <a href=https://forum.example.org>https://forum.example.org</a>"),
         true},
        {"email_label", QStringLiteral("Email: <a href='mailto:support@example.com'>support@example.com</a>"),
         true},
        {"description_label",
         QStringLiteral("This program and device, called set, enables to:\n"
                        "- make game backups from owned cartridges and play them on PC,\n"
                        "- transfer game saves between cartridge and PC,\n"
                        "- test written by yourself games directly on console \n"
                        "  (rewritable cartridge required).\n"),
         false},
    };
    // The case table is in layout order, so case i describes label i.
    for (int i = 0; i < 7; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        QLabel* label = labels[i];
        EXPECT_EQ(label->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(label->text(), c.text);
        EXPECT_EQ(label->parentWidget()->objectName(), QStringLiteral("group_box"));
        EXPECT_EQ(label->openExternalLinks(), c.link);
        EXPECT_EQ(label->textFormat(), Qt::AutoText);
        // Qt's own choice of rich text is what makes the links clickable.
        EXPECT_EQ(Qt::mightBeRichText(label->text()), c.link);
    }
    // Checks the expected description itself, 249 UTF-16 units with its inner spaces and newlines,
    // so an edit to the case table shows up even when the label comparison above would still pass.
    EXPECT_EQ(cases[6].text.size(), 249);
    // The credits must name the Qt the test is built with rather than the other version string
    // given below.
    EXPECT_TRUE(credits.contains(QStringLiteral(QT_VERSION_STR)));
    EXPECT_FALSE(credits.contains(QStringLiteral("5.12.10")));
}

// Two dialogs each build their own label objects, seen as distinct pointers, with equal texts; the
// size check comes first so the index loop stays inside both lists.
TEST(TabAbout, TwoDialogsAreSeparateWithTheSameContent)
{
    TabAbout first;
    TabAbout second;
    const QList<QLabel*> a = labels_in_layout_order(first);
    const QList<QLabel*> b = labels_in_layout_order(second);
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
        EXPECT_NE(a[i], b[i]);
        EXPECT_EQ(a[i]->text(), b[i]->text());
    }
}
