// Keeps the window alive during long transfers and notices a cancel.
#pragma once

// Called for every block the archive reader and the data pipeline read or
// write. The first call records the tick count; every call made when more
// than 100 ms have passed since then polls the installed FileErrorHandler
// (the run's ends a cancelled run with 255 and dispatches one window message).
void KeepAlive();
// Forgets the recorded first tick (the next call records it again).
void ResetKeepAlive();
