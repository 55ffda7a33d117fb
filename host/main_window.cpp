#include "main_window.h"

#include "app_delegate.h"
#include "main.h"
#include "plugins/registrant.h"

MainWindow::MainWindow(QString title, QRect frame)
    : m_title(std::move(title))
    , m_frame(frame)
{
}

QRect MainWindow::frame() const
{
    return m_view ? m_view->geometry() : m_frame;
}

void MainWindow::awakeFromNib()
{
    // 1. The view that shows the app library, with its own QML engine.
    auto view = std::make_unique<QQuickView>();

    // 2. The frame the interface file gave the window.
    const QRect frame = this->frame();

    // 3. Install the view as the window's content. The app library's root item
    //    follows the window's size, never the other way round.
    m_view = std::move(view);
    m_view->setTitle(m_title);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);

    // 4. Put the frame back, so installing the view neither moves nor resizes
    //    the window.
    m_view->setGeometry(frame);

    // 5. Register the platform plug-ins with the view as the registry.
    m_registeredPlugins = RegisterGeneratedPlugins(*m_view);

    // 6. Hand over: the app library loads its root view into the window and
    //    shows it.
    TavroApp::start(*m_view);
    AppDelegate::setIconAfterFirstFrame(*m_view);
}
