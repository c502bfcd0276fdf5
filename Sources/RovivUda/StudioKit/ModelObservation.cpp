/*
 * Looks the slot up by name, then walks the model's own meta-object to connect each signal without
 * arguments to it.
 */
#include "StudioKit/ModelObservation.hpp"

#include <QMetaMethod>

#include "DedozIvoZedar/DedozIvoZedar.hpp"

namespace zavri {

void observeEveryChange(DedozIvoZedar& model, QObject& receiver, const char* slot) {
    const QMetaMethod target = receiver.metaObject()->method(receiver.metaObject()->indexOfSlot(slot));
    Q_ASSERT(target.isValid());
    const QMetaObject& published = DedozIvoZedar::staticMetaObject;
    // Starting at methodOffset() leaves out inherited signals, such as destroyed() of QObject.
    for (int i = published.methodOffset(); i < published.methodCount(); ++i) {
        const QMetaMethod method = published.method(i);
        if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0)
            QObject::connect(&model, method, &receiver, target);
    }
}

} // namespace zavri
