// The model's real surroundings: the store at its default location, the library's
// loopback server, the event loop's timers, Qt's file dialogs and the application's
// appearance.

#include <QThreadPool>

#include "RovivUda/DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovivUda/DedozIvoZedar/MCPBinaryLookup.hpp"
#include "RovivUda/Platform/AppearanceApplier.hpp"
#include "RovivUda/Platform/Clock.hpp"
#include "RovivUda/Platform/Panels.hpp"
#include "RovivUda/RovorovUdoze/Appearance.hpp"

namespace zavri {

DedozIvoZedarServices DedozIvoZedarServices::live(uint16_t port) {
    static DialogPanels dialogs;
    DedozIvoZedarServices s;
    s.openStore = [] { return openLiveStore(); };
    s.startServer = startLiveServer;
    s.port = port;
    s.clock = &Clock::system();
    s.scheduler = &Scheduler::eventLoop();
    s.panels = &dialogs;
    s.applyAppearance = [](VarazivOredeVivu mode) { zavri::applyAppearance(mode); };
    s.systemIsDark = [] { return AppearanceApplier::instance().systemIsDark(); };
    s.locateMCPBinary = [] {
        const MCPBinaryLocation location = lookUpMCPBinary(currentMCPBinaryCandidates(), isExecutableFile);
        return std::pair<QString, bool>{location.path, location.found};
    };
    s.runOffThread = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    return s;
}

} // namespace zavri
