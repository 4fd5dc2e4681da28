// Where the platform layer sends file failures, and the hook KeepAlive calls
// to learn whether the run was cancelled.
//
// The platform never shows a message or ends the process itself: the run
// installs a handler at start-up that does (messages, exit codes, the fatal
// exit). Without one, or when a handler method returns, the failure comes
// back to the caller as a failed call (Read -1, Write false, ...), which is
// what tools and tests want.
#pragma once

#include "base/base.h"

class FileErrorHandler {
 public:
  virtual ~FileErrorHandler() = default;
  // An existing file could not be opened (OpenOrReport).
  virtual void OpenFailed(const char* name) { (void)name; }
  // An output file could not be created (CreateOrReport).
  virtual void CreateFailed(const char* name) { (void)name; }
  virtual void ReadFailed(const char* name) { (void)name; }
  // A write failed; true asks DiskFile to try the same buffer again.
  virtual bool RetryWrite(const char* name) {
    (void)name;
    return false;
  }
  // A write failed and is not retried.
  virtual void WriteFailed(const char* name) { (void)name; }
  virtual void SeekFailed(const char* name) { (void)name; }
  virtual void CloseFailed(const char* name) { (void)name; }
  // Called by KeepAlive at most every 100 ms during long transfers: the run
  // ends a cancelled run here and dispatches one window message.
  virtual void Poll() {}
};

// Null restores the default handler (every method does nothing).
void SetFileErrorHandler(FileErrorHandler* handler);
FileErrorHandler& CurrentFileErrorHandler();
