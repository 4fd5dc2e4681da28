// BrowserSite: the COM object through which the view window hosts the web
// browser control: its client site, in-place site and frame, and an
// IDispatch that answers the browser's ambient-property questions and
// receives its events. Windows-only header.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <mshtmdid.h>

#include "base/base.h"

class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDispatch {
 public:
  // Starts with one reference, owned by the creator.
  explicit BrowserSite(HWND hostWindow);

  // What the browser may do, given as the ambient download-control property:
  // pictures, videos and sounds load; scripts, Java, ActiveX controls,
  // behaviours, meta refresh and frames do not; no dialogs.
  static constexpr LONG kDownloadControl =
      DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_BGSOUNDS | DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA |
      DLCTL_NO_RUNACTIVEXCTLS | DLCTL_NO_DLACTIVEXCTLS | DLCTL_NO_FRAMEDOWNLOAD |
      DLCTL_NO_BEHAVIORS | DLCTL_NOFRAMES | DLCTL_NO_CLIENTPULL | DLCTL_SILENT;
  // The one URL a navigation may go to: LoadDocument's empty page.
  static const wchar_t kBlankPage[];

  // Live objects, for the tests' leak checks.
  static int32 liveCount;

  // IUnknown (shared by all four interfaces)
  STDMETHODIMP QueryInterface(REFIID iid, void** result) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IOleClientSite
  STDMETHODIMP SaveObject() override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  STDMETHODIMP GetContainer(IOleContainer** container) override;
  STDMETHODIMP ShowObject() override;
  STDMETHODIMP OnShowWindow(BOOL show) override;
  STDMETHODIMP RequestNewObjectLayout() override;

  // IOleWindow (in-place site and frame)
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override;
  STDMETHODIMP OnInPlaceActivate() override;
  STDMETHODIMP OnUIActivate() override;
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                LPRECT position, LPRECT clip,
                                LPOLEINPLACEFRAMEINFO frameInfo) override;
  STDMETHODIMP Scroll(SIZE extent) override;
  STDMETHODIMP OnUIDeactivate(BOOL undoable) override;
  STDMETHODIMP OnInPlaceDeactivate() override;
  STDMETHODIMP DiscardUndoState() override;
  STDMETHODIMP DeactivateAndUndo() override;
  STDMETHODIMP OnPosRectChange(LPCRECT position) override;

  // IOleInPlaceUIWindow and IOleInPlaceFrame
  STDMETHODIMP GetBorder(LPRECT border) override;
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
  STDMETHODIMP InsertMenus(HMENU menu, LPOLEMENUGROUPWIDTHS widths) override;
  STDMETHODIMP SetMenu(HMENU menu, HOLEMENU ole, HWND activeObject) override;
  STDMETHODIMP RemoveMenus(HMENU menu) override;
  STDMETHODIMP SetStatusText(LPCOLESTR text) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;
  STDMETHODIMP TranslateAccelerator(LPMSG message, WORD id) override;

  // IDispatch: ambient properties and the browser's events.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // Subscribes this site to the browser's events (DWebBrowserEvents2), so
  // that navigation away from our document and new windows are cancelled.
  bool ConnectEvents();
  // Ends the subscription (before the browser is closed: the connection
  // holds a reference to this site).
  void DisconnectEvents();

  HWND hostWindow;
  IUnknown* browserObject = nullptr;  // one reference, or none
  RECT position = {0, 0, 0, 0};

 private:
  ~BrowserSite();

  LONG references_ = 1;
  IConnectionPoint* events_ = nullptr;  // one reference while connected
  DWORD eventsCookie_ = 0;
};

// How the view creates the browser control: null (the default) creates
// "Shell.Explorer" through COM. Tests install a fake control here, or a
// factory that fails as on a system without a browser engine.
typedef HRESULT (*BrowserFactory)(IUnknown** object);
extern BrowserFactory g_browserFactory;
