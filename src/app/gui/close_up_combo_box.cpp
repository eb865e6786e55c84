#include "app/gui/close_up_combo_box.h"

#include <QAbstractItemView>
#include <QEvent>

CloseUpComboBox::CloseUpComboBox(QWidget* parent) : QComboBox(parent) {
    // The list's popup hides however it closes: an item picked, Escape, a click elsewhere.
    view()->parentWidget()->installEventFilter(this);
}

bool CloseUpComboBox::eventFilter(QObject* watched, QEvent* event) {
    // A picked item becomes current only after the popup has hidden, so the signal is queued.
    if (event->type() == QEvent::Hide && watched == view()->parentWidget()) {
        QMetaObject::invokeMethod(this, &CloseUpComboBox::closeUp, Qt::QueuedConnection);
    }
    return QComboBox::eventFilter(watched, event);
}
