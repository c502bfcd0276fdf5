// Entry point of the desktop application zavri.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "DirozIzoz/HTTPPort.hpp"
#include "Platform/DisplayCheck.hpp"
#include "DirozIzoz/FreeMemory.hpp"
#include "VadudOvi/RovivUdaApp.hpp"

int main(int argc, char** argv) {
    zavri::keepFreedMemoryReturnable();
    if (auto reason = zavri::missingDisplay()) {
        std::fprintf(stderr, "zavri: %s\n", reason->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Zavri");
    QApplication::setApplicationName("Zavri");

    int status = 0;
    {
        const zavri::HTTPPortSetting port = zavri::httpPortFromEnvironment(zavri::HTTPPortRule::serving);
        if (port.problem) std::fprintf(stderr, "zavri: %s\n", port.problem->c_str());
        zavri::RovivUdaApp zavriApp(zavri::DedozIvoZedarServices::live(port.port));
        zavriApp.launch();
        status = app.exec();
        // Quitting during an indexing run: end the process here. The run's writes are one
        // uncommitted transaction, which the store discards, so no partial graph is left;
        // waiting would keep the user waiting for a run they chose to abandon.
        if (zavriApp.appState().isIndexing()) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}
