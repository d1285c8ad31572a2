// The log view: its look, the exact markup of each writer, and what a new
// line does to the view.
#include "app/console.h"
#include "tests/app/log_reading.h"

#include <QApplication>
#include <QColor>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The colours of the character runs of one block, and its text.
struct BlockLook {
    // The block's plain text, with the markup removed.
    QString text;
    // One entry per fragment, that is, per run of characters that share one format, in order.
    QList<QColor> colours;
};

// Walks the block's fragments and takes each one's foreground brush colour, so a line in a single
// colour yields exactly one entry.
BlockLook look_of(const QTextBlock& block)
{
    BlockLook look;
    look.text = block.text();
    for (auto it = block.begin(); !it.atEnd(); ++it)
        look.colours.append(it.fragment().charFormat().foreground().color());
    return look;
}

// One row per Console writer: the member that appends a line, the free function that gives its
// markup, the opening tag that markup must start with, and the colour the shown text must take.
struct WriterCase {
    const char* name;
    void (Console::*write)(QString);
    QString (*markup)(const QString&);
    const char* open_tag;
    QColor colour;
};

// The rows are in the order msg, ok, err, and a later test picks rows by index.
const WriterCase kWriters[] = {
    {"msg", &Console::append_msg, &console_line_msg, "<span style=\"color:#ffffff;\">", QColor(255, 255, 255)},
    {"ok", &Console::append_ok, &console_line_ok, "<span style=\"color:#00ff00;\">", QColor(0, 255, 0)},
    {"err", &Console::append_err, &console_line_err, "<span style=\"color:#ff0000;\">", QColor(255, 0, 0)},
};

}  // namespace

TEST(Console, LooksAsALogView)
{
    Console console;
    EXPECT_EQ(console.minimumWidth(), 400);
    EXPECT_TRUE(console.isReadOnly());
    // All three colour groups are checked, so the background stays black when the view loses focus
    // or is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(console.palette().brush(group, QPalette::Base).color(), QColor(0, 0, 0, 255));
        EXPECT_EQ(console.palette().brush(group, QPalette::Base).style(), Qt::SolidPattern);
    }
    // The text colour is left alone: every line brings its own.
    EXPECT_EQ(console.palette().color(QPalette::Text), QPalette().color(QPalette::Text));
    EXPECT_EQ(console.font().family(), QStringLiteral("Courier"));
    EXPECT_EQ(console.font().pointSize(), 9);
}

TEST(Console, EachWriterAddsOneParagraphInItsMarkupAndColour)
{
    for (const WriterCase& c : kWriters) {
        SCOPED_TRACE(c.name);
        // The markup is the open tag, then the text, then "</span></p>"; the text's '>' is not
        // escaped.
        EXPECT_EQ(c.markup(QStringLiteral(">Success!")),
                  QString::fromUtf8(c.open_tag) + QStringLiteral(">Success!</span></p>"));

        Console written;
        (written.*c.write)(QStringLiteral(">Success!"));
        // The same document as appending the exact markup by hand.
        Console by_hand;
        // Calls QTextEdit::append directly, bypassing Console's writers, so equal HTML shows that
        // the writer adds nothing beyond its markup.
        by_hand.QTextEdit::append(QString::fromUtf8(c.open_tag) + QStringLiteral(">Success!</span></p>"));
        EXPECT_EQ(written.toHtml(), by_hand.toHtml());

        // A fresh document has one empty block; the line fills it.
        ASSERT_EQ(written.document()->blockCount(), 1);
        const BlockLook look = look_of(written.document()->firstBlock());
        EXPECT_EQ(look.text, QStringLiteral(">Success!"));
        ASSERT_EQ(look.colours.size(), 1);
        EXPECT_EQ(look.colours.front(), c.colour);
    }
    // Worked length: the 29-character open tag, 9 characters for ">Success!" and 11 for
    // "</span></p>" make 49.
    EXPECT_EQ(console_line_ok(QStringLiteral(">Success!")).size(), 49);
}

TEST(Console, LinesFollowEachOtherInOrderAndColour)
{
    Console console;
    console.append_ok(QStringLiteral("green"));
    console.append_err(QStringLiteral("red"));
    console.append_msg(QStringLiteral("white"));
    ASSERT_EQ(console.document()->blockCount(), 3);
    QTextBlock block = console.document()->firstBlock();
    // The rows in append order, ok, err, msg, give green, red, white.
    for (const WriterCase& c : {kWriters[1], kWriters[2], kWriters[0]}) {
        const BlockLook look = look_of(block);
        ASSERT_EQ(look.colours.size(), 1) << look.text.toStdString();
        EXPECT_EQ(look.colours.front(), c.colour) << look.text.toStdString();
        block = block.next();
    }
    // toPlainText joins blocks with '\n', so three blocks give two newlines.
    EXPECT_EQ(console.toPlainText(), QStringLiteral("green\nred\nwhite"));
}

TEST(Console, MarkupInTheTextTakesEffect)
{
    Console console;
    // The text is taken as markup: tags become formatting and "&amp;" shows as '&'.
    console.append_msg(QStringLiteral("a <b>bold</b> &amp; <i>x</i>"));
    EXPECT_EQ(console.toPlainText(), QStringLiteral("a bold & x"));
    QTextBlock block = console.document()->firstBlock();
    bool bold_seen = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().text() == QStringLiteral("bold"))
            bold_seen = it.fragment().charFormat().fontWeight() == QFont::Bold;
    }
    EXPECT_TRUE(bold_seen);

    // The rule line that closes a job's report: a horizontal rule, then a break.
    Console rule;
    rule.append_msg(QStringLiteral("before"));
    // toHtml keeps the rule as an element, so it was read as markup and not shown as text.
    rule.append_msg(QStringLiteral("<hr><br>"));
    EXPECT_TRUE(rule.toHtml().contains(QStringLiteral("<hr")));
}

TEST(Console, LineBreaksInsideATextStartNoNewLine)
{
    struct Case {
        const char* text;
        int blocks_added;
        const char* shown;
    };
    // Each case adds one block. A newline inside the text shows as a space, and the shown text is
    // compared trimmed. Example: "two\nlines" shows as "two lines".
    const Case cases[] = {
        {"Save dumped rom file\n", 1, "Save dumped rom file"},
        {"two\nlines", 1, "two lines"},
        {"\r\n", 1, ""},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Console console;
        // A first line comes before each case, so the case's line is a second block and not the
        // fresh document's single empty block, which the first append fills.
        console.append_msg(QStringLiteral("first"));
        const int before = console.document()->blockCount();
        console.append_msg(QString::fromUtf8(c.text));
        EXPECT_EQ(console.document()->blockCount() - before, c.blocks_added);
        EXPECT_EQ(console.document()->lastBlock().text().trimmed(), QString::fromUtf8(c.shown));
    }
}

TEST(Console, ANewLineClearsTheSelectionAndShowsTheEnd)
{
    Console console;
    // Shown at this size, the 60 lines overflow the view, and the scroll bar gets a range once the
    // layout has run.
    console.resize(420, 120);
    console.show();
    for (int i = 0; i < 60; ++i)
        console.append_msg(QStringLiteral("line %1").arg(i));
    // Lets the pending layout and scroll bar updates run before the range is checked.
    QApplication::processEvents();
    QScrollBar* bar = console.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the log must be longer than the view";

    // The user selects the first lines and scrolls to the top.
    QTextCursor selection(console.document());
    // The anchor stays at the start, so the cursor ends three lines down with those lines
    // selected.
    selection.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 3);
    console.setTextCursor(selection);
    // After scrolling to the top, only the append can bring the end into view.
    bar->setValue(0);
    ASSERT_TRUE(console.textCursor().hasSelection());

    console.append_err(QStringLiteral("newest"));
    QApplication::processEvents();

    EXPECT_FALSE(console.textCursor().hasSelection());
    QTextCursor end(console.document());
    end.movePosition(QTextCursor::End);
    EXPECT_EQ(console.textCursor().position(), end.position());
    // The value lies within the last page, so the end of the log is on screen.
    EXPECT_GT(bar->value(), bar->maximum() - bar->pageStep());
    EXPECT_TRUE(console.viewport()->rect().intersects(console.cursorRect()));
}

TEST(Console, TheUserCannotEditTheLog)
{
    Console console;
    console.append_msg(QStringLiteral("kept"));
    console.show();
    console.setFocus();
    // A key press that carries text, then a backspace: the read-only view lets neither change the
    // document.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&console, &key);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(&console, &del);
    EXPECT_EQ(console.toPlainText(), QStringLiteral("kept"));
}
