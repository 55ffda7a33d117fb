#include "application_main.h"

#include "app_delegate.h"
#include "first_frame_exit.h"
#include "main_interface.h"
#include "main_window.h"
#include "platform/log_file.h"

int applicationMain(int argc, char *argv[])
{
    // The diagnostics log first, so that it holds everything from start-up
    // on; it goes last, writing out what is left after the application ended.
    const LogFile log;
    AppDelegate application(argc, argv);
    const std::unique_ptr<MainWindow> window = loadMainInterface();
    closeAfterFirstFrameWhenAsked(*window->view());
    return AppDelegate::exec();
}
