#include "app/tab_about.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* make_label(const QString& text, QWidget* parent, const char* name)
{
    QLabel* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

TabAbout::TabAbout(QWidget* parent) : QDialog(parent)
{
    // Passing the dialog to the layout's constructor installs it as the dialog's layout at once.
    outer_layout_ = new QVBoxLayout(this);
    outer_layout_->setObjectName(QStringLiteral("outer_layout"));
    setWindowTitle(tr("About"));

    group_box_ = new QGroupBox(tr("Borvan Cartridge Dumper 2021"), this);
    group_box_->setObjectName(QStringLiteral("group_box"));
    inner_layout_ = new QVBoxLayout(group_box_);
    inner_layout_->setObjectName(QStringLiteral("inner_layout"));

    // The three translated pieces are translated one by one; the Qt version
    // is the one the program was built with.
    const QString credits = tr("* GNU Compiler Collection (GCC) and CMake\n"
                               "  Copyright (C) Free Software Foundation, Inc. and Kitware, Inc.\n"
                               "\n") +
                            tr("* Qt ") + QStringLiteral(QT_VERSION_STR) +
                            tr(" Copyright (C) The Qt Company Ltd. and other contributors.\n"
                               "  The Qt Company\n");
    // This text holds no tags, so under QLabel's default format detection it shows as plain text
    // with its line breaks.
    QLabel* credits_label = make_label(credits, group_box_, "credits_label");
    inner_layout_->addWidget(credits_label);

    product_label_ = make_label(tr("Borvan Cartridge Dumper Client 2021\n"), group_box_, "product_label");
    inner_layout_->addWidget(product_label_);

    // Not passed through tr(), so this line is never translated.
    copyright_label_ = make_label(QStringLiteral("Copyright (C) 2019-2021\nVidav Iriziro"), group_box_,
                                  "copyright_label");
    inner_layout_->addWidget(copyright_label_);

    web_site_label_ = make_label(
        tr("Web site: <a href=https://www.example.org>https://www.example.org</a>"), group_box_,
        "web_site_label");
    // The a tag makes the label rich text; setOpenExternalLinks lets a click open the target with
    // the system's handler instead of only emitting linkActivated.
    web_site_label_->setOpenExternalLinks(true);
    forum_label_ = make_label(
        tr("Support BBS : <a href=https://forum.example.org>https://forum.example.org</a>"), group_box_,
        "forum_label");
    forum_label_->setOpenExternalLinks(true);
    inner_layout_->addWidget(web_site_label_);
    inner_layout_->addWidget(forum_label_);

    QLabel* email_label = make_label(
        tr("Email: <a href='mailto:support@example.com'>support@example.com</a>"), group_box_,
        "email_label");
    email_label->setOpenExternalLinks(true);
    inner_layout_->addWidget(email_label);

    description_label_ = make_label(
        tr("This program and device, called set, enables to:\n"
           "- make game backups from owned cartridges and play them on PC,\n"
           "- transfer game saves between cartridge and PC,\n"
           "- test written by yourself games directly on console \n"
           "  (rewritable cartridge required).\n"),
        group_box_, "description_label");
    inner_layout_->addWidget(description_label_);

    outer_layout_->addWidget(group_box_);
}

// The labels, layouts and group box are children of the dialog and are deleted by Qt with it.
TabAbout::~TabAbout() = default;
