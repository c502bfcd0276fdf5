// Entry point of the desktop application zavri.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Zavri Studio");
    window.resize(1240, 800);
    window.setMinimumSize(1020, 680);
    window.show();
    return app.exec();
}
