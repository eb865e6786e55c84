/*
 * Turns letters into capitals by rewriting the edit box's text inside its validator, which accepts
 * every input.
 */
#include "app/gui/upper_case_edit.h"

QValidator::State UpperCaseValidator::validate(QString& input, int&) const {
    input = input.toUpper();
    return Acceptable;
}

void UpperCaseValidator::fixup(QString& input) const {
    input = input.toUpper();
}

UpperCaseEdit::UpperCaseEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new UpperCaseValidator(this));
}
