// The yardstick: a minimal Qt Widgets program that opens a window and exits.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setWindowTitle("Minimal");
  w.show();
  app.processEvents();
  return 0;
}
