// The Windows half of the text view under Wine: the browser site's COM
// contract, and the view window driven against a stand-in browser control
// (Wine's own needs an engine the tests never download), down to exact
// reference counts and the plain-text fallback.
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>

#include <gtest/gtest.h>

#include <string>

#include "htmlview/html_text.h"
#include "htmlview/html_text_view.h"
#include "htmlview/win32/browser_site.h"

namespace {

// STUB defines an override that returns E_NOTIMPL, so any call the view is not expected to make
// reports as unimplemented instead of quietly succeeding. Parameter lists carry no names because
// no stub reads its arguments.
#define STUB(name, params) \
  STDMETHODIMP name params override { return E_NOTIMPL; }

// HtmlTextViewTest::SetUp clears this log before each test. Every entry ends in a space, so a
// whole call sequence can be compared as one string.
std::string g_log;  // what the stand-ins were asked, in order

// Answers only IUnknown and IPersistStreamInit. Release only decrements and never deletes. The
// object lives as a member of FakeBrowser, and TearDown can then check that its count has come
// back to 1.
struct FakeDocument final : public IPersistStreamInit {
  LONG refs = 1;
  // Load appends to this string and never clears it, so a second load keeps the first text in
  // front.
  std::string loaded;  // the bytes of the stream given to Load

  // On any other IID it writes null before returning E_NOINTERFACE, as COM callers expect.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPersistStreamInit) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STUB(GetClassID, (CLSID*))
  STUB(IsDirty, ())
  STUB(Save, (IStream*, BOOL))
  STUB(GetSizeMax, (ULARGE_INTEGER*))
  STDMETHODIMP Load(IStream* stream) override {
    g_log += "Load ";
    // The loop below reads in chunks of this size until Read fails or yields zero bytes. For
    // example, 600 bytes arrive as reads of 256, 256 and 88, and a final read of 0 ends the loop.
    char buf[256];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buf, sizeof(buf), &got)) && got) loaded.append(buf, got);
    return S_OK;
  }
  STDMETHODIMP InitNew() override {
    // The entry is logged as DocInitNew so it can be told apart from the browser's own InitNew in
    // the expected sequence.
    g_log += "DocInitNew ";
    return S_OK;
  }
};

// The DWebBrowserEvents2 point that FakeBrowser hands out. It keeps the advised sink with one
// reference, so TearDown can check both that the view unadvised and that the site's count was
// returned.
struct FakeConnectionPoint final : public IConnectionPoint {
  LONG refs = 1;
  IUnknown* sink = nullptr;  // one reference while advised

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STUB(GetConnectionInterface, (IID*))
  STUB(GetConnectionPointContainer, (IConnectionPointContainer**))
  STDMETHODIMP Advise(IUnknown* s, DWORD* cookie) override {
    g_log += "Advise ";
    // The sink stays referenced from Advise until Unadvise. The fixed cookie 7 is the only one
    // Unadvise accepts.
    sink = s;
    sink->AddRef();
    *cookie = 7;
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD cookie) override {
    g_log += "Unadvise ";
    // A wrong cookie, or an Unadvise with nothing advised, gives E_FAIL instead of a second
    // Release of the sink.
    if (cookie != 7 || !sink) return E_FAIL;
    sink->Release();
    sink = nullptr;
    return S_OK;
  }
  STUB(EnumConnections, (IEnumConnections**))
};

// The browser control: the interfaces the view uses, one reference count.
struct FakeBrowser final : public IOleObject,
                           public IOleInPlaceObject,
                           public IPersistStreamInit,
                           public IWebBrowser2,
                           public IConnectionPointContainer {
  // One counter serves all five interfaces, because every successful QueryInterface below
  // increments this same field.
  LONG refs = 1;
  IOleClientSite* site = nullptr;  // one reference while set
  FakeDocument document;
  FakeConnectionPoint events;
  // get_Document returns E_PENDING this many times before it hands out the document, so the view
  // must retry. The load test checks that the count reaches 0.
  int documentMisses = 2;  // get_Document fails this often first
  bool hasBrowser = true;  // answers IWebBrowser2
  bool hasEvents = true;   // answers IConnectionPointContainer
  // Holds the position from the latest SetObjectRects, so a test can see which size the view
  // reported.
  RECT objectRects = {0, 0, 0, 0};
  std::wstring navigatedTo;
  VARIANT_BOOL offline = VARIANT_FALSE;

  // Each accepted IID is cast to its own base, so the caller gets the matching vtable. IUnknown
  // maps to IOleObject, the same pointer FakeFactory returns, so identity comparisons agree.
  // IWebBrowser2 and IConnectionPointContainer are answered only while hasBrowser or hasEvents is
  // true.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOleObject) {
      *out = static_cast<IOleObject*>(this);
    } else if (iid == IID_IOleInPlaceObject) {
      *out = static_cast<IOleInPlaceObject*>(this);
    } else if (iid == IID_IPersistStreamInit) {
      *out = static_cast<IPersistStreamInit*>(this);
    } else if (iid == IID_IWebBrowser2 && hasBrowser) {
      *out = static_cast<IWebBrowser2*>(this);
    } else if (iid == IID_IConnectionPointContainer && hasEvents) {
      *out = static_cast<IConnectionPointContainer*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* s) override {
    // The new site is AddRef'd before the old one is released, so setting the same site twice
    // never drops its count to zero in between. A null site clears the field, which TearDown
    // checks.
    g_log += s ? "SetClientSite " : "SetClientSite(null) ";
    if (s) s->AddRef();
    if (site) site->Release();
    site = s;
    return S_OK;
  }
  STUB(GetClientSite, (IOleClientSite**))
  STUB(SetHostNames, (LPCOLESTR, LPCOLESTR))
  STDMETHODIMP Close(DWORD option) override {
    // The log records whether the view closed without saving.
    g_log += option == OLECLOSE_NOSAVE ? "Close(nosave) " : "Close ";
    return S_OK;
  }
  STUB(SetMoniker, (DWORD, IMoniker*))
  STUB(GetMoniker, (DWORD, DWORD, IMoniker**))
  STUB(InitFromData, (IDataObject*, BOOL, DWORD))
  STUB(GetClipboardData, (DWORD, IDataObject**))
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite* s, LONG, HWND parent, LPCRECT) override {
    g_log += "DoVerb(" + std::to_string(verb) + ") ";
    // Succeeds only when given the site already set and a live parent window, so activation fails
    // if the view has not called SetClientSite first.
    return s == site && IsWindow(parent) ? S_OK : E_FAIL;
  }
  STUB(EnumVerbs, (IEnumOLEVERB**))
  STUB(Update, ())
  STUB(IsUpToDate, ())
  STUB(GetUserClassID, (CLSID*))
  STUB(GetUserType, (DWORD, LPOLESTR*))
  STUB(SetExtent, (DWORD, SIZEL*))
  STUB(GetExtent, (DWORD, SIZEL*))
  STUB(Advise, (IAdviseSink*, DWORD*))
  STUB(Unadvise, (DWORD))
  STUB(EnumAdvise, (IEnumSTATDATA**))
  STUB(GetMiscStatus, (DWORD, DWORD*))
  STUB(SetColorScheme, (LOGPALETTE*))

  // IOleWindow, IOleInPlaceObject
  STUB(GetWindow, (HWND*))
  STUB(ContextSensitiveHelp, (BOOL))
  STDMETHODIMP InPlaceDeactivate() override {
    g_log += "InPlaceDeactivate ";
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override {
    g_log += "UIDeactivate ";
    return S_OK;
  }
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT) override {
    // Only the position rectangle is kept; the clip rectangle is ignored.
    objectRects = *position;
    return S_OK;
  }
  STUB(ReactivateAndUndo, ())

  // IPersistStreamInit
  STUB(GetClassID, (CLSID*))
  STUB(IsDirty, ())
  STUB(Load, (IStream*))
  STUB(Save, (IStream*, BOOL))
  STUB(GetSizeMax, (ULARGE_INTEGER*))
  STDMETHODIMP InitNew() override {
    g_log += "InitNew ";
    return S_OK;
  }

  // IConnectionPointContainer
  STUB(EnumConnectionPoints, (IEnumConnectionPoints**))
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    // DWebBrowserEvents2 is the only connection point. The member is returned with one added
    // reference, which the view must release.
    if (iid != DIID_DWebBrowserEvents2) return E_NOINTERFACE;
    *out = &events;
    events.AddRef();
    return S_OK;
  }

  // IDispatch, IWebBrowser, IWebBrowserApp, IWebBrowser2
  STUB(GetTypeInfoCount, (UINT*))
  STUB(GetTypeInfo, (UINT, LCID, ITypeInfo**))
  STUB(GetIDsOfNames, (REFIID, LPOLESTR*, UINT, LCID, DISPID*))
  STUB(Invoke, (DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*))
  STUB(GoBack, ())
  STUB(GoForward, ())
  STUB(GoHome, ())
  STUB(GoSearch, ())
  STDMETHODIMP Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    g_log += "Navigate ";
    navigatedTo = url;
    return S_OK;
  }
  STUB(Refresh, ())
  STUB(Refresh2, (VARIANT*))
  STUB(Stop, ())
  STUB(get_Application, (IDispatch**))
  STUB(get_Parent, (IDispatch**))
  STUB(get_Container, (IDispatch**))
  STDMETHODIMP get_Document(IDispatch** out) override {
    if (documentMisses > 0) {
      // Each pending answer uses up one miss; after the last one the document is returned.
      documentMisses--;
      *out = nullptr;
      return E_PENDING;
    }
    // The document's own IDispatch is not needed: the view only asks it
    // for IPersistStreamInit, and COM calls go through QueryInterface.
    *out = reinterpret_cast<IDispatch*>(static_cast<IPersistStreamInit*>(&document));
    document.AddRef();
    return S_OK;
  }
  STUB(get_TopLevelContainer, (VARIANT_BOOL*))
  STUB(get_Type, (BSTR*))
  STUB(get_Left, (LONG*))
  STUB(put_Left, (LONG))
  STUB(get_Top, (LONG*))
  STUB(put_Top, (LONG))
  STUB(get_Width, (LONG*))
  STUB(put_Width, (LONG))
  STUB(get_Height, (LONG*))
  STUB(put_Height, (LONG))
  STUB(get_LocationName, (BSTR*))
  STUB(get_LocationURL, (BSTR*))
  STUB(get_Busy, (VARIANT_BOOL*))
  STUB(Quit, ())
  STUB(ClientToWindow, (int*, int*))
  STUB(PutProperty, (BSTR, VARIANT))
  STUB(GetProperty, (BSTR, VARIANT*))
  STUB(get_Name, (BSTR*))
  STUB(get_HWND, (SHANDLE_PTR*))
  STUB(get_FullName, (BSTR*))
  STUB(get_Path, (BSTR*))
  STUB(get_Visible, (VARIANT_BOOL*))
  STUB(put_Visible, (VARIANT_BOOL))
  STUB(get_StatusBar, (VARIANT_BOOL*))
  STUB(put_StatusBar, (VARIANT_BOOL))
  STUB(get_StatusText, (BSTR*))
  STUB(put_StatusText, (BSTR))
  STUB(get_ToolBar, (int*))
  STUB(put_ToolBar, (int))
  STUB(get_MenuBar, (VARIANT_BOOL*))
  STUB(put_MenuBar, (VARIANT_BOOL))
  STUB(get_FullScreen, (VARIANT_BOOL*))
  STUB(put_FullScreen, (VARIANT_BOOL))
  STUB(Navigate2, (VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*))
  STUB(QueryStatusWB, (OLECMDID, OLECMDF*))
  STUB(ExecWB, (OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*))
  STUB(ShowBrowserBar, (VARIANT*, VARIANT*, VARIANT*))
  STUB(get_ReadyState, (READYSTATE*))
  STUB(get_Offline, (VARIANT_BOOL*))
  STDMETHODIMP put_Offline(VARIANT_BOOL value) override {
    // Recorded so the load test can check that the view switched the browser offline.
    offline = value;
    return S_OK;
  }
  STUB(get_Silent, (VARIANT_BOOL*))
  STUB(put_Silent, (VARIANT_BOOL))
  STUB(get_RegisterAsBrowser, (VARIANT_BOOL*))
  STUB(put_RegisterAsBrowser, (VARIANT_BOOL))
  STUB(get_RegisterAsDropTarget, (VARIANT_BOOL*))
  STUB(put_RegisterAsDropTarget, (VARIANT_BOOL))
  STUB(get_TheaterMode, (VARIANT_BOOL*))
  STUB(put_TheaterMode, (VARIANT_BOOL))
  STUB(get_AddressBar, (VARIANT_BOOL*))
  STUB(put_AddressBar, (VARIANT_BOOL))
  STUB(get_Resizable, (VARIANT_BOOL*))
  STUB(put_Resizable, (VARIANT_BOOL))
};

// SetUp points this at the test's browser before any factory call.
FakeBrowser* g_fake = nullptr;
// Counted so the fallback test can tell whether the view tried to create the control at all.
int g_factoryCalls = 0;

// Hands out g_fake as IOleObject with one new reference. This is the same pointer its
// QueryInterface gives for IUnknown.
HRESULT FakeFactory(IUnknown** out) {
  g_factoryCalls++;
  *out = static_cast<IOleObject*>(g_fake);
  g_fake->AddRef();
  return S_OK;
}

// A system without a browser engine: the control cannot be created.
HRESULT MissingEngine(IUnknown** out) {
  // Fails as an unregistered class would, leaving nothing to release.
  g_factoryCalls++;
  *out = nullptr;
  return REGDB_E_CLASSNOTREG;
}

// Reads a count through an AddRef and Release pair. Release's return is the count after the pair,
// which equals the count before it: a count of 1 reads back as 1 and is left unchanged.
LONG RefsOf(IUnknown* object) {
  object->AddRef();
  return static_cast<LONG>(object->Release());
}

// ---- BrowserSite -----------------------------------------------------------

class BrowserSiteTest : public ::testing::Test {
 protected:
  // A hidden 200 by 120 popup serves as the site's host window. The new BrowserSite starts with
  // one reference, which TearDown releases.
  void SetUp() override {
    host_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 120, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(host_, nullptr);
    site_ = new BrowserSite(host_);
  }
  // The final Release must return 0 and liveCount must be back to zero, so every extra reference a
  // test takes has to be released. A test that releases the site itself sets site_ to null first.
  void TearDown() override {
    if (site_) {
      EXPECT_EQ(site_->Release(), 0u);
    }
    if (host_) DestroyWindow(host_);
    EXPECT_EQ(BrowserSite::liveCount, 0);
  }

  HWND host_ = nullptr;
  BrowserSite* site_ = nullptr;
};

// Each lookup must return the exact base-class pointer and add exactly one reference.
TEST_F(BrowserSiteTest, QueryInterfaceGivesEachInterfaceWithAReference) {
  IUnknown* primary = static_cast<IOleClientSite*>(site_);
  struct {
    const IID* iid;
    void* expected;
  } cases[] = {
      {&IID_IUnknown, primary},
      {&IID_IOleClientSite, primary},
      {&IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(site_)},
      {&IID_IOleInPlaceFrame, static_cast<IOleInPlaceFrame*>(site_)},
      {&IID_IDispatch, static_cast<IDispatch*>(site_)},
      {&DIID_DWebBrowserEvents2, static_cast<IDispatch*>(site_)},  // the event sink
  };
  for (const auto& c : cases) {
    void* out = nullptr;
    ASSERT_EQ(primary->QueryInterface(*c.iid, &out), S_OK);
    EXPECT_EQ(out, c.expected);
    // The count is checked at 2 and the extra reference dropped again, so every case starts from
    // 1.
    EXPECT_EQ(RefsOf(primary), 2);
    static_cast<IUnknown*>(out)->Release();
  }
  // Every interface shares the one count, and QueryInterface through any of
  // them finds the others.
  void* frame = nullptr;
  // Going from IDispatch to the frame raises the count to 2. AddRef through the frame then gives
  // 3, and Release through IDispatch gives 2, showing that the bases share one counter.
  ASSERT_EQ(static_cast<IDispatch*>(site_)->QueryInterface(IID_IOleInPlaceFrame, &frame), S_OK);
  EXPECT_EQ(static_cast<IOleInPlaceFrame*>(site_)->AddRef(), 3u);
  EXPECT_EQ(static_cast<IDispatch*>(site_)->Release(), 2u);
  static_cast<IUnknown*>(frame)->Release();

  // IOleWindow and IOleInPlaceUIWindow are bases of interfaces the site does implement, yet asking
  // for them by their own IID is still refused.
  const IID* refused[] = {&IID_IOleContainer, &IID_IOleWindow, &IID_IOleInPlaceUIWindow,
                          &IID_IStream, &IID_IWebBrowser2};
  for (const IID* iid : refused) {
    // A non-null preset shows that QueryInterface clears the out pointer on failure.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(primary->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // A null out pointer gives E_POINTER. The final count of 1 shows that no call above kept a
  // reference.
  EXPECT_EQ(primary->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(RefsOf(primary), 1);
}

TEST_F(BrowserSiteTest, LastReleaseDeletesTheSiteAndReleasesTheBrowserObject) {
  FakeBrowser browser;
  // This is the reference the site takes over, raising the browser from 1 to 2. It must be
  // released only when the site is deleted.
  browser.AddRef();
  site_->browserObject = static_cast<IOleObject*>(&browser);
  EXPECT_EQ(BrowserSite::liveCount, 1);
  EXPECT_EQ(site_->AddRef(), 2u);
  EXPECT_EQ(site_->Release(), 1u);
  EXPECT_EQ(browser.refs, 2);
  EXPECT_EQ(site_->Release(), 0u);
  // Cleared so TearDown does not release a site that has already been deleted.
  site_ = nullptr;
  EXPECT_EQ(BrowserSite::liveCount, 0);
  EXPECT_EQ(browser.refs, 1);
}

// Pins the exact result of each client-site, in-place-site and frame call the browser may make.
TEST_F(BrowserSiteTest, ClientSiteAndInPlaceResults) {
  IOleClientSite* client = site_;
  IOleContainer* container = nullptr;
  EXPECT_EQ(client->GetContainer(&container), E_NOINTERFACE);
  EXPECT_EQ(client->ShowObject(), S_OK);
  EXPECT_EQ(client->OnShowWindow(TRUE), S_OK);
  EXPECT_EQ(client->SaveObject(), E_NOTIMPL);
  EXPECT_EQ(client->RequestNewObjectLayout(), E_NOTIMPL);

  IOleInPlaceSite* inPlace = site_;
  EXPECT_EQ(inPlace->CanInPlaceActivate(), S_OK);
  EXPECT_EQ(inPlace->OnInPlaceActivate(), S_OK);
  EXPECT_EQ(inPlace->OnUIActivate(), S_OK);
  EXPECT_EQ(inPlace->OnInPlaceDeactivate(), S_OK);
  RECT r = {1, 2, 3, 4};
  EXPECT_EQ(inPlace->OnPosRectChange(&r), S_OK);
  EXPECT_EQ(inPlace->Scroll(SIZE{1, 1}), E_NOTIMPL);
  EXPECT_EQ(inPlace->OnUIDeactivate(FALSE), E_NOTIMPL);

  IOleInPlaceFrame* frame = site_;
  EXPECT_EQ(frame->SetStatusText(L"status"), S_OK);
  MSG msg = {};
  EXPECT_EQ(frame->TranslateAccelerator(&msg, 0), S_OK);
  EXPECT_EQ(frame->InsertMenus(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(frame->SetActiveObject(nullptr, nullptr), E_NOTIMPL);

  // GetWindow (both IOleWindow paths): the host while it is a window.
  HWND window = nullptr;
  EXPECT_EQ(inPlace->GetWindow(&window), S_OK);
  EXPECT_EQ(window, host_);
  window = nullptr;
  EXPECT_EQ(frame->GetWindow(&window), S_OK);
  EXPECT_EQ(window, host_);
  // With the host gone, GetWindow returns S_FALSE and leaves the out value untouched, which the
  // preset dummy handle shows.
  DestroyWindow(host_);
  host_ = nullptr;
  window = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(inPlace->GetWindow(&window), S_FALSE);
  EXPECT_EQ(window, reinterpret_cast<HWND>(0x1234));
}

TEST_F(BrowserSiteTest, WindowContextIsTheHostsClientAreaAndTheSiteAsFrame) {
  IOleInPlaceFrame* frame = nullptr;
  // Preset to non-null to show that GetWindowContext clears it, since no document window is
  // offered.
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position, clip;
  OLEINPLACEFRAMEINFO info;
  // The 0xCC fill makes any field the site leaves unset fail its check.
  memset(&info, 0xCC, sizeof(info));
  ASSERT_EQ(site_->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(site_));
  // The returned frame carries one reference, so the count stays at 2 until it is released.
  EXPECT_EQ(RefsOf(static_cast<IOleClientSite*>(site_)), 2);  // the frame's reference
  frame->Release();
  EXPECT_EQ(document, nullptr);
  RECT client;
  GetClientRect(host_, &client);
  // Confirms the host's client width before both rectangles are compared against the client area.
  EXPECT_EQ(client.right, 200);
  for (const RECT& r : {position, clip}) {
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, client.right);
    EXPECT_EQ(r.bottom, client.bottom);
  }
  EXPECT_EQ(info.cb, 20u);
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.hwndFrame, host_);
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);
}

TEST_F(BrowserSiteTest, DispatchAnswersOnlyDownloadControlAndCancelsNavigation) {
  IDispatch* dispatch = site_;
  OLECHAR name[] = L"Anything";
  LPOLESTR names[] = {name};
  // Preset so the test sees the unknown name reset to DISPID_UNKNOWN.
  DISPID id = 5;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  VARIANT result;
  result.vt = VT_EMPTY;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // The user-agent ambient property is not answered, so the browser falls back to its own.
  EXPECT_EQ(dispatch->Invoke(DISPID_AMBIENT_USERAGENT, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                             &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(dispatch->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                             &result, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_I4);
  // Only these flags are required; the mask lets the site set others too.
  LONG must = DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA | DLCTL_NO_RUNACTIVEXCTLS |
              DLCTL_NO_DLACTIVEXCTLS | DLCTL_NO_CLIENTPULL | DLCTL_NO_BEHAVIORS;
  EXPECT_EQ(result.lVal & must, must);

  // BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers,
  // Cancel): arguments last one first.
  struct {
    const wchar_t* url;
    bool cancelled;
  } navigations[] = {
      {L"about:blank", false},
      {L"http://example.invalid/", true},
      {L"file:///C:/windows/notepad.exe", true},
      {L"about:blankx", true},
  };
  // Only the exact string about:blank passes. about:blankx shows that a matching prefix is not
  // enough.
  for (const auto& n : navigations) {
    BSTR url = SysAllocString(n.url);
    VARIANT urlValue;
    urlValue.vt = VT_BSTR;
    urlValue.bstrVal = url;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANTARG args[7];
    for (auto& a : args) a.vt = VT_EMPTY;
    // DISPPARAMS lists arguments in reverse order. Of the seven, the URL is the second, so it sits
    // at index 7 - 2 = 5, and Cancel, the last, sits at index 0.
    args[5].vt = VT_BYREF | VT_VARIANT;
    args[5].pvarVal = &urlValue;
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    // Seven positional arguments and no named ones.
    DISPPARAMS params = {args, nullptr, 7, 0};
    EXPECT_EQ(dispatch->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &params,
                               nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(cancel, n.cancelled ? VARIANT_TRUE : VARIANT_FALSE);
    SysFreeString(url);
  }

  // New windows and downloads are always refused.
  struct {
    // count is the event's number of arguments. cancelAt is Cancel's index in the reversed array:
    // for Cancel as the second of five, 5 - 2 = 3.
    DISPID id;
    UINT count;
    UINT cancelAt;
  } refusals[] = {{DISPID_NEWWINDOW2, 2, 0}, {DISPID_NEWWINDOW3, 5, 3},
                  {DISPID_FILEDOWNLOAD, 2, 0}};
  for (const auto& r : refusals) {
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANTARG args[5];
    for (auto& a : args) a.vt = VT_EMPTY;
    args[r.cancelAt].vt = VT_BYREF | VT_BOOL;
    args[r.cancelAt].pboolVal = &cancel;
    DISPPARAMS params = {args, nullptr, r.count, 0};
    // The return value is not checked; only the Cancel flag matters here.
    dispatch->Invoke(r.id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    EXPECT_EQ(cancel, VARIANT_TRUE) << r.id;
  }
}

// ---- HtmlTextView ----------------------------------------------------------

class HtmlTextViewTest : public ::testing::Test {
 protected:
  // g_browserFactory is set to FakeFactory so HtmlTextView creates this browser. The read-only
  // EDIT placeholder sits at (10, 20) with size 200 by 100 inside a hidden dialog.
  void SetUp() override {
    g_log.clear();
    g_factoryCalls = 0;
    fake_ = new FakeBrowser;
    g_fake = fake_;
    g_browserFactory = FakeFactory;
    dialog_ = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 400, 300,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog_, nullptr);
    placeholder_ = CreateWindowExA(0, "EDIT", "placeholder",
                                   WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 10, 20,
                                   200, 100, dialog_, nullptr, nullptr, nullptr);
    ASSERT_NE(placeholder_, nullptr);
  }
  // The view is deleted first so it lets go of the browser, then the dialog is destroyed, then the
  // factory is reset. Every count must be back to the test's single reference, with the site and
  // sink cleared, before fake_ is deleted.
  void TearDown() override {
    delete view_;
    if (dialog_) DestroyWindow(dialog_);
    g_browserFactory = nullptr;
    EXPECT_EQ(BrowserSite::liveCount, 0);
    // Only the test's own reference is left on every stand-in.
    EXPECT_EQ(fake_->refs, 1);
    EXPECT_EQ(fake_->document.refs, 1);
    EXPECT_EQ(fake_->events.refs, 1);
    EXPECT_EQ(fake_->site, nullptr);
    EXPECT_EQ(fake_->events.sink, nullptr);
    delete fake_;
  }

  // The view is created from the placeholder. The load test expects the resulting window to be a
  // child of dialog_, beside the placeholder.
  void Show(const char* text) {
    view_->Create(GetModuleHandleA(nullptr), placeholder_, text);
  }
  bool PlaceholderVisible() {
    // The style bit is read directly because the dialog is never shown, so IsWindowVisible would
    // be false for either window.
    return (GetWindowLongA(placeholder_, GWL_STYLE) & WS_VISIBLE) != 0;
  }
  std::string PlaceholderText() {
    char buf[512];
    GetWindowTextA(placeholder_, buf, sizeof(buf));
    return buf;
  }

  // Created with the fixture, so even tests that never call Show go through the view's destructor
  // in TearDown.
  HtmlTextView* view_ = new HtmlTextView;
  FakeBrowser* fake_ = nullptr;
  HWND dialog_ = nullptr;
  HWND placeholder_ = nullptr;
};

TEST_F(HtmlTextViewTest, LoadsTheComposedDocumentIntoTheBrowserOverThePlaceholder) {
  Show("<p>Hello</p>");
  ASSERT_TRUE(view_->Loaded()) << g_log;
  HWND window = static_cast<HWND>(view_->Window());
  ASSERT_NE(window, nullptr);
  char className[64];
  GetClassNameA(window, className, sizeof(className));
  EXPECT_STREQ(className, "VyxHtmlClassName");
  EXPECT_EQ(GetParent(window), dialog_);
  EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(PlaceholderVisible());
  RECT r;
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 11);  // one pixel in on each side
  EXPECT_EQ(r.top, 20);
  // The placeholder's x of 10 and width of 200 give a left edge of 11 and a width of 198. The top
  // of 20 and height of 100 are kept.
  EXPECT_EQ(r.right - r.left, 198);
  EXPECT_EQ(r.bottom - r.top, 100);
  // The browser object was told its size.
  EXPECT_EQ(fake_->objectRects.right, 198);
  EXPECT_EQ(fake_->objectRects.bottom, 100);

  // Pins the order of calls. The client site is set before InitNew and the three verbs, Advise
  // comes before navigating to about:blank so that navigation can be vetted, and the document's
  // InitNew precedes Load.
  EXPECT_EQ(g_log,
            "SetClientSite InitNew DoVerb(-5) DoVerb(-1) DoVerb(-4) Advise Navigate DocInitNew "
            "Load ");
  EXPECT_EQ(fake_->navigatedTo, L"about:blank");
  EXPECT_EQ(fake_->offline, VARIANT_TRUE);
  EXPECT_EQ(fake_->documentMisses, 0);  // waited through the misses
  // UTF-8 with a byte-order mark, declared as such, nothing behind the text.
  std::string head =
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html; "
      "charset=utf-8\"></head>";
  EXPECT_EQ(fake_->document.loaded, "\xEF\xBB\xBF" + head + "<p>Hello</p></html>");

  // Cleared so that only the teardown sequence is compared next.
  g_log.clear();
  view_->DestroyWindow();
  EXPECT_EQ(view_->Window(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  // Teardown runs as follows: stop the events, close without saving, clear the site, then
  // deactivate.
  EXPECT_EQ(g_log, "Unadvise Close(nosave) SetClientSite(null) UIDeactivate InPlaceDeactivate ");
  EXPECT_EQ(BrowserSite::liveCount, 0);
}

TEST_F(HtmlTextViewTest, AnsiTextIsReencodedAsUtf8) {
  // The input bytes are ANSI text only under code page 936, so other systems skip the test.
  if (GetACP() != 936) GTEST_SKIP() << "needs code page 936";
  Show("\xC4\xE3\xBA\xC3  x");  // "ni hao" in GBK, then two spaces
  ASSERT_TRUE(view_->Loaded());
  const std::string& doc = fake_->document.loaded;
  EXPECT_EQ(doc.substr(0, 3), "\xEF\xBB\xBF");
  // The second of the two spaces is expected as &nbsp;, so the pair is not collapsed into one
  // space by HTML whitespace rules.
  EXPECT_NE(doc.find("\xE4\xBD\xA0\xE5\xA5\xBD &nbsp;x</html>"), std::string::npos) << doc;
}

TEST_F(HtmlTextViewTest, ClosingTheDialogReleasesEverything) {
  Show("text");
  ASSERT_TRUE(view_->Loaded());
  // Destroying the dialog destroys its child view window. The view must then drop its window
  // handle and release the site, and a later DestroyWindow call must be harmless.
  DestroyWindow(dialog_);  // takes the view window along
  dialog_ = nullptr;
  EXPECT_EQ(view_->Window(), nullptr);
  EXPECT_EQ(BrowserSite::liveCount, 0);
  view_->DestroyWindow();  // nothing left to destroy
}

TEST_F(HtmlTextViewTest, ASecondTextReplacesTheFirstWindow) {
  Show("one");
  HWND first = static_cast<HWND>(view_->Window());
  // Set to zero so the second load finds the document at once.
  fake_->documentMisses = 0;
  Show("two</b>");
  ASSERT_TRUE(view_->Loaded());
  EXPECT_FALSE(IsWindow(first));
  // The first window has been destroyed and only the new site remains live.
  EXPECT_EQ(BrowserSite::liveCount, 1);
  // Both loads go into the same document, and Load appends, so the first text is still present.
  EXPECT_NE(fake_->document.loaded.find("one"), std::string::npos);  // Load appends
  // The unbalanced tag is passed through as written, directly before the closing html tag.
  EXPECT_NE(fake_->document.loaded.find("two</b></html>"), std::string::npos);
}

// Without a browser the placeholder shows the plain text.
TEST_F(HtmlTextViewTest, FallsBackToPlainTextInThePlaceholder) {
  // Each row picks the factory, which browser interfaces exist, the plain-text mode, and whether
  // creation should be tried at all. Plain-text mode never calls the factory.
  struct {
    const char* name;
    HRESULT (*factory)(IUnknown**);
    bool plainTextMode;
    bool hasBrowser;
    bool hasEvents;
    bool factoryCalled;
  } cases[] = {
      {"engine missing", MissingEngine, false, true, true, true},
      {"plain-text mode", FakeFactory, true, true, true, false},
      {"no automation interface", FakeFactory, false, false, true, true},
      {"no events to stop navigation", FakeFactory, false, true, false, true},
  };
  // The same view and placeholder are reused, and the text is reset to "old" each time, so every
  // case must rewrite the placeholder.
  for (const auto& c : cases) {
    g_factoryCalls = 0;
    g_browserFactory = c.factory;
    fake_->hasBrowser = c.hasBrowser;
    fake_->hasEvents = c.hasEvents;
    view_->SetPlainTextMode(c.plainTextMode);
    SetWindowTextA(placeholder_, "old");
    Show("x&amp;y\r\n\r\nnext");
    EXPECT_FALSE(view_->Loaded()) << c.name;
    EXPECT_EQ(view_->Window(), nullptr) << c.name;
    EXPECT_TRUE(PlaceholderVisible()) << c.name;
    // The entity is dropped from the input, and the blank line between the two lines comes out as
    // a single line break.
    EXPECT_EQ(PlaceholderText(), "xy\r\nnext") << c.name;
    EXPECT_EQ(g_factoryCalls, c.factoryCalled ? 1 : 0) << c.name;
    EXPECT_EQ(BrowserSite::liveCount, 0) << c.name;
    // A count back at 1 shows that any browser that was created has been fully released again.
    EXPECT_EQ(fake_->refs, 1) << c.name;
  }
  // The last case's settings remain, so this also falls back. Each paragraph is expected to end
  // with a blank line.
  Show("<p>one</p><p>two</p>");
  EXPECT_EQ(PlaceholderText(), "one\r\n\r\ntwo\r\n\r\n");
}

}  // namespace
