// The system headers for the Windows dialogs. GDI's StartPage (a printing
// call the module never makes) is renamed on the way in, so that the run's
// StartPage (ui/user_interface.h) keeps its name beside it. Windows-only
// header; include it before any other system header.
#pragma once

#define StartPage SystemStartPage
#include <windows.h>
#undef StartPage
