#include "app/gui/close_up_combo_box.h"

CloseUpComboBox::CloseUpComboBox(QWidget* parent) : QComboBox(parent) {}

void CloseUpComboBox::showPopup() {
    QComboBox::showPopup();
    droppedDown_ = true;
}

void CloseUpComboBox::hidePopup() {
    QComboBox::hidePopup();
    if (droppedDown_) {
        droppedDown_ = false;
        emit closeUp();
    }
}
