/*
 * Starts the app under test in an offscreen view and answers queries about what it shows. The
 * constructor sets environment variables and platform plug-ins before starting the app, then waits
 * for the root item's session property to appear. Every lookup goes from the root item to the item
 * named "pageStack". When the top page is "sessionGate", lookups continue into the item held by
 * its "gateContent", so only the visible screen answers. Input helpers send synthetic mouse and
 * key events to the view, and the destructor destroys the view before it clears the request
 * timeout.
 */
#include "ui_harness.h"

#include "await_task.h"
#include "main.h"
#include "services/client_factory.h"

#include <QQmlProperty>
#include <QTest>

namespace UiTest {

Harness::Harness(const QUrl &baseUrl, std::shared_ptr<SecureStore> store, std::chrono::milliseconds requestTimeout)
{
    // These are set before the app is started below, so its start-up sees this backend and these
    // plug-ins.
    qputenv("TAVROVPN_API_BASE_URL", baseUrl.toString().toUtf8());
    qputenv("TAVROVPN_WEB_URL", "https://web.tavrovpn.test");
    ClientFactory::setRequestTimeout(requestTimeout);
    Platform::setSecureStore(std::move(store));
    m_urlOpener = std::make_shared<RecordingUrlOpener>();
    Platform::setUrlOpener(m_urlOpener);
    // A default version is installed only when none is registered, so a test's own AppInfo is
    // kept.
    if (!Platform::appInfo())
        Platform::setAppInfo(std::make_shared<FixedAppInfo>(QStringLiteral("1.0.0")));

    m_view = std::make_unique<QQuickView>();
    m_view->resize(480, 800);
    TavroApp::start(*m_view);
    if (!m_view->errors().isEmpty())
        qWarning() << "QML errors:" << m_view->errors();
    QTest::qWaitForWindowExposed(m_view.get());
    // The app makes its session state once the first frame is on screen.
    if (!TestSupport::waitUntil([&] { return session() != nullptr; }))
        qWarning() << "The app made no session state after its first frame.";
}

Harness::~Harness()
{
    // The view is destroyed first, so the app is gone before the request timeout is cleared.
    m_view.reset();
    ClientFactory::setRequestTimeout(std::nullopt);
}

QQuickItem *Harness::root() const { return m_view->rootObject(); }

QObject *Harness::session() const
{
    return root() ? root()->property("session").value<QObject *>() : nullptr;
}

QQuickItem *Harness::currentPage() const
{
    if (!root())
        return nullptr;
    auto *stack = findBelow(root(), QStringLiteral("pageStack"));
    return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

int Harness::stackDepth() const
{
    auto *stack = root() ? findBelow(root(), QStringLiteral("pageStack")) : nullptr;
    return stack ? stack->property("depth").toInt() : 0;
}

QQuickItem *Harness::currentScreen() const
{
    QQuickItem *page = currentPage();
    // When the gate is on top, the customer sees whatever its loader holds; for example, gate →
    // gateContent.item "loginScreen" gives "loginScreen", and an empty loader gives null.
    if (page && page->objectName() == QLatin1String("sessionGate")) {
        auto *content = findBelow(page, QStringLiteral("gateContent"));
        return content ? content->property("item").value<QQuickItem *>() : nullptr;
    }
    return page;
}

QString Harness::currentScreenName() const
{
    QQuickItem *screen = currentScreen();
    return screen ? screen->objectName() : QString();
}

bool Harness::waitForIdle()
{
    return TestSupport::waitUntil([&] {
        // The stack is looked up again on each check, because it may not exist yet while the first
        // page loads.
        auto *stack = root() ? findBelow(root(), QStringLiteral("pageStack")) : nullptr;
        return stack && !stack->property("busy").toBool();
    });
}

bool Harness::waitForScreen(const QString &objectName, std::chrono::milliseconds bound)
{
    return TestSupport::waitUntil(
        [&] {
            auto *stack = root() ? findBelow(root(), QStringLiteral("pageStack")) : nullptr;
            // Requiring the stack to be idle keeps the wait from ending mid-transition, while the
            // old screen might still be the one named.
            return stack && !stack->property("busy").toBool() && currentScreenName() == objectName;
        },
        bound);
}

QQuickItem *Harness::findBelow(QObject *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    // The search is breadth-first, so the shallowest match wins. The root itself never matches,
    // which lets find() test the screen's own name separately.
    QList<QObject *> queue{root};
    while (!queue.isEmpty()) {
        QObject *object = queue.takeFirst();
        if (object != root && object->objectName() == objectName) {
            if (auto *item = qobject_cast<QQuickItem *>(object))
                return item;
        }
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            const auto children = item->childItems();
            for (QQuickItem *child : children)
                queue.append(child);
        }
        // Child items were already queued through childItems(), so only non-item QObject children
        // are added here, avoiding duplicates. A matching non-item object is not returned, but its
        // children are still searched.
        for (QObject *child : object->children()) {
            if (!qobject_cast<QQuickItem *>(child))
                queue.append(child);
        }
    }
    return nullptr;
}

QQuickItem *Harness::find(const QString &objectName) const
{
    QQuickItem *screen = currentScreen();
    if (screen && screen->objectName() == objectName)
        return screen;
    if (QQuickItem *found = findBelow(screen, objectName))
        return found;
    // Controls of the window itself (the message bar) sit above every page.
    if (objectName.startsWith(QLatin1String("messageBar")))
        return findBelow(root(), objectName);
    return nullptr;
}

QQuickItem *Harness::get(const QString &objectName) const
{
    QQuickItem *item = find(objectName);
    if (!item)
        qWarning("No item named \"%s\" on screen \"%s\"", qPrintable(objectName), qPrintable(currentScreenName()));
    return item;
}

void Harness::click(QQuickItem *item)
{
    if (!item)
        return;
    // For a 100×40 item, the centre is (50, 20) in item coordinates, mapped to scene coordinates,
    // since the click is sent to the window.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void Harness::click(const QString &objectName) { click(get(objectName)); }

void Harness::typeInto(const QString &objectName, const QString &text)
{
    QQuickItem *input = get(objectName);
    if (!input)
        return;
    input->forceActiveFocus();
    // Qt Test offers keyClicks only for widgets: one key press a character.
    for (QChar c : text) {
        // ASCII characters go through keyClick with a char. Any other character is sent as
        // Key_unknown carrying the character as its text.
        if (c.unicode() < 0x80)
            QTest::keyClick(m_view.get(), char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, m_view.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void Harness::replaceText(const QString &objectName, const QString &text)
{
    QQuickItem *input = get(objectName);
    if (!input)
        return;
    input->forceActiveFocus();
    // Ctrl+A then Backspace clears the field. typeInto then looks the item up again and refocuses
    // it before typing.
    pressKey(Qt::Key_A, Qt::ControlModifier);
    pressKey(Qt::Key_Backspace);
    typeInto(objectName, text);
}

void Harness::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_view.get(), key, modifiers);
}

void Harness::goBack()
{
    click(findBelow(currentPage(), QStringLiteral("backButton")));
}

QString Harness::textOf(const QString &objectName) const
{
    QQuickItem *item = get(objectName);
    return item ? item->property("text").toString() : QString();
}

bool Harness::isShown(const QString &objectName) const
{
    QQuickItem *item = find(objectName);
    // A visible item with zero height counts as not shown.
    return item && item->isVisible() && item->height() > 0;
}

bool Harness::isEnabled(const QString &objectName) const
{
    QQuickItem *item = find(objectName);
    return item && item->isEnabled();
}

} // namespace UiTest
