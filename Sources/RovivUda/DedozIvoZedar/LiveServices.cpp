// The model's real surroundings: the store at its default location, the library's
// loopback server, the event loop's timers, Qt's file dialogs and the application's
// appearance.

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/MCPBinaryLookup.hpp"
#include "Platform/AppearanceApplier.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Panels.hpp"
#include "RovorovUdoze/Appearance.hpp"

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
    s.runOffThread = runInBackground;
    return s;
}

} // namespace zavri
