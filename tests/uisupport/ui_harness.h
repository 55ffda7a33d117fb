#pragma once

#include "platform/platform.h"

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

// Drives the real app in an offscreen window for tests: the real root view,
// session gate and screens, over the platform plug-ins a test hands in.
//
//   UiTest::Harness ui(server.baseUrl(), store);          // starts the app
//   QVERIFY(ui.waitForScreen("loginScreen"));
//   ui.typeInto("identifierFieldInput", "  ann@example.com ");
//   ui.click("logInButton");
//   QVERIFY(ui.waitForScreen("homeScreen"));
//
// Items are found by objectName, searched through the visual item tree (and
// QObject children) of the page on top of the stack, so a page underneath
// never answers for the one the customer sees.
namespace UiTest {

// Remembers every address it is asked to open.
class RecordingUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// Gives a fixed version (or none), optionally only when released.
class FixedAppInfo final : public AppInfo
{
public:
    explicit FixedAppInfo(std::optional<QString> version)
        : m_version(std::move(version))
    {
    }
    QCoro::Task<std::optional<QString>> version() override { co_return std::optional<QString>(m_version); } // a copy: QCoro moves what is co_returned

private:
    std::optional<QString> m_version;
};

class Harness
{
public:
    // Points the app at baseUrl, registers the plug-ins and starts the app in
    // an offscreen window (480x800). The request time limit is the app's own
    // by default: the test backend answers on the app's event loop, and the
    // first page load (cold QML, sanitizers, a busy machine) can hold that
    // loop for seconds, so a short limit would fail requests that were
    // answered. Tests of the time-out itself pass a short one.
    Harness(const QUrl &baseUrl, std::shared_ptr<SecureStore> store,
            std::chrono::milliseconds requestTimeout = std::chrono::seconds(20));
    ~Harness();

    QQuickView &view() { return *m_view; }
    RecordingUrlOpener &urlOpener() { return *m_urlOpener; }
    // The SessionProvider QML object (null before the gate asked for it).
    QObject *session() const;
    QQuickItem *root() const;
    // The page on top of the stack (the gate, or a screen opened above it).
    QQuickItem *currentPage() const;
    // The screen the customer sees: the gate's content when the gate is on
    // top, otherwise the page on top.
    QQuickItem *currentScreen() const;
    QString currentScreenName() const;
    int stackDepth() const;

    // Waits until the screen the customer sees has this objectName and no
    // page transition is running.
    // The bound is generous: the first page load is the slowest step.
    bool waitForScreen(const QString &objectName, std::chrono::milliseconds bound = std::chrono::seconds(60));
    // Waits until the stack is idle (no transition).
    bool waitForIdle();

    // The first item with this objectName on the current screen (visible or
    // not), or null.
    QQuickItem *find(const QString &objectName) const;
    // As find(), searched below another item.
    static QQuickItem *findBelow(QObject *root, const QString &objectName);
    // As find(), failing the test with a readable message when missing.
    QQuickItem *get(const QString &objectName) const;

    // Mouse click in the middle of the item.
    void click(const QString &objectName);
    void click(QQuickItem *item);
    // Focuses the text input and types the text with key events.
    void typeInto(const QString &objectName, const QString &text);
    // Replaces a field's text the way a user does: select all, then type.
    void replaceText(const QString &objectName, const QString &text);
    // A key press sent to the item that has the focus.
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Presses the back button of the page on top.
    void goBack();

    // Text of a Label/TextField-like item ("text" property).
    QString textOf(const QString &objectName) const;
    bool isShown(const QString &objectName) const;
    bool isEnabled(const QString &objectName) const;

private:
    std::unique_ptr<QQuickView> m_view;
    std::shared_ptr<RecordingUrlOpener> m_urlOpener;
};

} // namespace UiTest
