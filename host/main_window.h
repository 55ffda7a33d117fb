#pragma once

#include <QQuickView>
#include <QRect>
#include <QStringList>
#include <memory>

// The main window. The interface file gives it its title and frame; waking it
// up (awakeFromNib) installs the view that shows the app library, keeps the
// frame, registers the platform plug-ins and hands the view to the app
// library's start-up.
class MainWindow
{
public:
    MainWindow(QString title, QRect frame);

    void awakeFromNib();

    // The window's frame: the view's geometry once the view is installed.
    QRect frame() const;

    // The view that shows the app library; null before awakeFromNib.
    QQuickView *view() const { return m_view.get(); }

    // The keys of the registered platform plug-ins, in registration order.
    const QStringList &registeredPlugins() const { return m_registeredPlugins; }

private:
    QString m_title;
    QRect m_frame;
    std::unique_ptr<QQuickView> m_view;
    QStringList m_registeredPlugins;
};
