// An edit box that turns letters into capitals as they are typed or pasted.
#pragma once

#include <QLineEdit>
#include <QValidator>

class UpperCaseValidator : public QValidator {
    Q_OBJECT
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

class UpperCaseEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit UpperCaseEdit(QWidget* parent = nullptr);
};
