// Entry point of the desktop application zavri.
#include "RovivUda/Platform/DisplayCheck.hpp"
#include "RovivUda/RovorovUdoze/Appearance.hpp"
#include "RovivUda/RovorovUdoze/RovorovUdozeRoot.hpp"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>

int main(int argc, char** argv) {
    if (auto reason = zavri::missingDisplay()) {
        std::fprintf(stderr, "zavri: %s\n", reason->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Zavri");
    QApplication::setApplicationName("Zavri");

    const auto mode = zavri::VarazivOredeVivu::dark;
    zavri::applyAppearance(mode);

    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8("Zavri \u2014 Persistent Agent Memory"));
    window.setCentralWidget(new zavri::RovorovUdozeRoot(mode, new QWidget));
    window.resize(1240, 800);
    window.setMinimumSize(1020, 680);
    window.show();
    return app.exec();
}
