// The about box: credits, product and copyright lines, three links and what
// the device and the client are for. No buttons; it closes like any dialog.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QVBoxLayout;

class TabAbout : public QDialog {
    Q_OBJECT
public:
    explicit TabAbout(QWidget* parent = nullptr);
    ~TabAbout() override;

private:
    QVBoxLayout* outer_layout_ = nullptr;
    QGroupBox* group_box_ = nullptr;
    QLabel* product_label_ = nullptr;
    QLabel* copyright_label_ = nullptr;
    QLabel* description_label_ = nullptr;
    QLabel* web_site_label_ = nullptr;
    QLabel* forum_label_ = nullptr;
    QVBoxLayout* inner_layout_ = nullptr;
};
