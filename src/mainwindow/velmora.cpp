#include "mainwindow/velmora.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QWindow>

#include "app/connection.h"
#include "fonts.h"
#include "window_layout.h"

namespace {

using mainwindow::ux;
using mainwindow::uy;

QRect unit_rect(int x, int y, int width, int height) {
  return {ux(x), uy(y), ux(width), uy(height)};
}

// The splash picture, 50 × 50: a lottery ball bearing the top number.
QPixmap ball_picture() {
  QPixmap pixmap(50, 50);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient shade(QPointF(18, 16), 30);
  shade.setColorAt(0, QColor(255, 214, 120));
  shade.setColorAt(1, QColor(200, 40, 30));
  p.setBrush(shade);
  p.setPen(QPen(QColor(120, 20, 20), 1.5));
  p.drawEllipse(QRectF(2, 2, 46, 46));
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(12, 12, 26, 26));
  QFont font("Tahoma");
  font.setPixelSize(15);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(200, 40, 30));
  p.drawText(QRectF(12, 12, 26, 26), Qt::AlignCenter, "10");
  return pixmap;
}

// No application-workspace role exists here; the mid tone of the palette stands for it.
QColor workspace_colour(const QPalette& palette) { return palette.color(QPalette::Mid); }

}  // namespace

w_long::w_long() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("w_long");
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFixedSize(ux(1957), uy(368));
  const QPixmap picture = ball_picture();
  setWindowIcon(QIcon(picture));

  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Shadow));
  setPalette(pal);
  setAutoFillBackground(true);

  p_1 = new QLabel(this);
  p_1->setObjectName("p_1");
  p_1->setGeometry(unit_rect(73, 92, 229, 200));
  p_1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  p_1->setPixmap(picture);

  st_1 = new QLabel(QString::fromUtf8("正在请求连接远程服务器 请稍后...."), this);
  st_1->setObjectName("st_1");
  st_1->setGeometry(unit_rect(425, 152, 1230, 76));
  st_1->setFont(mainwindow::tahoma(12));
  QPalette text = st_1->palette();
  text.setColor(QPalette::Window, workspace_colour(pal));
  text.setColor(QPalette::WindowText, QColor(0, 0, 255));
  st_1->setPalette(text);
  st_1->setAutoFillBackground(true);

  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  move(screen.center() - rect().center());
}

void w_long::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  // r_1: the framed panel behind the picture and the text.
  const QRect r_1 = unit_rect(59, 80, 1838, 224);
  p.setPen(QPen(Qt::black, std::max(1, ux(4))));
  p.setBrush(workspace_colour(palette()));
  p.drawRect(r_1);
}

void w_long::open() {
  show();
  // The connection blocks the event loop, so the splash must be on screen before it starts.
  QElapsedTimer waited;
  waited.start();
  while (!(windowHandle() && windowHandle()->isExposed()) && waited.elapsed() < 2000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  repaint();
  QCoreApplication::processEvents();

  gf_co_nn_ect();
  close();
}

Velmora::Velmora(std::function<void()> open_main_window)
    : open_main_window_(std::move(open_main_window)) {}

void Velmora::create() {
  appname = "Velmora";
  QCoreApplication::setApplicationName(QString::fromStdString(appname));
}

void Velmora::open(const std::string& /*commandline*/) {
  gf_read_connection_settings();
  {
    w_long splash;
    splash.open();
  }
  open_main_window_();
}

// Nothing of the application's own outlives the main window; the database connection ends with
// the process.
void Velmora::destroy() {}
