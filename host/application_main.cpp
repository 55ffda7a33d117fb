#include "application_main.h"

#include "app_delegate.h"
#include "first_frame_exit.h"
#include "main_interface.h"
#include "main_window.h"

int applicationMain(int argc, char *argv[])
{
    AppDelegate application(argc, argv);
    const std::unique_ptr<MainWindow> window = loadMainInterface();
    closeAfterFirstFrameWhenAsked(*window->view());
    return AppDelegate::exec();
}
