#include "runtime/widgets/WheelFocus.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <memory>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;

namespace {

// One turn of the wheel away from the user, over the middle of `widget`.
void wheelOver(QWidget *widget)
{
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &wheel);
}

} // namespace

// Controls that hold a value take the wheel only with the focus; otherwise it scrolls the panel.
class tst_WheelFocusWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wheelScrollsThePanelUntilTheControlHasTheFocus_data();
    void wheelScrollsThePanelUntilTheControlHasTheFocus();
};

void tst_WheelFocusWidgets::wheelScrollsThePanelUntilTheControlHasTheFocus_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("slider") << u"slider"_s;
    QTest::newRow("spin box") << u"spin"_s;
    QTest::newRow("dropdown") << u"combo"_s;
}

void tst_WheelFocusWidgets::wheelScrollsThePanelUntilTheControlHasTheFocus()
{
    QFETCH(QString, kind);
    QScrollArea panel;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *other = new QSpinBox; // something else that can hold the focus
    column->addWidget(other);
    QWidget *control = nullptr;
    std::function<int()> value;
    if (kind == u"slider"_s) {
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 255);
        slider->setValue(100);
        control = slider;
        value = [slider] { return slider->value(); };
    } else if (kind == u"spin"_s) {
        auto *spin = new QSpinBox;
        spin->setRange(0, 255);
        spin->setValue(100);
        control = spin;
        value = [spin] { return spin->value(); };
    } else {
        auto *combo = new QComboBox;
        combo->addItems({u"a"_s, u"b"_s, u"c"_s});
        combo->setCurrentIndex(1);
        control = combo;
        value = [combo] { return combo->currentIndex(); };
    }
    takeWheelOnlyWithFocus(control);
    column->addWidget(control);
    column->addSpacing(2000);
    panel.setWidget(content);
    panel.resize(300, 200);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(control->focusPolicy(), Qt::StrongFocus);
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    const int before = value();

    wheelOver(control);
    QCOMPARE(value(), before);
    QVERIFY(panel.verticalScrollBar()->value() > 0);
    QVERIFY(!control->hasFocus());

    const int scrolled = panel.verticalScrollBar()->value();
    control->setFocus();
    QTRY_VERIFY(control->hasFocus());
    wheelOver(control);
    QVERIFY(value() != before);
    QCOMPARE(panel.verticalScrollBar()->value(), scrolled);
}

QTEST_MAIN(tst_WheelFocusWidgets)
#include "tst_wheel_focus_widgets.moc"
