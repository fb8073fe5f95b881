#include "fonts.h"

#include <QFile>
#include <QFontDatabase>

namespace mainwindow {

void register_tahoma() {
  // fonts-wine keeps its faces out of fontconfig's folders: the system does not know them.
  [[maybe_unused]] static const bool registered = [] {
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) return false;
    for (const char* file :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
      if (QFile::exists(file)) QFontDatabase::addApplicationFont(file);
    return true;
  }();
}

QFont tahoma(int points, bool bold) {
  register_tahoma();
  QFont font(QStringLiteral("Tahoma"), points);
  font.setBold(bold);
  return font;
}

}  // namespace mainwindow
