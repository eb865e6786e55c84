// Writes the main window's form as Qt reads it from src/app/gui/frm_main.ui, for the Win32 window's
// test (tests/windows/window_test.cpp) to compare the window with. The form is built by the code
// uic makes of the .ui, on a plain widget, and read back from the widgets; the form's position on
// the screen, which uic leaves out, is read from the .ui's XML. So the window is compared with the
// .ui by a path that does not go through the generator of the Win32 window's form table.
//
//   form_reference OUTPUT.json     (on any Qt platform; offscreen will do)
//
// {"title", "x", "y", "width", "height" (the client area), "controls": [{"name", "class", "x", "y",
// "width", "height" (in the form's client area), "text", "enabled", "alignRight", "maxLength",
// "items", "currentIndex", "password", "default"}], "tabOrder": [the names of the controls the tab
// key visits, in order], "dialogs": {"QualifyDialog": the qualification dialog's form of
// src/app/gui/qualify_dialog.ui, as above but for its place on the screen}}
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QXmlStreamReader>
#include <cstdio>

#include "ui_frm_main.h"
#include "ui_qualify_dialog.h"

namespace {

// The position of the form's own geometry in the .ui: its first "geometry" property, which comes
// before the widgets it holds.
QPoint DesignedPosition(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    QXmlStreamReader xml(&file);
    bool inGeometry = false;
    QPoint position(-1, -1);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("property") &&
            xml.attributes().value(QLatin1String("name")) == QLatin1String("geometry")) {
            inGeometry = true;
        } else if (inGeometry && xml.name() == QLatin1String("x")) {
            position.setX(xml.readElementText().toInt());
        } else if (inGeometry && xml.name() == QLatin1String("y")) {
            position.setY(xml.readElementText().toInt());
            return position;
        }
    }
    return position;
}

QJsonArray Texts(const QStringList& texts) {
    QJsonArray array;
    for (const QString& text : texts) array.append(text);
    return array;
}

// A control of the form: a widget the .ui places on the form or in one of its group boxes (not
// the inner parts Qt makes for some of them).
bool IsControl(const QWidget* widget, const QWidget* form) {
    const QWidget* parent = widget->parentWidget();
    return !widget->objectName().isEmpty() &&
           (parent == form || qobject_cast<const QGroupBox*>(parent) != nullptr);
}

QJsonObject Describe(const QWidget* widget, const QWidget* form) {
    const QPoint place = widget->mapTo(form, QPoint(0, 0));
    QJsonObject control{
        {"name", widget->objectName()},
        {"class", QString::fromLatin1(widget->metaObject()->className())},
        {"x", place.x()},
        {"y", place.y()},
        {"width", widget->width()},
        {"height", widget->height()},
        {"enabled", widget->isEnabled()},
        {"text", QString()},
        {"alignRight", false},
        {"maxLength", 0},
        {"items", QJsonArray()},
        {"currentIndex", -1},
        {"password", false},
        {"default", false},
    };
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        control["text"] = box->title();
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        control["text"] = label->text();
        control["alignRight"] = (label->alignment() & Qt::AlignRight) != 0;
    } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        control["text"] = button->text();
        control["default"] = button->isDefault();
    } else if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
        control["text"] = check->text();
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        control["text"] = edit->text();
        control["maxLength"] = edit->maxLength();
        control["password"] = edit->echoMode() == QLineEdit::Password;
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        control["items"] = Texts(items);
        control["currentIndex"] = combo->currentIndex();
    } else if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
        control["items"] = Texts(items);
    }
    return control;
}

// The form's size, title, controls and tab order.
QJsonObject FormOf(QWidget& form) {
    QJsonArray controls;
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        if (IsControl(widget, &form))
            controls.append(Describe(widget, &form));
    }
    // The tab key's way through the controls, from the first one Qt focuses on the form.
    QStringList tabOrder;
    for (QWidget* w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain()) {
        if (IsControl(w, &form) && (w->focusPolicy() & Qt::TabFocus) != 0)
            tabOrder << w->objectName();
    }
    return {
        {"title", form.windowTitle()}, {"width", form.width()},       {"height", form.height()},
        {"controls", controls},        {"tabOrder", Texts(tabOrder)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: form_reference OUTPUT.json\n");
        return 2;
    }
    QApplication app(argc, argv);
    QWidget form;
    Ui::TfrmMain ui;
    ui.setupUi(&form);

    const QPoint position = DesignedPosition(QStringLiteral(TORVEN_FORM_UI));
    QJsonObject reference = FormOf(form);
    reference["x"] = position.x();
    reference["y"] = position.y();
    QDialog dialog;
    Ui::QualifyDialog dialogUi;
    dialogUi.setupUi(&dialog);
    reference["dialogs"] = QJsonObject{{"QualifyDialog", FormOf(dialog)}};
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (position.x() < 0 || reference["controls"].toArray().isEmpty() ||
        !out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(reference).toJson()) < 0 ||
        !out.flush()) {
        std::fprintf(stderr, "form_reference: cannot write the form of %s to %s\n", TORVEN_FORM_UI,
                     argv[1]);
        return 1;
    }
    return 0;
}
