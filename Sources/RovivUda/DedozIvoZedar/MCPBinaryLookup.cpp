/*
 * Finds the zavri-mcp executable by building an ordered list of absolute paths and taking the
 * first that the given check accepts. The candidates and the check are passed in, so the search
 * itself reads no process state; currentMCPBinaryCandidates gathers that state separately.
 */
#include "DedozIvoZedar/MCPBinaryLookup.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef ZAVRI_INSTALL_PREFIX
#define ZAVRI_INSTALL_PREFIX "/usr/local"
#endif

namespace zavri {
namespace {

const QString kBinaryName = QStringLiteral("zavri-mcp");

QString absoluteIn(const QString& folder, const QString& base) {
    if (folder.isEmpty()) return QDir::cleanPath(QDir(base).absoluteFilePath(kBinaryName));
    // A relative folder is resolved against base before the name is added: "../bin" with base
    // "/home/u/build" gives "/home/u/bin/zavri-mcp".
    QString dir = QDir::isAbsolutePath(folder) ? folder : QDir(base).absoluteFilePath(folder);
    return QDir::cleanPath(QDir(dir).absoluteFilePath(kBinaryName));
}

} // namespace

MCPBinaryLocation lookUpMCPBinary(const MCPBinaryCandidates& c,
                                  const std::function<bool(const QString&)>& isExecutable) {
    QStringList tries;
    if (!c.applicationDir.isEmpty()) tries << absoluteIn(c.applicationDir, c.workingDirectory);
    // The first argument's folder; an empty argument stands for the working folder.
    QString argFolder = c.firstArgument.isEmpty() ? QString() : QFileInfo(c.firstArgument).path();
    // A bare command name has the path ".", so it too leads to the working folder.
    tries << absoluteIn(argFolder, c.workingDirectory);
    const QString prefixPath = absoluteIn(c.installPrefixBin, QStringLiteral("/"));
    // Kept in a variable because it is also the answer when nothing is found.
    tries << prefixPath;
    for (const QString& dir : c.pathDirs)
        if (!dir.isEmpty()) tries << absoluteIn(dir, c.workingDirectory);
    for (const QString& path : tries)
        if (isExecutable(path)) return {path, true};
    return {prefixPath, false};
}

MCPBinaryCandidates currentMCPBinaryCandidates() {
    MCPBinaryCandidates c;
    c.applicationDir = QCoreApplication::applicationDirPath();
    const QStringList args = QCoreApplication::arguments();
    c.firstArgument = args.isEmpty() ? QString() : args.first();
    c.workingDirectory = QDir::currentPath();
    c.installPrefixBin = QDir(QStringLiteral(ZAVRI_INSTALL_PREFIX)).filePath(QStringLiteral("bin"));
    // PATH is split at colons and empty entries are dropped, so they do not stand for the working
    // folder.
    c.pathDirs = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return c;
}

bool isExecutableFile(const QString& path) {
    QFileInfo info(path);
    return info.exists() && info.isFile() && info.isExecutable();
}

} // namespace zavri
