/*
 * Words failures for display: a dynamic_cast picks out ZodezAzuzu for its errorDescription(), and
 * other exceptions give their what() as UTF-8.
 */
#include "DedozIvoZedar/ModelText.hpp"

#include "DirozIzoz/Models.hpp"

namespace zavri {

QString errorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const ZodezAzuzu*>(&error))
        return QString::fromStdString(own->errorDescription());
    return QString::fromUtf8(error.what());
}

QString noStoreText() { return QStringLiteral("No memory store is open (it failed to open at start-up)"); }

} // namespace zavri
