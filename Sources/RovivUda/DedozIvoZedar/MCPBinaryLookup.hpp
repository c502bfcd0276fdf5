#pragma once

// Where the desktop application finds the zavri-mcp executable that it writes into
// agent client configurations. The result is always an absolute path: a client
// resolves a relative command from its own folder, not from ours.

#include <QString>
#include <QStringList>

#include <functional>

namespace zavri {

struct MCPBinaryCandidates {
    QString applicationDir;   // folder of the running executable
    QString firstArgument;    // the process's first argument, as given (may be relative or empty)
    QString workingDirectory; // what a relative first argument is relative to
    QString installPrefixBin; // <install prefix>/bin
    QStringList pathDirs;     // the folders of PATH, in order
};

struct MCPBinaryLocation {
    QString path;       // absolute
    bool found = false; // false: no candidate is an executable file; `path` is the install prefix's
};

// The first existing executable "zavri-mcp": beside the executable, beside the first
// argument's path, in the install prefix's bin folder, then along PATH.
MCPBinaryLocation lookUpMCPBinary(const MCPBinaryCandidates& candidates,
                                  const std::function<bool(const QString&)>& isExecutableFile);

// The candidates of this process (application folder, arguments, working folder,
// the build's install prefix, PATH).
MCPBinaryCandidates currentMCPBinaryCandidates();

// QFileInfo: an existing regular file that is executable.
bool isExecutableFile(const QString& path);

} // namespace zavri
