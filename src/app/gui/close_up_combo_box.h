// A drop-down list that reports when its list closes, whether or not the selection changed.
#pragma once

#include <QComboBox>

class CloseUpComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CloseUpComboBox(QWidget* parent = nullptr);

    void showPopup() override;
    void hidePopup() override;

signals:
    // The list was dropped down and has closed again.
    void closeUp();

private:
    bool droppedDown_ = false;
};
