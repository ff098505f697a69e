/*
 * Checks which entries a cleanup deletes from a directory, given the names of the files saved
 * there. The table test creates one file per row and compares the returned count and the file's
 * existence; the other test covers entries whose names match but which are no regular files. To be
 * deleted, a file needs a listed name, a dot and exactly six letters or digits.
 */
#include "common/FileWrites.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;

// What a save that was cut short leaves behind is removed at the next start, and nothing else.
class tst_FileWrites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leftoverTemporaries_data();
    void leftoverTemporaries();
    void leftoverTemporaryDirectoryAndLinkStay();
};

void tst_FileWrites::leftoverTemporaries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");
    QTest::newRow("temporary of the state file") << u"app_state.json.AbCdEf"_s << true;
    QTest::newRow("temporary with digits") << u"plugins.json.a1B2c3"_s << true;
    QTest::newRow("temporary of the preferences") << u"preferences.json.QwErTy"_s << true;
    QTest::newRow("the file itself") << u"app_state.json"_s << false;
    QTest::newRow("five characters") << u"app_state.json.AbCdE"_s << false;
    QTest::newRow("seven characters") << u"app_state.json.AbCdEfG"_s << false;
    QTest::newRow("not a letter") << u"app_state.json.AbC-Ef"_s << false;
    // Both the hyphen and the length keep this suffix from matching.
    QTest::newRow("a copy kept aside") << u"app_state.json.unreadable-1700000000000000"_s << false;
    // The suffix fits, but notes.json is not among the names the test passes in.
    QTest::newRow("another file's temporary") << u"notes.json.AbCdEf"_s << false;
    QTest::newRow("a user's copy") << u"app_state.json.old"_s << false;
}

void tst_FileWrites::leftoverTemporaries()
{
    QFETCH(QString, name);
    QFETCH(bool, removed);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QFile file(directory.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Kept and removed files get the same half-written JSON, so the name alone decides between the
    // rows.
    file.write("{\"half\":");
    file.close();
    const int count = removeLeftoverWriteTemporaries(
        directory.path(), {u"app_state.json"_s, u"plugins.json"_s, u"preferences.json"_s});
    QCOMPARE(count, removed ? 1 : 0);
    QCOMPARE(QFile::exists(directory.filePath(name)), !removed);
}

void tst_FileWrites::leftoverTemporaryDirectoryAndLinkStay()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QVERIFY(QDir(directory.path()).mkdir(u"app_state.json.AbCdEf"_s));
    QTemporaryDir elsewhere;
    QFile target(elsewhere.filePath(u"kept"_s));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    // The link's name fits the pattern for plugins.json, while its target lies in another
    // directory. The target is checked at the end too, since a cleanup that followed the link
    // would delete a file outside the directory it was given.
    QVERIFY(QFile::link(target.fileName(), directory.filePath(u"plugins.json.AbCdEf"_s)));
    QCOMPARE(removeLeftoverWriteTemporaries(directory.path(),
                                            {u"app_state.json"_s, u"plugins.json"_s}),
             0);
    QVERIFY(QFileInfo(directory.filePath(u"app_state.json.AbCdEf"_s)).isDir());
    QVERIFY(QFileInfo(directory.filePath(u"plugins.json.AbCdEf"_s)).isSymLink());
    QVERIFY(QFile::exists(target.fileName()));
}

QTEST_GUILESS_MAIN(tst_FileWrites)
#include "tst_file_writes.moc"
