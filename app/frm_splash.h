#pragma once

// The splash and about window, and the program's version text.

#include <QDialog>
#include <QString>

class QLabel;
class QTimer;

namespace fiscal::app {

// The version the program was built with, as "%d.%d.%d.%d"; "1.0.0.0" when it cannot be read.
QString GetBuildInfo();
// The same from a version text of up to four numbers of 0 to 65535 ("1.2" gives "1.2.0.0").
QString FormatBuildInfo(const QString& version);

// The splash and about window: a picture, the program's description and its version.
class TfrmSplash : public QDialog {
public:
    explicit TfrmSplash(QWidget* parent = nullptr);

    void FormShow();
    void imgSplashClick();
    void tmrCloseTimer();

    QLabel* imgSplash = nullptr;
    QLabel* lblDescricao = nullptr;
    QLabel* txtVersao = nullptr;
    QTimer* tmrClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The window's picture (500 x 300), drawn here.
QPixmap SplashPicture();

}  // namespace fiscal::app
