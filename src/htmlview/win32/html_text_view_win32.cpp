#include <windows.h>
#include <ole2.h>
#include <exdisp.h>

#include "htmlview/html_text.h"
#include "htmlview/html_text_view.h"
#include "htmlview/win32/browser_site.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/win32/system_library.h"

namespace {

const char kClassName[] = "VyxHtmlClassName";
const DWORD kDocumentWaitMs = 10000;

// OLE and automation are loaded when a view first needs them, from the
// system folder (the module imports only libraries every system maps).
struct OleApi {
  decltype(&OleInitialize) oleInitialize;
  decltype(&OleUninitialize) oleUninitialize;
  decltype(&CLSIDFromProgID) clsidFromProgId;
  decltype(&CoCreateInstance) coCreateInstance;
  decltype(&CreateStreamOnHGlobal) createStreamOnHGlobal;
  decltype(&SysAllocString) sysAllocString;
  decltype(&SysFreeString) sysFreeString;
};

template <typename Fn>
bool Resolve(const char* library, const char* name, Fn* fn) {
  *fn = SystemProc<Fn>(library, name);
  return *fn != nullptr;
}

// Resolved once per process; null when a library or an entry point is
// missing.
const OleApi* Ole() {
  static OleApi api;
  static int state = 0;  // 0 not tried, 1 ready, -1 unavailable
  if (state == 0) {
    const char* ole = "ole32.dll";
    const char* aut = "oleaut32.dll";
    bool ok = Resolve(ole, "OleInitialize", &api.oleInitialize) &
              Resolve(ole, "OleUninitialize", &api.oleUninitialize) &
              Resolve(ole, "CLSIDFromProgID", &api.clsidFromProgId) &
              Resolve(ole, "CoCreateInstance", &api.coCreateInstance) &
              Resolve(ole, "CreateStreamOnHGlobal", &api.createStreamOnHGlobal) &
              Resolve(aut, "SysAllocString", &api.sysAllocString) &
              Resolve(aut, "SysFreeString", &api.sysFreeString);
    state = ok ? 1 : -1;
  }
  return state == 1 ? &api : nullptr;
}

// The document is sent as UTF-8 except to the first Windows 95 builds,
// whose browser does not read it.
bool Utf8Mode() {
  OSVERSIONINFOA info;
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return true;
  return !(info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && (info.dwBuildNumber & 0xFFFF) < 1998);
}

// Re-encodes the ANSI document in `doc` (size bytes) as UTF-8 behind a
// byte-order mark; returns the new length. When that cannot be done the
// document stays ANSI and its charset declaration is spoilt ("_tf-8"), so
// that the browser reads it in the system's code page.
size_t EncodeUtf8(char* doc, size_t length, size_t size, size_t charsetAt) {
  wchar_t* wide = static_cast<wchar_t*>(MemAlloc(2 * size));
  int bytes = 0;
  if (wide && MultiByteToWideChar(CP_ACP, 0, doc, -1, wide, static_cast<int>(size)) > 0) {
    bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes > 0 && static_cast<size_t>(bytes) <= size - 3) {
      bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, doc + 3, static_cast<int>(size - 3),
                                  nullptr, nullptr);
    } else {
      bytes = 0;
    }
  }
  MemFree(wide);
  if (bytes <= 0) {
    doc[charsetAt] = '_';
    return length;
  }
  memcpy(doc, "\xEF\xBB\xBF", 3);
  return 3 + static_cast<size_t>(bytes) - 1;
}

// Waits (at most 10 s, handling window messages) until the browser has a
// document, then loads the stream into it.
bool LoadStreamIntoBrowser(IWebBrowser2* browser, IStream* stream) {
  DWORD start = GetTickCount();
  IDispatch* document = nullptr;
  while (FAILED(browser->get_Document(&document)) || !document) {
    document = nullptr;
    if (GetTickCount() - start >= kDocumentWaitMs) return false;
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that owns it
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
  }
  bool loaded = false;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit,
                                         reinterpret_cast<void**>(&persist)))) {
    loaded = SUCCEEDED(persist->InitNew()) && SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

template <typename T>
T* Query(IUnknown* object, REFIID iid) {
  T* result = nullptr;
  if (object && FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&result)))) {
    result = nullptr;
  }
  return result;
}

}  // namespace

// The view window's side of HtmlTextView: browser creation, loading,
// resizing and release.
struct HtmlTextViewHost {
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static void CreateBrowser(HtmlTextView* view, HWND window);
  static void LoadDocument(HtmlTextView* view);
  static void Resize(HtmlTextView* view, int width, int height);
  static void ReleaseBrowser(HtmlTextView* view, HWND window);
};

LRESULT CALLBACK HtmlTextViewHost::WindowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  auto* view = reinterpret_cast<HtmlTextView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      view = static_cast<HtmlTextView*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
      if (view) view->window_ = window;
      break;
    case WM_CREATE:
      if (view) CreateBrowser(view, window);
      break;
    case WM_SIZE:
      if (view) Resize(view, LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_DESTROY:
      // Also reached when the dialog closes and takes its children along.
      if (view) ReleaseBrowser(view, window);
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void HtmlTextViewHost::CreateBrowser(HtmlTextView* view, HWND window) {
  int nt = NtMajorVersion();
  if (view->plainTextMode_ || (nt >= 1 && nt <= 4)) return;
  const OleApi* ole = Ole();
  if (!ole) return;
  BrowserSite* site = new BrowserSite(window);
  view->site_ = site;
  if (g_browserFactory) {
    if (FAILED(g_browserFactory(&site->browserObject))) site->browserObject = nullptr;
  } else {
    CLSID clsid;
    if (FAILED(ole->clsidFromProgId(L"Shell.Explorer", &clsid)) ||
        FAILED(ole->coCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                     IID_IUnknown,
                                     reinterpret_cast<void**>(&site->browserObject)))) {
      site->browserObject = nullptr;
    }
  }
  IOleObject* object = Query<IOleObject>(site->browserObject, IID_IOleObject);
  if (!object) return;
  bool ready = SUCCEEDED(object->SetClientSite(site));
  if (ready) {
    IPersistStreamInit* persist = Query<IPersistStreamInit>(object, IID_IPersistStreamInit);
    ready = persist && SUCCEEDED(persist->InitNew());
    if (persist) persist->Release();
  }
  static const LONG kVerbs[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE};
  for (LONG verb : kVerbs) {
    ready = ready && SUCCEEDED(object->DoVerb(verb, nullptr, site, 0, window, &site->position));
  }
  object->Release();
  if (!ready) return;
  IWebBrowser2* browser = Query<IWebBrowser2>(site->browserObject, IID_IWebBrowser2);
  if (!browser) return;
  view->browser_ = browser;
  browser->put_Offline(VARIANT_TRUE);
  // Without the events nothing would stop a link leading away from the text.
  if (site->ConnectEvents()) LoadDocument(view);
}

void HtmlTextViewHost::LoadDocument(HtmlTextView* view) {
  IWebBrowser2* browser = view->browser_;
  const OleApi* ole = Ole();
  if (!browser || !ole || !view->text_) return;
  // Our own reference: the wait below handles messages, and one of them may
  // close the dialog and with it the view window.
  browser->AddRef();
  BSTR blank = ole->sysAllocString(BrowserSite::kBlankPage);
  if (blank) {
    browser->Navigate(blank, nullptr, nullptr, nullptr, nullptr);
    ole->sysFreeString(blank);
  }
  size_t size = HtmlBufferSize(StrLength(view->text_));
  HGLOBAL block = size ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size) : nullptr;
  char* doc = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
  if (doc) {
    bool utf8 = Utf8Mode();
    size_t charsetAt = 0;
    size_t length = ComposeHtmlDocument(view->text_, utf8, doc, size, &charsetAt);
    if (length && utf8) length = EncodeUtf8(doc, length, size, charsetAt);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    if (length && SUCCEEDED(ole->createStreamOnHGlobal(block, TRUE, &stream))) {
      block = nullptr;  // the stream frees it
      // The stream covers the whole block; the browser is to see the text
      // without the zero bytes behind it.
      ULARGE_INTEGER streamSize;
      streamSize.QuadPart = length;
      stream->SetSize(streamSize);
      view->loaded_ = LoadStreamIntoBrowser(browser, stream);
      stream->Release();
    }
  }
  if (block) GlobalFree(block);
  browser->Release();
}

void HtmlTextViewHost::Resize(HtmlTextView* view, int width, int height) {
  BrowserSite* site = view->site_;
  if (!site) return;
  site->position = RECT{0, 0, width, height};
  IOleInPlaceObject* inPlace = Query<IOleInPlaceObject>(site->browserObject, IID_IOleInPlaceObject);
  if (!inPlace) return;
  inPlace->SetObjectRects(&site->position, &site->position);
  inPlace->Release();
}

void HtmlTextViewHost::ReleaseBrowser(HtmlTextView* view, HWND window) {
  if (view->window_ != window) return;  // an older view window of this view
  view->window_ = nullptr;
  if (view->browser_) view->browser_->Release();
  view->browser_ = nullptr;
  BrowserSite* site = view->site_;
  if (!site) return;
  view->site_ = nullptr;
  site->DisconnectEvents();
  if (IOleObject* object = Query<IOleObject>(site->browserObject, IID_IOleObject)) {
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  if (IOleInPlaceObject* inPlace =
          Query<IOleInPlaceObject>(site->browserObject, IID_IOleInPlaceObject)) {
    inPlace->UIDeactivate();
    inPlace->InPlaceDeactivate();
    inPlace->Release();
  }
  if (site->browserObject) site->browserObject->Release();
  site->browserObject = nullptr;
  site->Release();
}

HtmlTextView::~HtmlTextView() {
  DestroyWindow();
  if (oleInitialised_) {
    if (const OleApi* ole = Ole()) ole->oleUninitialize();
  }
}

void HtmlTextView::Create(ModuleHandle instance, WindowHandle placeholder, const char* text) {
  HWND holder = static_cast<HWND>(placeholder);
  if (!oleInitialised_) {
    const OleApi* ole = Ole();
    oleInitialised_ = ole && SUCCEEDED(ole->oleInitialize(nullptr));
  }
  loaded_ = false;
  ShowWindow(holder, SW_HIDE);
  WNDCLASSA wc = {};
  wc.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  wc.lpfnWndProc = HtmlTextViewHost::WindowProc;
  wc.hInstance = static_cast<HINSTANCE>(instance);
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);  // fails harmlessly once the class exists
  instance_ = instance;
  text_ = text;
  RECT r = {0, 0, 0, 0};
  HWND parent = GetParent(holder);
  GetWindowRect(holder, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  DestroyWindow();
  HWND window = CreateWindowExA(0, kClassName, "", WS_CHILD, r.left + 1, r.top,
                                r.right - r.left - 2, r.bottom - r.top, parent, nullptr,
                                static_cast<HINSTANCE>(instance), this);
  if (window && window_ == window) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  text_ = nullptr;
  if (loaded_ && window_) return;
  // Fallback: the placeholder shows the text as plain text.
  loaded_ = false;
  DestroyWindow();
  ShowWindow(holder, SW_SHOW);
  if (char* plain = HtmlTextAsPlain(text)) {
    SetWindowTextA(holder, plain);
    MemFree(plain);
  }
}

void HtmlTextView::DestroyWindow() {
  if (window_) ::DestroyWindow(static_cast<HWND>(window_));
  window_ = nullptr;
}
