/*
 * Builds the splash and about dialog: a drawn 500 x 300 picture with two text labels over it. The
 * version shown comes from a build-time define, turned into four numbers by FormatBuildInfo. The
 * labels get their text each time the window is shown, because showEvent calls FormShow first. The
 * picture and labels pass mouse presses through to the dialog, so mousePressEvent can close it on
 * a left click; the timer's handler also closes it.
 */
#include "app/frm_splash.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>
#include <QTimer>

#ifndef KONTAR_VERSION
#define KONTAR_VERSION ""
#endif

namespace fiscal::app {

QString FormatBuildInfo(const QString& version)
{
    const QString fallback = QStringLiteral("1.0.0.0");
    const QStringList parts = version.trimmed().split(QLatin1Char('.'));
    if (version.trimmed().isEmpty() || parts.size() > 4)
        return fallback;
    int numbers[4] = {0, 0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const uint n = parts[i].toUInt(&ok);
        // Empty parts fail to parse, so "1..2" falls back, and so does "70000".
        if (!ok || n > 0xFFFF)
            return fallback;
        numbers[i] = static_cast<int>(n);
    }
    return QString::asprintf("%d.%d.%d.%d", numbers[0], numbers[1], numbers[2], numbers[3]);
}

QString GetBuildInfo() { return FormatBuildInfo(QStringLiteral(KONTAR_VERSION)); }

QPixmap SplashPicture()
{
    QPixmap pm(500, 300);
    pm.fill(Qt::black);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 300);
    g.setColorAt(0, QColor(40, 96, 160));
    g.setColorAt(1, QColor(225, 235, 245));
    // The gradient stops 4 pixels short of each edge, leaving the black fill as a frame.
    p.fillRect(QRect(4, 4, 492, 292), g);
    // A receipt with a check mark.
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(215, 30, 70, 120), 4, 4);
    p.setPen(QPen(QColor(150, 150, 150), 2));
    // Draws five ruled lines, at y = 50, 65, 80, 95 and 110.
    for (int y = 50; y <= 110; y += 15)
        p.drawLine(227, y, 273, y);
    p.setPen(QPen(QColor(30, 150, 60), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(235, 128), QPointF(247, 140), QPointF(268, 115)}));
    return pm;
}

TfrmSplash::TfrmSplash(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Splash"));
    setFixedSize(500, 300);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    imgSplash = new QLabel(this);
    imgSplash->setGeometry(0, 0, 500, 300);
    imgSplash->setAlignment(Qt::AlignCenter);
    imgSplash->setPixmap(SplashPicture());
    imgSplash->setAttribute(Qt::WA_TransparentForMouseEvents);  // the window takes the click

    auto label = [this](int pixelSize, const QRect& geometry) {
        auto* l = new QLabel(this);
        QFont f(QStringLiteral("Arial"));
        f.setBold(true);
        f.setPixelSize(pixelSize);
        l->setFont(f);
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(lp);
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        l->setGeometry(geometry);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);  // a click reaches the picture
        return l;
    };
    lblDescricao = label(27, QRect(2, 182, 496, 32));
    txtVersao = label(11, QRect(1, 230, 498, 14));

    tmrClose = new QTimer(this);
    tmrClose->setInterval(10000);
    // The timer repeats, but tmrCloseTimer stops it at the first timeout, so it closes the window
    // once.
    tmrClose->setSingleShot(false);
    connect(tmrClose, &QTimer::timeout, this, [this] { tmrCloseTimer(); });

    // Without a primary screen, the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmSplash::FormShow()
{
    lblDescricao->setText(QStringLiteral("Apurador de Notas Fiscais"));
    txtVersao->setText(QStringLiteral("Versão %1").arg(GetBuildInfo()));
}

void TfrmSplash::imgSplashClick() { close(); }

void TfrmSplash::tmrCloseTimer()
{
    tmrClose->stop();
    close();
}

void TfrmSplash::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TfrmSplash::mousePressEvent(QMouseEvent* event)
{
    // imgSplash covers the whole window, so any left press inside it closes the dialog.
    if (event->button() == Qt::LeftButton && imgSplash->geometry().contains(event->position().toPoint())) {
        imgSplashClick();
        return;
    }
    QDialog::mousePressEvent(event);
}

}  // namespace fiscal::app
