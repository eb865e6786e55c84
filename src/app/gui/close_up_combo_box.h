// A drop-down list that reports when its list closes, whether or not the selection changed.
#pragma once

#include <QComboBox>

class CloseUpComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit CloseUpComboBox(QWidget* parent = nullptr);

  signals:
    // The dropped-down list has closed; by the time this arrives the item picked there (if any)
    // is the current one.
    void closeUp();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
