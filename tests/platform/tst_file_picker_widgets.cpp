#include "platform/widgets/DialogFilePicker.h"
#include "support/AwaitTask.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QFileDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Answers the next dialog once it shows: `choice` is selected and accepted, or the dialog is
// cancelled.
void answerDialog(QObject *context, QString choice, QString *title, QStringList *filters,
                  QStringList *shownFirst = nullptr)
{
    auto *poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [=] {
        QFileDialog *dialog = openDialog();
        if (!dialog)
            return;
        poll->deleteLater();
        poll->stop();
        *title = dialog->windowTitle();
        *filters = dialog->nameFilters();
        if (shownFirst)
            *shownFirst = dialog->selectedFiles();
        if (choice.isEmpty()) {
            dialog->reject();
            return;
        }
        if (QFileInfo::exists(choice)) {
            dialog->selectFile(choice);
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        // A file that does not exist yet is typed into the name field: selectFile leaves a
        // name field that has the focus alone, so the outcome would hang on focus timing.
        auto *nameField = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
        if (!nameField) {
            // Cancelling makes the waiting test fail on the missing pick.
            dialog->reject();
            return;
        }
        nameField->setText(choice);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    poll->start(10);
}

} // namespace

class tst_FilePickerWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pickFile();
    void cancelGivesNone();
    void pickSaveFileKeepsTheTypedName();

private:
    QTemporaryDir dir;
    DialogFilePicker picker;
};

void tst_FilePickerWidgets::initTestCase()
{
    // The widget dialog, which a test can answer.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QFile file(dir.filePath(u"plugin.js"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void tst_FilePickerWidgets::pickFile()
{
    QString title;
    QStringList filters;
    answerDialog(this, dir.filePath(u"plugin.js"_s), &title, &filters);
    const auto picked = awaitTask(picker.pickFile("Choose a plugin", {"js", "json"}));
    QVERIFY(picked);
    QCOMPARE(QFileInfo(QString::fromStdString(*picked)).canonicalFilePath(),
             QFileInfo(dir.filePath(u"plugin.js"_s)).canonicalFilePath());
    QCOMPARE(title, u"Choose a plugin"_s);
    QCOMPARE(filters, QStringList{u"Files (*.js *.json)"_s});
}

void tst_FilePickerWidgets::cancelGivesNone()
{
    QString title;
    QStringList filters;
    answerDialog(this, QString(), &title, &filters);
    QVERIFY(!awaitTask(picker.pickDirectory("Choose a folder")));
    QCOMPARE(title, u"Choose a folder"_s);
}

void tst_FilePickerWidgets::pickSaveFileKeepsTheTypedName()
{
    QString title;
    QStringList filters;
    QStringList shownFirst;
    // A file that does not exist yet, typed without the offered extension.
    answerDialog(this, dir.filePath(u"state"_s), &title, &filters, &shownFirst);
    const auto picked =
        awaitTask(picker.pickSaveFile("Save state", "suggested-state.json", {"json"}));
    QVERIFY(picked);
    QCOMPARE(QFileInfo(QString::fromStdString(*picked)).fileName(), u"state"_s);
    QCOMPARE(title, u"Save state"_s);
    QCOMPARE(filters, QStringList{u"Files (*.json)"_s});
    QCOMPARE(shownFirst.size(), 1);
    QCOMPARE(QFileInfo(shownFirst.constFirst()).fileName(), u"suggested-state.json"_s);
}

QTEST_MAIN(tst_FilePickerWidgets)
#include "tst_file_picker_widgets.moc"
