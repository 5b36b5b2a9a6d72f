// The shipped program: its one application object and its entry point.
#include <windows.h>

#include "app/updater_app.h"

UpdaterApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return theApp.Run(); }
