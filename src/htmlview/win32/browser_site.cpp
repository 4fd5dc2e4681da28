/*
 * Implements the one reference-counted COM object through which the view window hosts the web
 * browser control, serving as its client site, in-place site, in-place frame and event sink. The
 * creator holds the first reference, QueryInterface and GetWindowContext each add one, and the
 * last Release deletes the object along with its reference to the browser object. GetWindowContext
 * gives the browser the host window's client area, while most other site and frame calls succeed
 * or are refused without effect. Invoke answers the download-control ambient property and cancels
 * new windows, downloads and navigations to any page but the blank one. These events arrive only
 * after ConnectEvents succeeds, and DisconnectEvents drops the reference the connection holds.
 */
#include "htmlview/win32/browser_site.h"

#include <exdisp.h>
#include <exdispid.h>

const wchar_t BrowserSite::kBlankPage[] = L"about:blank";
// Raised by the constructor and lowered by the destructor, so a count above zero means a site is
// still alive.
int32 BrowserSite::liveCount = 0;
BrowserFactory g_browserFactory = nullptr;

namespace {

// An event's "Cancel" argument (a VARIANT_BOOL by reference).
void SetCancel(DISPPARAMS* params, UINT index) {
  // An index beyond cArgs means the argument is absent, and the event then goes uncancelled.
  if (index >= params->cArgs) return;
  VARIANTARG& arg = params->rgvarg[index];
  // Only a by-reference VARIANT_BOOL is written; an argument of any other type is left as it is.
  if (arg.vt == (VT_BYREF | VT_BOOL) && arg.pboolVal) *arg.pboolVal = VARIANT_TRUE;
}

bool IsBlankPage(const VARIANTARG& arg) {
  // The URL may arrive wrapped in a by-reference VARIANT or as a plain VARIANT; anything but a
  // non-null BSTR is not the blank page.
  const VARIANT* url = arg.vt == (VT_BYREF | VT_VARIANT) ? arg.pvarVal : &arg;
  if (!url || url->vt != VT_BSTR || !url->bstrVal) return false;
  const wchar_t* a = url->bstrVal;
  const wchar_t* b = BrowserSite::kBlankPage;
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

}  // namespace

BrowserSite::BrowserSite(HWND host) : hostWindow(host) { liveCount++; }

BrowserSite::~BrowserSite() {
  // The browser object's reference goes with the last site reference.
  if (browserObject) browserObject->Release();
  liveCount--;
}

STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** result) {
  if (!result) return E_POINTER;
  // The IOleClientSite pointer serves as the object's identity, and event interface requests get
  // the IDispatch that receives them through Invoke.
  if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
    *result = static_cast<IOleClientSite*>(this);
  } else if (iid == IID_IOleInPlaceSite) {
    *result = static_cast<IOleInPlaceSite*>(this);
  } else if (iid == IID_IOleInPlaceFrame) {
    *result = static_cast<IOleInPlaceFrame*>(this);
  } else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
    *result = static_cast<IDispatch*>(this);
  } else {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  // Each successful query adds a reference that the caller must release.
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return static_cast<ULONG>(++references_); }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
  LONG left = --references_;
  // After the count reaches zero the object is gone and must not be touched.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// ---- IOleClientSite --------------------------------------------------------

STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetContainer(IOleContainer**) { return E_NOINTERFACE; }
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// ---- IOleWindow, IOleInPlaceSite -------------------------------------------

STDMETHODIMP BrowserSite::GetWindow(HWND* window) {
  // When the host window no longer exists, *window is left unwritten.
  if (!IsWindow(hostWindow)) return S_FALSE;
  *window = hostWindow;
  return S_OK;
}
STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }

STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame,
                                           IOleInPlaceUIWindow** document, LPRECT position,
                                           LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
  if (!frame || !document || !position || !clip || !frameInfo) return E_INVALIDARG;
  *frame = static_cast<IOleInPlaceFrame*>(this);
  // The frame handed out is this object, carrying its own reference; *document is null, so the
  // browser gets no separate UI window.
  AddRef();
  *document = nullptr;
  RECT client = {0, 0, 0, 0};
  // Position and clip both cover the whole client area; if GetClientRect fails they stay empty.
  GetClientRect(hostWindow, &client);
  *position = client;
  *clip = client;
  frameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
  frameInfo->fMDIApp = FALSE;
  frameInfo->hwndFrame = hostWindow;
  frameInfo->haccel = nullptr;
  frameInfo->cAccelEntries = 0;
  return S_OK;
}

STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }

// ---- IOleInPlaceFrame: no tool space, menus, status line or accelerators ----

STDMETHODIMP BrowserSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) {
  return E_NOTIMPL;
}
STDMETHODIMP BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

// ---- IDispatch -------------------------------------------------------------

STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  // Every name is unknown; only the first id is set.
  if (count && ids) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP BrowserSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, UINT*) {
  // The document asks its host what it may load and run.
  if (id == DISPID_AMBIENT_DLCONTROL && result) {
    result->vt = VT_I4;
    result->lVal = kDownloadControl;
    return S_OK;
  }
  // Events that come without arguments are not handled.
  if (!params || !params->rgvarg) return DISP_E_MEMBERNOTFOUND;
  // The browser's events. Arguments arrive last one first: "Cancel" is
  // argument 0 of BeforeNavigate2 (of 7, the URL is 5), NewWindow2 and
  // FileDownload, and argument 3 of NewWindow3 (of 5). Only the empty page
  // our document is loaded over may be navigated to; links, scripts and
  // refreshes that lead elsewhere are stopped, as are new windows and
  // downloads.
  switch (id) {
    case DISPID_BEFORENAVIGATE2:
      // A BeforeNavigate2 carrying some other argument count is let through. With seven arguments,
      // any URL but "about:blank" has its Cancel set.
      if (params->cArgs == 7 && !IsBlankPage(params->rgvarg[5])) SetCancel(params, 0);
      return S_OK;
    case DISPID_NEWWINDOW2:
    case DISPID_FILEDOWNLOAD:
      SetCancel(params, 0);
      return S_OK;
    case DISPID_NEWWINDOW3:
      SetCancel(params, 3);
      return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// ---- Events ----------------------------------------------------------------

bool BrowserSite::ConnectEvents() {
  IConnectionPointContainer* container = nullptr;
  // This fails when no browser object has been set.
  if (!browserObject || FAILED(browserObject->QueryInterface(
                            IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    return false;
  }
  IConnectionPoint* point = nullptr;
  HRESULT hr = container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point);
  container->Release();
  if (FAILED(hr) || !point) return false;
  // The connection keeps a reference to this site until Unadvise.
  if (FAILED(point->Advise(static_cast<IOleClientSite*>(this), &eventsCookie_))) {
    point->Release();
    return false;
  }
  // The reference from FindConnectionPoint is kept here while connected.
  events_ = point;
  return true;
}

void BrowserSite::DisconnectEvents() {
  if (!events_) return;
  IConnectionPoint* point = events_;
  // events_ is cleared first, so a second call does nothing.
  events_ = nullptr;
  point->Unadvise(eventsCookie_);
  point->Release();
}
