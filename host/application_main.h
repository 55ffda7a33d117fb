#pragma once

// Starts the application: creates the AppDelegate, loads the main interface
// (which creates and wakes the main window) and runs the event loop until the
// application ends. Gives the event loop's exit code.
int applicationMain(int argc, char *argv[]);
